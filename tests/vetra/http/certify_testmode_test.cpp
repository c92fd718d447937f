// The test-mode service library: its own game id, its built-in host (a
// setting), "NG(-n)" error texts, and no game module to hand anything to.
#include <gtest/gtest.h>

#include <string>

#include "../service_fixture.h"
#include "platform/http.h"
#include "vetra.h"
#include "vetra/http/certify.h"

namespace {

constexpr const char* kIp = "127.0.0.10";

class TestModeAttestation : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService(kIp);
    plat::override_setting("testmode.certify_host", kIp);
    service().set_store("Store", "Address");
  }
  void TearDown() override {
    plat::override_setting("testmode.certify_host", std::nullopt);
    ServiceTest::TearDown();
  }
};

TEST_F(TestModeAttestation, AttestsWithItsOwnGameIdAndPage) {
  EXPECT_STREQ(Vetra_StoreName(), "");  // empty before any attestation
  EXPECT_STREQ(Vetra_StoreAddress(), "");
  ASSERT_TRUE(Vetra_Attestation());
  EXPECT_STREQ(Vetra_StoreName(), "Store");
  const auto reqs = service().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/server/certify.php");
  EXPECT_EQ(reqs[0].param("gid"), "700");
}

TEST_F(TestModeAttestation, ErrorsReadAsNg) {
  const std::pair<int, const char*> cases[] = {{1, "NG(-1)"}, {10, "NG(-10)"}, {16, "NG(-16)"}};
  for (const auto& [error, text] : cases) {
    service().set_certify_error(error);
    EXPECT_FALSE(Vetra_Attestation());
    EXPECT_STREQ(Vetra_StoreName(), text);
  }
}

TEST_F(TestModeAttestation, WithoutItsHostSettingNothingIsSent) {
  plat::override_setting("testmode.certify_host", std::nullopt);
  EXPECT_FALSE(Vetra_Attestation());
  EXPECT_TRUE(service().requests().empty());
}

// The test-mode client sets no time-outs of its own, so the system's
// defaults apply, as on the cabinet: a service that takes the request and
// never answers ends the attestation after the receive time-out, not never.
// (The fixture's short time-out for tests is switched off: this is the
// default path.)  The system's defaults are stood in for by limits of a few
// hundred ms at the HTTP seam, so the wait a cabinet sees as 30 s is over
// in a moment here; a client that set limits of its own (none, or the
// cabinet's 120 s) would not end within the test's time.
TEST_F(TestModeAttestation, AServiceThatNeverAnswersEndsAtTheSystemsReceiveTimeOut) {
  CHttpClient::SetTimeoutForTesting(0);
  constexpr plat::HttpTimeouts kSystemStandIn{0, 2000, 300, 300};
  plat::set_system_timeouts_for_testing(&kSystemStandIn);
  struct Restore {
    ~Restore() { plat::set_system_timeouts_for_testing(nullptr); }
  } restore;
  constexpr int kNeverMs = 10 * 60 * 1000;  // far beyond any time-out
  service().inject(svcsim::Fault::delay(kNeverMs));
  const std::string store_before = Vetra_StoreName();
  EXPECT_FALSE(Vetra_Attestation());
  EXPECT_EQ(service().requests().size(), 1u);
  EXPECT_EQ(Vetra_StoreName(), store_before);  // nothing answered, nothing changed
}

}  // namespace

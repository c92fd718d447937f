// The test-mode service library: its own game id, its built-in host (a
// setting), "NG(-n)" error texts, and no game module to hand anything to.
#include <gtest/gtest.h>

#include <string>

#include "../service_fixture.h"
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

}  // namespace

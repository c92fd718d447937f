// Lobby requests on the wire: the exact query string, the URL, and what
// happens to the answer, against the simulated service.
#include "vetra/lobby/lobby_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../service_fixture.h"
#include "platform/codepage.h"
#include "vetra/http/certify.h"

namespace {

constexpr const char* kIp = "127.0.0.7";

class LobbyRequestTest : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService(kIp, 0);
    service().set_lobby_answer("LobbyCard", "check",
                               "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>1</status>"
                               "<record id=\"4410000000000001\"><player_name>山田</player_name></record></lobby>");
  }
  std::unique_ptr<CLobbyRequest> request(const char* directory = "zeflobby") {
    return std::make_unique<CLobbyRequest>(kIp, service().port(), directory);
  }
  svcsim::RecordedRequest last() {
    const auto reqs = service().requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? svcsim::RecordedRequest{} : reqs.back();
  }
};

TEST_F(LobbyRequestTest, TheQueryCarriesTheCabinetAndTheCommandEncoded) {
  auto r = request();
  const char* args[] = {"card_id", "4410000000000001", "text", "a b&c=d/e~f:g", nullptr};
  ASSERT_TRUE(r->SendCommand("LobbyCard.cgi", "check", args));
  const auto req = last();
  EXPECT_EQ(req.path, "/zeflobby/LobbyCard.cgi");
  // The store fields are whatever attestation left (here the initial
  // dashes: three full-width characters, nine bytes of EUC-JP).
  EXPECT_EQ(req.query,
            "game=Durnholt&ver=0014&country=J&mac=00%3a1A%3a2B%3aC3%3aD4%3aE5&ip=192.0.2.17"
            "&vetra_tenpo_name=" + std::string(r->EncodeValue(g_Certify.StoreName())) +
            "&vetra_tenpo_addr=" + std::string(r->EncodeValue(g_Certify.StoreAddress())) +
            "&cmd=check&card_id=4410000000000001&text=a+b%26c%3dd%2fe%7ef%3ag");
}

TEST_F(LobbyRequestTest, JapaneseValuesGoOutAsEncodedEucJp) {
  auto r = request();
  EXPECT_STREQ(r->EncodeValue(plat::utf8_to_cp932("日本").c_str()), "%c6%fc%cb%dc");
  EXPECT_STREQ(r->EncodeValue(plat::utf8_to_cp932("ｱ").c_str()), "%8e%b1");
  EXPECT_STREQ(r->EncodeValue(""), "");
}

TEST_F(LobbyRequestTest, UnsetStoreAndNoAdapterStillSendEveryParameter) {
  plat::override_adapter(std::optional<plat::AdapterInfo>{});
  auto r = request();
  EXPECT_STREQ(r->GetMacAddress(), "");
  r->BeginQuery();
  EXPECT_EQ(std::string(r->GetQuery()).substr(0, 45), "game=Durnholt&ver=0014&country=J&mac=&ip=&vet");
}

TEST_F(LobbyRequestTest, DirectoriesWithOrWithoutSlashesMakeTheSameUrl) {
  const std::string expected_prefix = std::string("http://") + kIp + "/zeflobby/LobbyCard.cgi?game=";
  for (const char* dir : {"zeflobby", "/zeflobby", "zeflobby/", "/zeflobby/"}) {
    auto r = request(dir);
    ASSERT_TRUE(r->SendCommand("/LobbyCard.cgi", "check"));
    EXPECT_EQ(std::string(r->GetURL()).substr(0, expected_prefix.size()), expected_prefix) << dir;
    EXPECT_EQ(last().path, "/zeflobby/LobbyCard.cgi");
  }
}

TEST_F(LobbyRequestTest, AnswersAreKeptAndParsed) {
  auto r = request();
  ASSERT_TRUE(r->SendCommand("LobbyCard.cgi", "check"));
  EXPECT_TRUE(r->IsReceived());
  CLobbyXmlReader reader;
  reader.LoadAnswer(r->GetAnswer());
  EXPECT_STREQ(reader.GetStatus(), "1");
  EXPECT_EQ(plat::cp932_to_utf8(reader.GetValue("4410000000000001", "player_name")), "山田");
}

TEST_F(LobbyRequestTest, HttpFailuresAndDamagedAnswers) {
  struct Case {
    const char* name;
    svcsim::Fault fault;
    bool sent;          // SendCommand's result
    const char* status;  // what the reader then finds, "(null)" for none
  };
  const Case cases[] = {
      {"server error", svcsim::Fault::status(500), false, "(null)"},
      {"not found", svcsim::Fault::status(404), false, "(null)"},
      {"short body is still parsed", svcsim::Fault::short_body(), true, "(null)"},
      {"no content length: first piece only", svcsim::Fault::no_content_length(), true, "(null)"},
      {"not xml", svcsim::Fault::not_xml(), true, "(null)"},
      {"no status", svcsim::Fault::no_status(), true, "(null)"},
      {"nested status", svcsim::Fault::nested_status(), true, "1"},
      {"oversized answer is cut", svcsim::Fault::oversized(70000), true, "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    service().inject(c.fault);
    EXPECT_EQ(r->SendCommand("LobbyCard.cgi", "check"), c.sent);
    EXPECT_EQ(r->IsFailed(), c.sent ? 0 : 1);
    EXPECT_LE(std::strlen(r->GetAnswer()), CLobbyRequest::kAnswerBytes - 1);
    CLobbyXmlReader reader;
    reader.LoadAnswer(r->GetAnswer());
    const char* status = reader.GetStatus();
    if (std::string(c.status) == "(null)") {
      if (status != nullptr) {
        EXPECT_NE(std::string(status), "1") << status;
      }
    } else {
      ASSERT_NE(status, nullptr);
      EXPECT_STREQ(status, c.status);
    }
  }
}

TEST_F(LobbyRequestTest, ARequestTooLongForAUrlIsNotSent) {
  auto r = request();
  const std::string big(2000, 'x');
  const char* args[] = {"blob", big.c_str(), nullptr};
  service().clear_requests();
  EXPECT_FALSE(r->SendCommand("LobbyCard.cgi", "check", args));
  EXPECT_EQ(r->IsFailed(), 1);
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(LobbyRequestTest, PortZeroMeansEighty) {
  auto r = std::make_unique<CLobbyRequest>("127.0.0.1", 0, "zeflobby");
  r->SetURL("http://127.0.0.1/zeflobby/x.cgi", 0);
  EXPECT_EQ(r->port(), 80);
}

}  // namespace

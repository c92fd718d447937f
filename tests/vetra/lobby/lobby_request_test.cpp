// Lobby requests on the wire: the exact query string, the URL, and what
// happens to the answer, against the simulated service.
#include "vetra/lobby/lobby_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../service_fixture.h"
#include "platform/codepage.h"
#include "platform/http.h"
#include "vetra/http/certify.h"
#include "vetra/lobby/lobby_card.h"

namespace {

// Sends lobby requests to a simulated service on a loopback address and compares what the service
// recorded with what the request object reports afterwards. The fixture starts the service and
// stores one good answer; a test then builds a request on the service's port, sends, and looks at
// the recorded path and query, the URL, the result or the parsed answer. Injected faults, the
// recorded requests and the client timeout live outside the request object, so a test sets or
// clears them before it sends. The mapping from HTTP error to result kind is checked as a plain
// function, with no service.
constexpr const char* kIp = "127.0.0.7";

class LobbyRequestTest : public vetratest::ServiceTest {
 protected:
  // Port 0 is passed in, so tests take the real one from service().port(). The stored record's id
  // is the card number, which is the key a reader needs to find player_name.
  void SetUp() override {
    StartService(kIp, 0);
    service().set_lobby_answer("LobbyCard", "check",
                               "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>1</status>"
                               "<record id=\"4410000000000001\"><player_name>山田</player_name></record></lobby>");
  }
  std::unique_ptr<CLobbyRequest> request(const char* directory = "zeflobby") {
    return std::make_unique<CLobbyRequest>(kIp, service().port(), directory);
  }
  // A function that returns a value cannot use ASSERT, so an empty list is reported as a failure
  // and a blank request returned; calling back() on it would be undefined.
  svcsim::RecordedRequest last() {
    const auto reqs = service().requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? svcsim::RecordedRequest{} : reqs.back();
  }
};

TEST_F(LobbyRequestTest, TheQueryCarriesTheCabinetAndTheCommandEncoded) {
  auto r = request();
  // Names and values alternate and a null pointer ends the list. The text value mixes characters
  // that need escaping with ones that don't: the space becomes "+", "&" becomes "%26", and the hex
  // digits are lower case.
  const char* args[] = {"card_id", "4410000000000001", "text", "a b&c=d/e~f:g", nullptr};
  ASSERT_TRUE(r->SendCommand("LobbyCard.cgi", "check", args));
  const auto req = last();
  EXPECT_EQ(req.path, "/zeflobby/LobbyCard.cgi");
  // The store fields are whatever attestation left (here the initial
  // dashes: three full-width characters, nine bytes of EUC-JP).
  EXPECT_EQ(req.query,
            "game=Durnholt&ver=0014&country=J&mac=00%3a1A%3a2B%3aC3%3aD4%3aE5&ip=192.0.2.17"
            "&vetra_tenpo_name=" +
                std::string(r->EncodeValue(g_Certify.StoreName())) +
                "&vetra_tenpo_addr=" + std::string(r->EncodeValue(g_Certify.StoreAddress())) +
                "&cmd=check&card_id=4410000000000001&text=a+b%26c%3dd%2fe%7ef%3ag");
}

// Values go in as CP932 and are converted before escaping. The half-width kana is one byte in
// CP932 but two in EUC-JP, 8e and b1, so a single input byte can become six characters of query.
TEST_F(LobbyRequestTest, JapaneseValuesGoOutAsEncodedEucJp) {
  auto r = request();
  EXPECT_STREQ(r->EncodeValue(plat::utf8_to_cp932("日本").c_str()), "%c6%fc%cb%dc");
  EXPECT_STREQ(r->EncodeValue(plat::utf8_to_cp932("ｱ").c_str()), "%8e%b1");
  EXPECT_STREQ(r->EncodeValue(""), "");
}

TEST_F(LobbyRequestTest, UnsetStoreAndNoAdapterStillSendEveryParameter) {
  // The adapter is taken away before the request is built, so the object cannot have picked one up
  // in its constructor.
  plat::override_adapter(std::optional<plat::AdapterInfo>{});
  auto r = request();
  EXPECT_STREQ(r->GetMacAddress(), "");
  r->BeginQuery();
  // The 45 characters end inside the name of the first store field. "&vet" shows that the
  // parameters go on after an empty ip, without comparing the store text.
  EXPECT_EQ(std::string(r->GetQuery()).substr(0, 45), "game=Durnholt&ver=0014&country=J&mac=&ip=&vet");
}

TEST_F(LobbyRequestTest, DirectoriesWithOrWithoutSlashesMakeTheSameUrl) {
  // The expected URL has no port in it, although the service listens on its own; the request must
  // still arrive there.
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
  // The reader hands back CP932, so the value is converted before it is compared with the UTF-8
  // literal.
  EXPECT_EQ(plat::cp932_to_utf8(reader.GetValue("4410000000000001", "player_name")), "山田");
}

TEST_F(LobbyRequestTest, HttpFailuresAndDamagedAnswers) {
  struct Case {
    const char* name;
    svcsim::Fault fault;
    // True means only that an answer was accepted, not that it is usable: the "not xml" row is
    // sent but yields no good status.
    bool sent;           // SendCommand's result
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
    // The buffer size includes the terminator, so even the 70000-byte answer may leave at most
    // kAnswerBytes - 1 characters.
    EXPECT_LE(std::strlen(r->GetAnswer()), CLobbyRequest::kAnswerBytes - 1);
    CLobbyXmlReader reader;
    reader.LoadAnswer(r->GetAnswer());
    const char* status = reader.GetStatus();
    // "(null)" is checked loosely: a damaged answer may still give some status text, as long as it
    // isn't the "1" of success.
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
  // An "x" needs no escaping, so this value alone adds 2000 characters to the URL.
  const std::string big(2000, 'x');
  const char* args[] = {"blob", big.c_str(), nullptr};
  service().clear_requests();
  EXPECT_FALSE(r->SendCommand("LobbyCard.cgi", "check", args));
  EXPECT_EQ(r->IsFailed(), 1);
  EXPECT_TRUE(service().requests().empty());
}

// The adapters fold these together (SendCommand false, Check 0); the
// result under them keeps a request that never left, one that went
// unanswered, a refusal and a success apart.
TEST_F(LobbyRequestTest, TheResultUnderTheAdaptersTellsWhatBecameOfTheRequest) {
  using Kind = vetra::RequestResult::Kind;
  // How a row disturbs the exchange: a fault in the service, a stopped service, an overlong
  // argument, or an answer that comes after the client's timeout.
  enum class Setup { kNone, kFault, kStopped, kTooLong, kSlowAnswer };
  struct Case {
    const char* name;
    Setup setup;
    svcsim::Fault fault;
    bool sent;  // SendCommand's (and Send's) view
    int check;  // what CLobbyCard::Check returns
    Kind kind;
    uint32_t http_error;
    size_t reached;  // requests the service saw
  };
  // Only fills the fault column; rows with this value do not reach inject().
  const svcsim::Fault none = svcsim::Fault::delay(0);
  const Case cases[] = {
      {"answered yes", Setup::kNone, none, true, 1, Kind::kDone, 0, 1},
      {"answered, body short", Setup::kFault, svcsim::Fault::short_body(), true, 0, Kind::kRefused,
       CHttpClient::kShortBody, 1},
      {"answer without a status", Setup::kFault, svcsim::Fault::no_status(), true, 0, Kind::kRefused, 0, 1},
      {"error status", Setup::kFault, svcsim::Fault::status(500), false, 0, Kind::kRefused, CHttpClient::kBadAnswer, 1},
      {"redirect is an answer", Setup::kFault, svcsim::Fault::redirect("http://127.0.0.1/x"), true, 0, Kind::kRefused,
       0, 1},
      {"service down", Setup::kStopped, none, false, 0, Kind::kNotSent, plat::kHttpErrCannotConnect, 0},
      {"query too long", Setup::kTooLong, none, false, 0, Kind::kNotSent, plat::kHttpErrInvalidUrl, 0},
      {"no answer in time", Setup::kSlowAnswer, svcsim::Fault::delay(1500), false, 0, Kind::kNoAnswer,
       plat::kHttpErrTimeout, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row starts from a clean state: leftover faults go, a service stopped by the previous row
    // is started again, and the request list is emptied so that the count at the end belongs to
    // this row.
    service().clear_faults();
    if (!service().running()) {
      ASSERT_TRUE(service().restart());
    }
    service().clear_requests();
    if (c.setup == Setup::kFault || c.setup == Setup::kSlowAnswer) service().inject(c.fault);
    if (c.setup == Setup::kStopped) service().stop();
    // 300 is far below the injected delay of 1500, so the client gives up while the service has
    // already recorded the request.
    if (c.setup == Setup::kSlowAnswer) CHttpClient::SetTimeoutForTesting(300);
    const std::string big(c.setup == Setup::kTooLong ? 2000 : 1, 'x');
    const char* args[] = {"card_id", "4410000000000001", "blob", big.c_str(), nullptr};

    CLobbyRequest plain(kIp, service().port(), "zeflobby");
    EXPECT_EQ(plain.SendCommand("LobbyCard.cgi", "check", args), c.sent);
    EXPECT_EQ(plain.IsFailed(), c.sent ? 0 : 1);
    const auto after_send = plain.LastResult();
    // A bare request does not judge the status element, so an answered row is kDone here even
    // where the table says kRefused; that verdict appears only after CLobbyCard::Check.
    if (c.sent) {
      EXPECT_EQ(after_send.kind, Kind::kDone) << vetra::KindName(after_send.kind);
    } else {
      EXPECT_EQ(after_send.kind, c.kind) << vetra::KindName(after_send.kind);
    }
    EXPECT_EQ(after_send.http_error, c.http_error);

    // The card sends a request of its own, so the fault is injected a second time for it.
    if (c.setup == Setup::kFault || c.setup == Setup::kSlowAnswer) service().inject(c.fault);
    CLobbyCard card(kIp, service().port(), "zeflobby");
    if (c.setup == Setup::kTooLong) {
      // The card id is the only argument of a check: too long for the URL.
      EXPECT_EQ(card.Check(std::string(2000, '1').c_str()), c.check);
    } else {
      EXPECT_EQ(card.Check("4410000000000001"), c.check);
    }
    EXPECT_EQ(card.LastResult().kind, c.kind) << vetra::KindName(card.LastResult().kind);
    EXPECT_EQ(card.LastResult().status, c.check);
    EXPECT_EQ(card.LastResult().http_error, c.http_error);
    // Two sends were made, one by the bare request and one by the card. A timed-out row therefore
    // counts 2, a stopped or overlong one 0.
    EXPECT_EQ(service().requests().size(), 2 * c.reached);
    CHttpClient::SetTimeoutForTesting(3000);
  }
  service().clear_faults();
}

// The dividing line is whether the service may have seen the request. A bad response or a
// cancelled operation counts as kNoAnswer, because the request may already have left.
TEST(RequestResultKinds, OnlyAFailureBeforeTheRequestLeavesIsNotSent) {
  using Kind = vetra::RequestResult::Kind;
  const struct {
    uint32_t error;
    Kind kind;
  } cases[] = {
      {plat::kHttpErrOutOfHandles, Kind::kNotSent},       {plat::kHttpErrInvalidUrl, Kind::kNotSent},
      {plat::kHttpErrUnrecognizedScheme, Kind::kNotSent}, {plat::kHttpErrNameNotResolved, Kind::kNotSent},
      {plat::kHttpErrCannotConnect, Kind::kNotSent},      {plat::kHttpErrSecureFailure, Kind::kNotSent},
      {plat::kHttpErrTimeout, Kind::kNoAnswer},           {plat::kHttpErrInternal, Kind::kNoAnswer},
      {plat::kHttpErrConnectionError, Kind::kNoAnswer},   {plat::kHttpErrInvalidServerResponse, Kind::kNoAnswer},
      {plat::kHttpErrHeaderNotFound, Kind::kNoAnswer},    {plat::kHttpErrOperationCancelled, Kind::kNoAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(vetra::KindOfHttpFailure(c.error), c.kind) << c.error;
}

// A body of several pieces (curl hands over at most 16 KiB at a time) is
// read to its end, so the connection it came on carries the next request:
// one connection for every request, whatever the size of the answers.
TEST_F(LobbyRequestTest, ALargeAnswerKeepsItsConnectionForTheNextRequest) {
  std::string answer = "<lobby><status>1</status>";
  for (int id = 1; answer.size() < 64 * 1024 - 200; ++id) {
    answer += "<record id=\"" + std::to_string(id) + "\"><player_name>P" + std::to_string(id) +
              "</player_name><battle_point>" + std::to_string(100 * id) + "</battle_point></record>";
  }
  answer += "</lobby>";
  ASSERT_LT(answer.size(), CLobbyRequest::kAnswerBytes);
  ASSERT_TRUE(service().set_lobby_answer("LobbyRankingDemoBattle", "getAll", answer));
  const unsigned long before = service().connections_accepted();
  constexpr int kRequests = 4;
  for (int i = 0; i < kRequests; ++i) {
    auto r = request();
    ASSERT_TRUE(r->SendCommand("LobbyRankingDemoBattle.cgi", "getAll")) << i;
    EXPECT_EQ(static_cast<size_t>(r->GetAnswerLength()), answer.size()) << i;
    EXPECT_STREQ(r->ParsedAnswer().GetValue("3", "battle_point"), "300") << i;
  }
  EXPECT_EQ(service().requests().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(service().connections_accepted() - before, 1u) << "a connection was dropped after a large answer";
}

TEST_F(LobbyRequestTest, PortZeroMeansEighty) {
  auto r = std::make_unique<CLobbyRequest>("127.0.0.1", 0, "zeflobby");
  // Nothing is sent here; the test reads only the port the object settled on after being given 0.
  r->SetURL("http://127.0.0.1/zeflobby/x.cgi", 0);
  EXPECT_EQ(r->port(), 80);
}

}  // namespace

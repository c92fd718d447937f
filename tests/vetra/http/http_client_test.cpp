// The HTTP client through the real HTTP stack against the simulated service.
#include "vetra/http/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../service_fixture.h"

namespace {

// Records what the client hands to its derived class.
class Recorder : public CHttpClient {
 public:
  // One call of OnStatus, kept so that tests can check both how often the client reported and
  // what.
  struct Status {
    int phase;
    uint32_t code;
  };
  int OnStatus(int phase, int reserved, uint32_t code) override {
    EXPECT_EQ(reserved, 0);
    statuses.push_back({phase, code});
    // The test chooses this value, so it can tell whether the client passes the handler's answer
    // on to its own caller.
    return status_result;
  }
  int OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) override {
    // The body-start call carries no bytes: its length argument is the announced size of the body.
    // It is counted apart, so it does not disturb the pieces.
    if (kind == kKindBodyStart) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(offset, 0u);
      start_calls++;
      announced = length;
      return 0;
    }
    EXPECT_EQ(phase, kPhaseBody);
    // The offset must equal the bytes received so far, so a gap, a repeat or a swapped piece fails
    // here.
    EXPECT_EQ(offset, body.size()) << "pieces arrive in order";
    // The kind given to Perform comes back with every piece; a test must set the expected one
    // before the transfer.
    EXPECT_EQ(kind, expected_kind);
    body.append(reinterpret_cast<const char*>(data), length);
    pieces++;
    return 0;
  }
  std::vector<Status> statuses;
  std::string body;
  int pieces = 0;
  int start_calls = 0;
  uint32_t announced = 0;
  int expected_kind = 0;
  int status_result = 0;
};

TEST(HttpClientUrl, ThePortComesFromTheCallerNotTheUrl) {
  struct Case {
    const char* url;
    int port;
    std::string host, path;
    int used_port;
    bool secure;
  };
  // The 8080 in the first URL is ignored: a port argument of 0 selects the scheme's default, 80 or
  // 443, and any other value is used as given. The query stays part of the path, and a URL with no
  // path gets "/".
  const Case cases[] = {
      {"http://lobby.example:8080/zeflobby/LobbyCard.cgi?cmd=check", 0, "lobby.example",
       "/zeflobby/LobbyCard.cgi?cmd=check", 80, false},
      {"http://lobby.example/x", 8080, "lobby.example", "/x", 8080, false},
      {"https://secure.example/a?b=c", 0, "secure.example", "/a?b=c", 443, true},
      {"http://h", 0, "h", "/", 80, false},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(r.SetURL(c.url, c.port), 0) << c.url;
    EXPECT_EQ(r.host(), c.host);
    EXPECT_EQ(r.path(), c.path);
    EXPECT_EQ(r.port(), c.used_port);
    EXPECT_EQ(r.secure(), c.secure);
    EXPECT_EQ(r.phase(), CHttpClient::kPhaseReady);
  }
}

TEST(HttpClientUrl, AUrlThatCannotBeSplitReportsThroughOnStatus) {
  // These are a text without a scheme, a scheme that is not HTTP, an empty string and a URL that
  // is too long.
  for (const std::string& url :
       {std::string("not a url"), std::string("ftp://h/x"), std::string(""), "http://h/" + std::string(1300, 'a')}) {
    Recorder r;
    // A value the client would not produce by itself: getting it back from SetURL shows that the
    // result of OnStatus is returned.
    r.status_result = 77;
    EXPECT_EQ(r.SetURL(url.c_str(), 0), 77) << url.substr(0, 40);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0].phase, CHttpClient::kPhaseReady);
    EXPECT_NE(r.statuses[0].code, 0u);
    // Nothing goes out afterwards, not even to an earlier URL.
    EXPECT_EQ(r.Perform(0), CHttpClient::kFailed);
  }
  Recorder r;
  EXPECT_EQ(r.SetURL(nullptr, 0), 0);
}

class HttpClientTest : public vetratest::ServiceTest {
 protected:
  void SetUp() override {
    StartService("127.0.0.5", 0);
    // The body is 200000 + 3 bytes, enough to need several pieces, and its END shows that the tail
    // arrived.
    service().set_news_image("big.jpeg", std::string(200000, 'x') + "END");
    service().set_news_image("small.jpeg", "tiny image");
  }
  std::string url(const std::string& path) { return "http://127.0.0.5" + path; }
  int get(Recorder& r, const std::string& path, int kind = 0) {
    r.expected_kind = kind;
    // The port is passed separately because the client does not take it from the URL.
    EXPECT_EQ(r.SetURL(url(path).c_str(), service().port()), 0);
    return r.Perform(kind);
  }
};

TEST_F(HttpClientTest, TheBodyArrivesInPiecesWithItsLength) {
  Recorder r;
  // A kind other than the default 0 shows that the client hands it through to OnData.
  EXPECT_EQ(get(r, "/news/big.jpeg", 259), CHttpClient::kOk);
  EXPECT_EQ(r.start_calls, 1);
  EXPECT_EQ(r.announced, 200003u);
  EXPECT_EQ(r.body.size(), 200003u);
  EXPECT_EQ(r.body.substr(r.body.size() - 3), "END");
  EXPECT_GT(r.pieces, 1);
  // OnStatus is for trouble only: a good transfer makes no call to it.
  EXPECT_TRUE(r.statuses.empty());
  const auto reqs = service().requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().user_agent, "Quarn App Ver2");
}

TEST_F(HttpClientTest, StatusesOutsideTwoHundredToThreeNinetyNineFail) {
  struct Case {
    svcsim::Fault fault;
    int result;
    uint32_t code;
  };
  // The upper edge of success is 399, and a redirect counts as success too. A code of 0 in a row
  // means that no OnStatus call is expected.
  const Case cases[] = {
      {svcsim::Fault::redirect("/elsewhere"), CHttpClient::kOk, 0},
      {svcsim::Fault::status(404), CHttpClient::kFailed, CHttpClient::kBadAnswer},
      {svcsim::Fault::status(500), CHttpClient::kFailed, CHttpClient::kBadAnswer},
      {svcsim::Fault::status(399), CHttpClient::kOk, 0},
  };
  for (const auto& c : cases) {
    Recorder r;
    // The fault is set before the request that is meant to meet it.
    service().inject(c.fault);
    EXPECT_EQ(get(r, "/news/small.jpeg"), c.result);
    if (c.code != 0) {
      ASSERT_EQ(r.statuses.size(), 1u);
      EXPECT_EQ(r.statuses[0].code, c.code);
      // The body of an error answer is not handed on: not even the body-start call is made.
      EXPECT_EQ(r.start_calls, 0);
    } else {
      EXPECT_TRUE(r.statuses.empty());
    }
  }
}

TEST_F(HttpClientTest, WithoutAContentLengthOnlyTheFirstPieceIsTaken) {
  Recorder r;
  service().inject(svcsim::Fault::no_content_length());
  // The result is kOk although part of the body is missing: with no announced length the client
  // has nothing to measure it against. The announced size of 0 is the only sign a derived class
  // gets.
  EXPECT_EQ(get(r, "/news/big.jpeg"), CHttpClient::kOk);
  EXPECT_EQ(r.announced, 0u);
  EXPECT_EQ(r.pieces, 1);
  EXPECT_LT(r.body.size(), 200003u);
  EXPECT_TRUE(r.statuses.empty());
}

TEST_F(HttpClientTest, ABodyShorterThanAnnouncedIsReported) {
  Recorder r;
  service().inject(svcsim::Fault::short_body());
  // The shortage shows only at the end, when earlier pieces may already have been handed over. A
  // derived class must therefore wait for the result of Perform before it treats its data as
  // complete.
  EXPECT_EQ(get(r, "/news/big.jpeg"), CHttpClient::kShortBody);
  ASSERT_FALSE(r.statuses.empty());
  // The same code goes to OnStatus and to the caller of Perform.
  EXPECT_EQ(r.statuses.back().code, static_cast<uint32_t>(CHttpClient::kShortBody));
  EXPECT_LT(r.body.size(), 200003u);
}

TEST_F(HttpClientTest, RefusedAndSlowServersFailBeforeTheBody) {
  // The limit of 300 ms is far below the 3000 ms delay, so the client gives up first.
  CHttpClient::SetTimeoutForTesting(300);
  {
    Recorder r;
    service().inject(svcsim::Fault::delay(3000));
    EXPECT_EQ(get(r, "/news/small.jpeg"), CHttpClient::kFailed);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0].code, 12002u);  // timed out
    EXPECT_EQ(r.start_calls, 0);
  }
  {
    Recorder r;
    // The port is noted while the service still runs. SetURL is called directly below, because
    // get() would ask the stopped service for its port.
    const int port = service().port();
    service().stop();
    r.expected_kind = 0;
    EXPECT_EQ(r.SetURL(url("/news/small.jpeg").c_str(), port), 0);
    EXPECT_EQ(r.Perform(0), CHttpClient::kFailed);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0].code, 12029u);  // cannot connect
  }
}

}  // namespace

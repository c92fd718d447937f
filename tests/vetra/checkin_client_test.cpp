// The lobby check-in client against the simulated check-in program over a
// real loopback connection: the request lines, the answer, one exchange at
// a time, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "sim/checkin/checkin_service.h"
#include "vetra.h"
#include "vetra/matching/convar.h"
#include "vetra/matching/checkin_client.h"

namespace {

class LobbyCheckin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    point_at(service_.port());
  }
  void TearDown() override {
    g_LobbyClient.WaitUntilIdle();
    for (const char* key : {"convar.vetra_lobby_address", "convar.vetra_lobby_port", "convar.vetra_lobby_cgi",
                            "convar.vetra_country", "convar.vetra_version"}) {
      plat::override_setting(key, std::nullopt);
    }
    ApplyConVarSettings();
  }

  // The operator's settings name the lobby: loopback and the program's port.
  static void point_at(uint16_t port) {
    plat::override_setting("convar.vetra_lobby_address", "127.0.0.1");
    plat::override_setting("convar.vetra_lobby_port", std::to_string(port));
  }

  // Runs one request to its end.
  template <typename Start>
  bool run(Start start) {
    const bool started = start();
    g_LobbyClient.WaitUntilIdle();
    return started;
  }

  checkinsim::CheckinService service_;
};

TEST_F(LobbyCheckin, CheckInThenOutAndLockNameTheGameServerOfTheAnswer) {
  service_.set_checkin_answer("10.0.0.7:27016,1\n");
  ASSERT_TRUE(run([] { return Lobby_Checkin(2, 5); }));
  EXPECT_TRUE(Lobby_IsComplete());
  EXPECT_EQ(Lobby_GetError(), 0);
  EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.7");
  EXPECT_EQ(Lobby_GetGameServerPort(), 27016);
  EXPECT_EQ(Lobby_GetGameServerTeam(), 1);

  ASSERT_TRUE(run([] { return Lobby_Checkout(); }));
  EXPECT_TRUE(Lobby_IsComplete());
  ASSERT_TRUE(run([] { return Lobby_Lock(); }));
  EXPECT_TRUE(Lobby_IsComplete());
  EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.7") << "only a check-in answer is read";

  const std::vector<std::string> expected = {
      "GET http://127.0.0.1/ZEF/lobby.php?cmd=in&country=JP&ver=0&num=2&rank=5",
      "GET http://127.0.0.1/ZEF/lobby.php?cmd=out&addr=10.0.0.7&port=27016",
      "GET http://127.0.0.1/ZEF/lobby.php?cmd=lock&addr=10.0.0.7&port=27016",
  };
  EXPECT_EQ(service_.requests(), expected);
  // Each is one line, ended by its line feed: without it the program waits
  // for the rest of the line.
  std::vector<std::string> lines;
  for (const auto& line : expected) lines.push_back(line + "\n");
  EXPECT_EQ(service_.raw_requests(), lines);
}

TEST_F(LobbyCheckin, CountryVersionAndProgramComeFromTheConsoleVariables) {
  struct Case {
    const char* country;
    const char* version;
    const char* cgi;
    const char* line;
  };
  const Case cases[] = {
      {"2", "14", "lobby/checkin.php", "GET http://127.0.0.1/lobby/checkin.php?cmd=in&country=HK&ver=14&num=1&rank=0"},
      {"3", "1.9", "ZEF/lobby.php", "GET http://127.0.0.1/ZEF/lobby.php?cmd=in&country=US&ver=1&num=1&rank=0"},
      {"1", "x", "ZEF/lobby.php", "GET http://127.0.0.1/ZEF/lobby.php?cmd=in&country=JP&ver=0&num=1&rank=0"},
      {"LOBBY_COUNTRY_JP", "0", "ZEF/lobby.php",
       "GET http://127.0.0.1/ZEF/lobby.php?cmd=in&country=JP&ver=0&num=1&rank=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    plat::override_setting("convar.vetra_country", c.country);
    plat::override_setting("convar.vetra_version", c.version);
    plat::override_setting("convar.vetra_lobby_cgi", c.cgi);
    const size_t before = service_.requests().size();
    ASSERT_TRUE(run([] { return Lobby_Checkin(1, 0); }));
    ASSERT_EQ(service_.requests().size(), before + 1);
    EXPECT_EQ(service_.requests().back(), c.line);
  }
}

TEST_F(LobbyCheckin, AnswersWithoutAColonOrCommaKeepWhatTheyDoNotName) {
  struct Case {
    const char* name;
    const char* answer;
    const char* address;
    int port;
    int team;
  };
  // Each starts from the game server 10.0.0.7:27016 team 1.
  const Case cases[] = {
      {"address, port and team", "10.0.0.9:27020,0", "10.0.0.9", 27020, 0},
      {"no colon: nothing", "10.0.0.9", "10.0.0.7", 27016, 1},
      {"no comma: the address only", "10.0.0.9:27020", "10.0.0.9", 27016, 1},
      {"a text without either", "busy", "10.0.0.7", 27016, 1},
      {"numbers read as the C library reads them", "host: 27020x, -2", "host", 27020, -2},
      {"a number beyond int's range is held at its end", "h:99999999999,1", "h", 2147483647, 1},
      {"the address keeps 31 characters", "abcdefghijklmnopqrstuvwxyz0123456789:1,2", "abcdefghijklmnopqrstuvwxyz01234",
       1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.set_checkin_answer("10.0.0.7:27016,1");
    ASSERT_TRUE(run([] { return Lobby_Checkin(1, 1); }));
    service_.set_checkin_answer(c.answer);
    ASSERT_TRUE(run([] { return Lobby_Checkin(1, 1); }));
    EXPECT_TRUE(Lobby_IsComplete());
    EXPECT_EQ(Lobby_GetError(), 0);
    EXPECT_STREQ(Lobby_GetGameServerAddress(), c.address);
    EXPECT_EQ(Lobby_GetGameServerPort(), c.port);
    EXPECT_EQ(Lobby_GetGameServerTeam(), c.team);
  }
}

TEST_F(LobbyCheckin, ASecondStartWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  service_.set_delay_ms(400);
  service_.set_checkin_answer("10.0.0.8:27017,2");
  ASSERT_TRUE(Lobby_Checkin(2, 5));
  EXPECT_FALSE(Lobby_IsComplete());
  EXPECT_FALSE(Lobby_Checkin(3, 6));
  EXPECT_TRUE(Lobby_IsComplete()) << "the refused start shows complete at once";
  EXPECT_FALSE(Lobby_Lock());
  g_LobbyClient.WaitUntilIdle();
  EXPECT_TRUE(Lobby_IsComplete());
  EXPECT_EQ(Lobby_GetError(), 0);
  EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.8");
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(LobbyCheckin, AFailedExchangeLeavesTheRequestStateWithError) {
  struct Case {
    const char* name;
    std::function<void(checkinsim::CheckinService&)> arrange;
  };
  const Case cases[] = {
      {"nobody listens at the port",
       [](checkinsim::CheckinService& s) {
         const uint16_t port = s.port();
         s.stop();
         point_at(port);
       }},
      {"the address cannot be resolved",
       [](checkinsim::CheckinService&) { plat::override_setting("convar.vetra_lobby_address", ""); }},
      // No byte of answer: the lobby may never have taken the request.
      {"the server closes without an answer",
       [](checkinsim::CheckinService& s) { s.set_behaviour(checkinsim::Behaviour::CloseUnanswered); }},
      {"the server answers with nothing", [](checkinsim::CheckinService& s) { s.set_checkin_answer(""); }},
      {"the server stays silent until the receive time-out",
       [](checkinsim::CheckinService& s) { s.set_behaviour(checkinsim::Behaviour::Silent); }},
  };
  g_LobbyClient.SetReceiveTimeoutMs(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service_.start());
    point_at(service_.port());
    service_.set_checkin_answer("10.0.0.7:27016,1");
    ASSERT_TRUE(run([] { return Lobby_Checkin(2, 5); }));
    c.arrange(service_);
    ASSERT_TRUE(run([] { return Lobby_Checkin(2, 5); }));
    EXPECT_FALSE(Lobby_IsComplete());
    EXPECT_EQ(Lobby_GetError(), -1);
    EXPECT_EQ(g_LobbyClient.GetState(), CLobbyClient::kStateCheckin);
    EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.7") << "the game server of the last answer stays";
    EXPECT_EQ(Lobby_GetGameServerPort(), 27016);
    // The next success clears the error (a check-in reads the lobby's
    // address again; check-out and lock use the last check-in's).
    ASSERT_TRUE(service_.start());
    point_at(service_.port());
    service_.set_behaviour(checkinsim::Behaviour::Answer);
    service_.set_checkin_answer("10.0.0.8:27017,2");
    ASSERT_TRUE(run([] { return Lobby_Checkin(2, 5); }));
    EXPECT_TRUE(Lobby_IsComplete());
    EXPECT_EQ(Lobby_GetError(), 0);
    EXPECT_STREQ(Lobby_GetGameServerAddress(), "10.0.0.8");
  }
  g_LobbyClient.SetReceiveTimeoutMs(CLobbyClient::kDefaultReceiveTimeoutMs);
}

TEST_F(LobbyCheckin, APartialAnswerBeforeTheReceiveTimeOutIsReadAsItCame) {
  struct Case {
    const char* answer;  // sent, then silence
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"10.0.0.9:27020,0", "10.0.0.9", 27020}, {"10.0.0.9:270", "10.0.0.9", 27016},  // no comma yet: the address only
  };
  g_LobbyClient.SetReceiveTimeoutMs(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    service_.set_behaviour(checkinsim::Behaviour::Answer);
    service_.set_checkin_answer("10.0.0.7:27016,1");
    ASSERT_TRUE(run([] { return Lobby_Checkin(1, 1); }));
    service_.set_behaviour(checkinsim::Behaviour::AnswerThenSilent);
    service_.set_checkin_answer(c.answer);
    ASSERT_TRUE(run([] { return Lobby_Checkin(1, 1); }));
    EXPECT_TRUE(Lobby_IsComplete());
    EXPECT_EQ(Lobby_GetError(), 0);
    EXPECT_STREQ(Lobby_GetGameServerAddress(), c.address);
    EXPECT_EQ(Lobby_GetGameServerPort(), c.port);
  }
  g_LobbyClient.SetReceiveTimeoutMs(CLobbyClient::kDefaultReceiveTimeoutMs);
}

}  // namespace

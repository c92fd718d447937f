// The service controller's command start: state codes, end state, command
// codes, the busy mark and what a starter does while a worker runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/gamecab.h"
#include "platform/clock.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/mission_lan.h"

namespace {

constexpr char kCardA[] = "4410000000000001";
constexpr char kCardB[] = "4420000000000002";
constexpr char kCardOld[] = "4411000000000003";

// Holds every worker at its hook until opened, and records what each took
// over.
class Gate {
 public:
  void Hook(const CVetra::Arguments& taken_over) {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_over_.push_back(taken_over);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitForWorkers(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return taken_over_.size() >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<CVetra::Arguments> TakenOver() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_over_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<CVetra::Arguments> taken_over_;
};

class CommandStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vetra_.SetWorkerHookForTesting([this](const CVetra::Arguments& a) { gate_.Hook(a); });
  }
  void TearDown() override {
    gate_.Open();
    vetra_.WaitUntilIdle();
  }

  // Starts a login and holds its worker at the hook.
  void StartBlockedLogin() {
    vetra_.LoginUser(kCardA);
    gate_.WaitForWorkers(1);
  }

  CMissionLan lan_;
  CVetra vetra_{lan_, VetraGameFields::Of(g_Global)};
  Gate gate_;
};

// One starter, as the game calls it.
struct Starter {
  const char* name;
  std::function<int(CVetra&)> start;  // the starter's return value as int
  int returns;
  int32_t state_code;
  int32_t command;
};

VETRA_USER_DATA g_user{};
MEMBER_RECORD_MISSION g_mission{};
MEMBER_RECORD_BATTLE g_battle{};

const std::vector<Starter>& Starters() {
  static const std::vector<Starter> starters = {
      {"LoginUser", [](CVetra& v) { return v.LoginUser(kCardA); }, 0, 1, 0},
      {"RegistUser", [](CVetra& v) { return v.RegistUser(&g_user); }, 0, 3, 1},
      {"RequestUser", [](CVetra& v) { return v.RequestUser(kCardA, &g_user); }, 0, 2, 2},
      {"UpdateUser", [](CVetra& v) { return v.UpdateUser(&g_user); }, 0, 4, 3},
      {"UpdateCard", [](CVetra& v) { return v.UpdateCard(kCardA, kCardOld); }, 0, 5, 4},
      {"GetRankingMission", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingMission)); }, 1, 2, 5},
      {"GetRankingBattle", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingBattle)); }, 1, 2, 7},
      {"GetRankingBattleMonthly", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingBattleMonthly)); }, 1, 2,
       9},
      {"RequestUser_Mission", [](CVetra& v) { return v.RequestUserMission(7, &g_mission); }, 0, 2, 10},
      {"RequestUser_Battle", [](CVetra& v) { return v.RequestUserBattle(7, &g_battle); }, 0, 2, 11},
      {"MatchingBattle", [](CVetra& v) { return int(v.MatchingBattle()); }, 1, 2, 12},
      {"GetRankingStory", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingStory)); }, 1, 2, 13},
      {"GetRankingCamp", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingCamp)); }, 1, 2, 15},
      {"GetRankingSingleBattle", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingSingleBattle)); }, 1, 2,
       16},
      {"GetRankingEvent", [](CVetra& v) { return int(v.StartRanking(CVetra::kCmdRankingEvent)); }, 1, 2, 17},
      {"VerupCard", [](CVetra& v) { return v.VerupCard(kCardA, kCardOld); }, 0, 5, 18},
  };
  return starters;
}

// Every starter on an idle controller: its state while the worker runs, the
// command the worker takes over, the end state, and (no flow being part of
// the library yet) the communication failure it ends with.
TEST(CommandStart, EachStarterOnAnIdleController) {
  for (const Starter& s : Starters()) {
    SCOPED_TRACE(s.name);
    CMissionLan lan;
    CVetra vetra(lan, VetraGameFields::Of(g_Global));
    // The offline battle match counts down 35 s: here a thousand times
    // faster.
    plat::ScaledClock fast(0.001);
    vetra.SetClock(fast);
    g_Global.network_battle_available = false;
    Gate gate;
    vetra.SetWorkerHookForTesting([&](const CVetra::Arguments& a) { gate.Hook(a); });

    EXPECT_EQ(s.start(vetra), s.returns);
    gate.WaitForWorkers(1);
    EXPECT_EQ(vetra.GetState(), s.state_code);
    EXPECT_EQ(vetra.GetEndState(), s.state_code);
    EXPECT_TRUE(vetra.IsBusy());
    EXPECT_EQ(gate.TakenOver().at(0).command, s.command);

    gate.Open();
    vetra.WaitUntilIdle();
    // No lobby server is named: every command's request fails, but the
    // event ranking asks for nothing while no event runs, and the offline
    // battle match asks for nothing and leaves the state at 2.
    if (s.command == CVetra::kCmdRankingEvent) {
      EXPECT_EQ(vetra.GetState(), VETRA_STATE_SUCCEEDED);
    } else if (s.command == CVetra::kCmdMatchingBattle) {
      EXPECT_EQ(vetra.GetState(), VETRA_STATE_READING);
    } else {
      EXPECT_EQ(vetra.GetState(), VETRA_STATE_FAILED);
      EXPECT_EQ(vetra.GetError(), VETRA_ERROR_COMMUNICATION);
    }
    EXPECT_EQ(vetra.GetEndState(), s.state_code);
    EXPECT_EQ(gate.TakenOver().size(), 1u);
  }
}

// Every starter while a login runs: it sets its state and records its
// arguments, returns as always, and starts nothing; the login keeps its
// command, its end state and what it took over, and its outcome replaces
// the later starter's state.
TEST_F(CommandStartTest, EachStarterWhileBusyRecordsButStartsNothing) {
  StartBlockedLogin();
  for (const Starter& s : Starters()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.start(vetra_), s.returns);
    EXPECT_EQ(vetra_.GetState(), s.state_code);
    EXPECT_EQ(vetra_.GetEndState(), VETRA_STATE_LOGIN);
    EXPECT_EQ(vetra_.RecordedArguments().command, CVetra::kCmdLogin);
  }
  gate_.Open();
  vetra_.WaitUntilIdle();
  EXPECT_EQ(vetra_.GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(vetra_.GetError(), VETRA_ERROR_COMMUNICATION);
  ASSERT_EQ(gate_.TakenOver().size(), 1u);
  EXPECT_STREQ(gate_.TakenOver()[0].request.card_id, kCardA);
}

// What a starter records while a worker runs, and what it leaves alone.
struct Overwrite {
  const char* name;
  std::function<void(CVetra&)> start;
  std::function<void(const CVetra::Arguments&)> check;
};

TEST_F(CommandStartTest, StarterWhileBusyOverwritesTheRecordedArguments) {
  static VETRA_USER_DATA out{};
  static MEMBER_RECORD_MISSION mission{};
  static MEMBER_RECORD_BATTLE battle{};
  const std::vector<Overwrite> cases = {
      {"RequestUser replaces the card id and the out record", [](CVetra& v) { v.RequestUser(kCardB, &out); },
       [](const CVetra::Arguments& a) {
         EXPECT_STREQ(a.request.card_id, kCardB);
         EXPECT_EQ(a.user_out, &out);
       }},
      {"UpdateCard replaces both card ids", [](CVetra& v) { v.UpdateCard(kCardA, kCardOld); },
       [](const CVetra::Arguments& a) {
         EXPECT_STREQ(a.request.card_id, kCardA);
         EXPECT_STREQ(a.old_card_id, kCardOld);
       }},
      {"RequestUser_Mission records its record and writes the player id into it",
       [](CVetra& v) { v.RequestUserMission(4321, &mission); },
       [](const CVetra::Arguments& a) {
         EXPECT_EQ(a.mission_out, &mission);
         EXPECT_EQ(mission.player_id, 4321);
       }},
      {"RequestUser_Battle records its record and writes the player id into it",
       [](CVetra& v) { v.RequestUserBattle(8765, &battle); },
       [](const CVetra::Arguments& a) {
         EXPECT_EQ(a.battle_out, &battle);
         EXPECT_EQ(battle.player_id, 8765);
       }},
      {"RegistUser copies the whole record over the card id",
       [](CVetra& v) {
         VETRA_USER_DATA data{};
         std::strcpy(data.card_id, kCardB);
         std::strcpy(data.player_name, "NAME");
         data.limit_count = 3;
         data.level_id = 9;
         v.RegistUser(&data);
       },
       [](const CVetra::Arguments& a) {
         EXPECT_STREQ(a.request.user.card_id, kCardB);
         EXPECT_STREQ(a.request.user.player_name, "NAME");
         EXPECT_EQ(a.request.user.limit_count, 3);
         EXPECT_EQ(a.request.user.level_id, 9);
       }},
  };
  StartBlockedLogin();
  for (const Overwrite& c : cases) {
    SCOPED_TRACE(c.name);
    c.start(vetra_);
    c.check(vetra_.RecordedArguments());
  }
  gate_.Open();
  vetra_.WaitUntilIdle();
  EXPECT_EQ(gate_.TakenOver().size(), 1u);
}

TEST_F(CommandStartTest, LogoutWhileBusyIsOverwrittenByTheWorkersOutcome) {
  StartBlockedLogin();
  EXPECT_EQ(vetra_.LogoutUser(), 0);
  EXPECT_EQ(vetra_.GetState(), VETRA_STATE_IDLE);
  EXPECT_TRUE(vetra_.IsBusy());
  gate_.Open();
  vetra_.WaitUntilIdle();
  EXPECT_EQ(vetra_.GetState(), VETRA_STATE_FAILED);
}

TEST_F(CommandStartTest, SetStateWhileBusyIsOverwrittenByTheWorkersOutcome) {
  StartBlockedLogin();
  vetra_.SetState(VETRA_STATE_USER_COPIED);
  EXPECT_EQ(vetra_.GetState(), VETRA_STATE_USER_COPIED);
  gate_.Open();
  vetra_.WaitUntilIdle();
  EXPECT_EQ(vetra_.GetState(), VETRA_STATE_FAILED);
}

// The outcome and the end of the busy mark are seen together: a thread that
// reads state 7 and starts the next command at once is never refused.
TEST_F(CommandStartTest, ACommandStartedOnSeeingTheOutcomeRuns) {
  vetra_.LoginUser(kCardA);
  std::thread watcher([this] {
    while (vetra_.GetState() != VETRA_STATE_FAILED) std::this_thread::yield();
    vetra_.RequestUser(kCardB, &g_user);
  });
  gate_.Open();
  watcher.join();
  vetra_.WaitUntilIdle();
  const auto taken = gate_.TakenOver();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].command, CVetra::kCmdLogin);
  EXPECT_EQ(taken[1].command, CVetra::kCmdRequestUser);
  EXPECT_STREQ(taken[1].request.card_id, kCardB);
  EXPECT_EQ(vetra_.GetEndState(), VETRA_STATE_READING);
}

// Starters racing each other from several threads: exactly the workers that
// were started ran, one at a time, and the controller ends idle.
TEST(CommandStart, RacingStartersNeverRunTwoWorkersAtOnce) {
  CMissionLan lan;
  CVetra vetra(lan, VetraGameFields::Of(g_Global));
  std::mutex mutex;
  int running = 0;
  int most_running = 0;
  int ran = 0;
  vetra.SetWorkerHookForTesting([&](const CVetra::Arguments&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++ran;
      most_running = std::max(most_running, ++running);
    }
    std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex);
    --running;
  });
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&vetra, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          vetra.LoginUser(kCardA);
        } else {
          vetra.StartRanking(CVetra::kCmdRankingBattle);
        }
      }
    });
  }
  for (std::thread& t : starters) t.join();
  vetra.WaitUntilIdle();
  EXPECT_EQ(most_running, 1);
  EXPECT_GE(ran, 1);
  EXPECT_FALSE(vetra.IsBusy());
  EXPECT_EQ(vetra.GetState(), VETRA_STATE_FAILED);
}

// Texts from the game are cut to their buffers and always terminated; a
// null text is empty.
TEST(CommandStart, CardIdsAreBoundedAndTerminated) {
  const std::string long_id(300, '4');
  struct Case {
    const char* name;
    const char* card_id;
    const char* old_card_id;
    size_t card_length;
    size_t old_length;
  };
  const Case cases[] = {
      {"ordinary ids", kCardA, kCardOld, 16, 16},
      {"overlong ids", long_id.c_str(), long_id.c_str(), sizeof(VETRA_USER_DATA) - 1, CVetra::kCardIdBytes - 1},
      {"null ids", nullptr, nullptr, 0, 0},
      {"empty ids", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMissionLan lan;
    CVetra vetra(lan, VetraGameFields::Of(g_Global));
    vetra.UpdateCard(c.card_id, c.old_card_id);
    vetra.WaitUntilIdle();
    const CVetra::Arguments a = vetra.RecordedArguments();
    EXPECT_EQ(strnlen(a.request.card_id, sizeof a.request.card_id), c.card_length);
    EXPECT_EQ(strnlen(a.old_card_id, sizeof a.old_card_id), c.old_length);
  }
}

TEST(CommandStart, NullRecordsAreAccepted) {
  CMissionLan lan;
  CVetra vetra(lan, VetraGameFields::Of(g_Global));
  EXPECT_EQ(vetra.RequestUserMission(5, nullptr), 0);
  vetra.WaitUntilIdle();
  EXPECT_EQ(vetra.RegistUser(nullptr), 0);
  vetra.WaitUntilIdle();
  const CVetra::Arguments a = vetra.RecordedArguments();
  EXPECT_EQ(a.mission_out, nullptr);
  EXPECT_EQ(a.request.user.card_id[0], '\0');
  EXPECT_EQ(vetra.GetState(), VETRA_STATE_FAILED);
}

TEST(CommandStart, TheControllerOpensTheMissionLanAndClosesItAtTheEnd) {
  CMissionLan lan;
  {
    CVetra vetra(lan, VetraGameFields::Of(g_Global));
    EXPECT_TRUE(lan.IsOpen());
    vetra.LoginUser(kCardA);  // a worker may still run at destruction
  }
  EXPECT_FALSE(lan.IsOpen());
}

}  // namespace

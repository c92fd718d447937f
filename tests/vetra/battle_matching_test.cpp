// Battle matching through the exports against the simulated lobby, in the
// virtual time of a manual clock: the offline match after its countdown,
// the online match with the humans in their teams and computers in the
// empty places, the entry's retries, a matching that never forms (the
// dummy line-up), the held entry and its release.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/gamecab.h"
#include "lobby_fixture.h"
#include "platform/manual_clock.h"
#include "vetra.h"
#include "vetra/core/vetra.h"
#include "vetra/lobby/lobby_entry.h"

namespace {

constexpr const char* kIp = "127.0.0.46";
constexpr const char* kCard = "4410000000000046";

bool matched() { return __atomic_load_n(&g_Global.matched, __ATOMIC_ACQUIRE); }
float seconds_left() {
  float v;
  __atomic_load(&g_Global.battle_seconds_left, &v, __ATOMIC_ACQUIRE);
  return v;
}
std::string name_of(int slot) { return g_Global.battle_members[slot].record.player_name; }

class BattleMatching : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby(kIp, 80);
    service().set_store("STORE-ONE", "ADDRESS-ONE");
    std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", kIp);
    std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", "/server/certify.php");
    ASSERT_TRUE(Vetra_Attestation());
    player_ = AddPlayer("DAVE", 3, kCard);
    std::strcpy(g_Global.card_id, kCard);
    std::strcpy(g_Global.player_name, "DAVE");
    g_Global.player_id = player_;
    g_Global.class_id = 3;
    g_Global.level_id = 4;
    g_Global.character_id = g_Global.job_id = g_Global.skin_id = 1;
    g_Global.matched = false;
    g_Global.lan_battle = 0;
    g_Global.network_battle_available = true;
    g_Global.battle_server_fixed = false;
    std::strcpy(g_Global.battle_server_address, "unchanged");
    g_Global.battle_server_port = 1;
    Vetra_ResetBattleMatchingError();
    g_Vetra.SetClock(clock_);
    service().clear_requests();
  }
  void TearDown() override {
    clock_.release();
    g_Vetra.WaitUntilIdle();
    Vetra_ReleaseEntry();
    g_Vetra.SetClock(plat::system_clock());
    g_Vetra.SetState(0);
    LobbyTest::TearDown();
  }

  int AddPlayer(const char* name, int class_id, const std::string& card = std::string()) {
    svcsim::PlayerSeed seed;
    seed.name = name;
    seed.class_id = class_id;
    seed.level_id = 2;
    seed.card_id = card;
    const int id = store_.add_player(seed);
    EXPECT_GT(id, 0);
    return id;
  }

  // Another cabinet's player waiting in the queue.
  void OtherEnters(int player_id, int class_id) {
    CLobbyEntry other;
    other.Set_class_id(class_id);
    other.Set_team_id(0);
    ASSERT_NE(other.Entry(player_id), 0);
  }

  // Steps the clock a second at a time until the slots are ready.
  bool AdvanceUntilMatched(int max_seconds) {
    for (int s = 0; s < max_seconds && !matched(); ++s) {
      if (!clock_.advance(1000)) return false;
    }
    return matched();
  }

  std::vector<std::string> EntryCalls() {
    std::vector<std::string> calls;
    for (const auto& r : service().take_requests()) {
      const std::string call = vetratest::call_name(r);
      if (call.find("LobbyEntry") != std::string::npos || call.find("LobbyMatching") != std::string::npos) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  // The lobby calls of the first `seconds` seconds, each with the second
  // of the manual clock it went out in.
  std::vector<std::pair<int, std::string>> CallsBySecond(int seconds) {
    std::vector<std::pair<int, std::string>> calls;
    EXPECT_TRUE(clock_.advance(0));
    for (int s = 0;; ++s) {
      for (const std::string& call : EntryCalls()) calls.emplace_back(s, call);
      if (s == seconds || !clock_.advance(1000)) break;
    }
    return calls;
  }

  plat::ManualClock clock_;
  int player_ = 0;
};

TEST_F(BattleMatching, OfflineTheSlotsAreFilledAfterThirtyFiveSecondsWithThePlayerRed) {
  g_Global.network_battle_available = false;
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(clock_.advance(0));
  EXPECT_EQ(seconds_left(), 30.0f);
  ASSERT_TRUE(clock_.advance(29000));
  EXPECT_EQ(seconds_left(), 1.0f);
  ASSERT_TRUE(clock_.advance(1000));
  EXPECT_EQ(seconds_left(), 0.0f);
  ASSERT_TRUE(clock_.advance(4999));
  EXPECT_FALSE(matched());
  ASSERT_TRUE(clock_.advance(1));
  g_Vetra.WaitUntilIdle();
  ASSERT_TRUE(matched());

  EXPECT_EQ(g_Global.battle_members[0].record.player_id, player_);
  EXPECT_EQ(name_of(0), "DAVE");
  const char* const computers[] = {nullptr,      "赤ＣＯＭ１", "赤ＣＯＭ２", "赤ＣＯＭ３",
                                   "青ＣＯＭ１", "青ＣＯＭ２", "青ＣＯＭ３", "青ＣＯＭ４"};
  for (int i = 1; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_Global.battle_members[i].record.player_id, 0);
    EXPECT_EQ(name_of(i), computers[i]);
    EXPECT_EQ(g_Global.battle_members[i].record.class_id, 3);
    EXPECT_EQ(g_Global.battle_members[i].history_count, 20);
    EXPECT_EQ(g_Global.battle_members[i].win_sum, 7);  // class 2 to 4
  }
  EXPECT_EQ(g_Global.own_drawn_team, 1);
  EXPECT_EQ(g_Global.human_count, 1);
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_READING);
  EXPECT_TRUE(EntryCalls().empty()) << "offline: no lobby call";
}

TEST_F(BattleMatching, OnlineTwoRedOneBlueAndComputersOfTheHighestClassInTheRest) {
  store_.set_matching_rules(1, 30, 3);
  store_.set_battle_server(1, "10.1.2.3", 27020);
  const int erin = AddPlayer("ERIN", 6);
  const int finn = AddPlayer("FINN", 2);
  OtherEnters(erin, 6);
  OtherEnters(finn, 2);
  service().clear_requests();

  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_FALSE(Vetra_IsBattleMatchingError());

  // Dealt in turn: the polling player red 1, the oldest other blue 1, the
  // next red 2.
  EXPECT_EQ(g_Global.battle_members[0].record.player_id, player_);
  EXPECT_EQ(g_Global.battle_members[4].record.player_id, erin);
  EXPECT_EQ(g_Global.battle_members[1].record.player_id, finn);
  EXPECT_EQ(name_of(4), "ERIN");
  const struct {
    int slot;
    const char* name;
  } computers[] = {{2, "赤ＣＯＭ１"}, {3, "赤ＣＯＭ２"}, {5, "青ＣＯＭ１"}, {6, "青ＣＯＭ２"}, {7, "青ＣＯＭ３"}};
  for (const auto& c : computers) {
    SCOPED_TRACE(c.slot);
    const ZEF_BATTLE_MEMBER& m = g_Global.battle_members[c.slot];
    EXPECT_EQ(m.record.player_id, 0);
    EXPECT_EQ(name_of(c.slot), c.name);
    EXPECT_EQ(m.record.class_id, 6) << "the highest class of the three";
    EXPECT_EQ(m.record.level_id, 1);
    EXPECT_EQ(std::string(m.store_name), "－－－");
    EXPECT_EQ(m.win_sum, 10);  // class 5 to 7
  }
  EXPECT_EQ(g_Global.human_count, 3);
  EXPECT_EQ(g_Global.own_drawn_team, 1);
  EXPECT_STREQ(g_Global.battle_server_address, "10.1.2.3");
  EXPECT_EQ(g_Global.battle_server_port, 27020);
  EXPECT_GT(g_Global.matching_id, 0);

  // The entry stays held until the game releases it, once.
  EXPECT_TRUE(Vetra_ReleaseEntry());
  EXPECT_FALSE(Vetra_ReleaseEntry());
  const std::vector<std::string> calls = EntryCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "LobbyEntry release");
}

TEST_F(BattleMatching, AFixedBattleServerIsNotTakenFromTheMatching) {
  store_.set_matching_rules(1, 30, 1);
  store_.set_battle_server(1, "10.1.2.3", 27020);
  g_Global.battle_server_fixed = true;
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(g_Global.battle_server_address, "unchanged");
  EXPECT_EQ(g_Global.battle_server_port, 1);
}

// A seated player the lobby has no record for (a guest at another cabinet,
// entered under an id the lobby gave): the slot still shows a player, 999, with the team's word and
// digit 0, the cabinet's own class and level, and the store text that says
// the result could not be read.
TEST_F(BattleMatching, AMatchedPlayerWhoseRecordIsMissingIsShownAs999) {
  store_.set_matching_rules(1, 30, 2);
  OtherEnters(0, 5);  // a guest: no account behind the id it gets
  service().clear_requests();
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_EQ(g_Global.battle_members[0].record.player_id, player_);
  const ZEF_BATTLE_MEMBER& unread = g_Global.battle_members[4];  // blue 1
  EXPECT_EQ(unread.record.player_id, 999);
  EXPECT_EQ(name_of(4), "ブルー　０");
  EXPECT_EQ(unread.record.class_id, 3);
  EXPECT_EQ(unread.record.level_id, 4);
  EXPECT_EQ(unread.record.emblem_id, g_Global.GetDefaultEmblemID(3));
  EXPECT_EQ(std::string(unread.store_name), "結果取得失敗");
  EXPECT_EQ(std::string(unread.prefecture), "神奈川県");
  EXPECT_EQ(g_Global.human_count, 2);
}

// A LAN battle: only the mission LAN's leader of a battle session asks the
// lobby, for the battle server; the slots are the mission LAN's to fill.
// Any other cabinet's command ends at once with nothing asked.
TEST_F(BattleMatching, OnTheStoreLanOnlyTheLeaderMatchesAndOnlyForTheBattleServer) {
  const struct {
    bool leader;
    bool matched;
    const char* server;
  } cases[] = {{true, true, "10.1.2.3"}, {false, false, "unchanged"}};
  store_.set_matching_rules(1, 30, 1);
  store_.set_battle_server(1, "10.1.2.3", 27020);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leader ? "leader" : "no session");
    g_Global.lan_battle = 1;
    g_Global.matched = false;
    std::strcpy(g_Global.battle_server_address, "unchanged");
    if (c.leader) ZEFNET_MissionLan_InBattleMode();
    ASSERT_EQ(ZEFNET_MissionLan_IsLeader(), c.leader) << "the LAN alone: the cabinet founds its session";
    for (ZEF_BATTLE_MEMBER& m : g_Global.battle_members) m.record.player_id = 77;
    service().clear_requests();

    ASSERT_TRUE(Vetra_MatchingBattle());
    if (c.leader) {
      ASSERT_TRUE(AdvanceUntilMatched(10));
    }
    ASSERT_TRUE(clock_.advance(0));
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(matched(), c.matched);
    EXPECT_STREQ(g_Global.battle_server_address, c.server);
    // The leader enters through the versus programs, not the public queue.
    const std::vector<svcsim::RecordedRequest> requests = service().take_requests();
    std::vector<std::string> calls;
    for (const auto& r : requests) calls.push_back(vetratest::call_name(r));
    if (c.leader) {
      EXPECT_EQ(calls, (std::vector<std::string>{"LobbyEntryVs entry", "LobbyEntryVs matching", "LobbyMatching get"}));
      if (!requests.empty()) {
        EXPECT_EQ(requests.back().param("vs_mode"), "1");
      }
    } else {
      EXPECT_TRUE(calls.empty());
    }
    for (const ZEF_BATTLE_MEMBER& m : g_Global.battle_members) {
      EXPECT_EQ(m.record.player_id, 77);
    }

    ZEFNET_MissionLan_OutBattleMode();
    g_Global.lan_battle = 0;
    Vetra_ReleaseEntry();
  }
}

TEST_F(BattleMatching, TheEntryIsSentAgainEveryFiveSeconds) {
  store_.set_matching_rules(1, 30, 1);
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyEntry.cgi"), 2);
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(clock_.advance(0));
  EXPECT_EQ(EntryCalls(), std::vector<std::string>{"LobbyEntry entry"});
  ASSERT_TRUE(clock_.advance(4000));
  EXPECT_TRUE(EntryCalls().empty());
  ASSERT_TRUE(clock_.advance(1000));
  EXPECT_EQ(EntryCalls(), std::vector<std::string>{"LobbyEntry entry"});
  ASSERT_TRUE(clock_.advance(5000));
  // The third, accepted, with the class the failed tries' answers emptied.
  const std::vector<svcsim::RecordedRequest> third = service().take_requests();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(vetratest::call_name(third[0]), "LobbyEntry entry");
  EXPECT_EQ(third[0].param("class_id"), "3");
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
}

TEST_F(BattleMatching, AMatchingThatNeverFormsReleasesTheEntryAndFillsTheDummyLineUp) {
  store_.set_matching_rules(2, 10, 8);  // eight players wanted: none come
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(clock_.advance(0));
  EXPECT_EQ(seconds_left(), 10.0f);
  ASSERT_TRUE(AdvanceUntilMatched(15));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
  EXPECT_TRUE(Vetra_IsBattleMatchingError());
  const std::vector<std::string> calls = EntryCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "LobbyEntry entry");
  EXPECT_EQ(calls.back(), "LobbyEntry release");
  EXPECT_FALSE(Vetra_ReleaseEntry()) << "dropped with its release";

  // The dummy line-up: the player red 1, the rest numbered members.
  EXPECT_EQ(g_Global.battle_members[0].record.player_id, player_);
  EXPECT_EQ(name_of(1), "レッド　２");
  EXPECT_EQ(name_of(4), "ブルー　５");
  EXPECT_EQ(g_Global.battle_members[7].record.win_count, 22);
  EXPECT_EQ(g_Global.human_count, 1);
  Vetra_ResetBattleMatchingError();
  EXPECT_FALSE(Vetra_IsBattleMatchingError());
}

// No two requests of one kind in the same second: the entry goes out at
// once and every 5 s, the matching poll every check_time s, and the last
// of each is the first one due at or after its limit, not one more beside
// it.
TEST_F(BattleMatching, RequestsKeepTheirSpacingToTheLast) {
  struct Case {
    const char* what;
    int check_time, wait_timeout;
    bool entry_refused;
    std::vector<std::pair<int, std::string>> calls;  // second, call
  };
  const auto entries = [](std::vector<int> seconds) {
    std::vector<std::pair<int, std::string>> calls;
    for (const int s : seconds) calls.emplace_back(s, "LobbyEntry entry");
    return calls;
  };
  const auto polls = [](std::vector<int> seconds) {
    std::vector<std::pair<int, std::string>> calls{{0, "LobbyEntry entry"}};
    for (const int s : seconds) calls.emplace_back(s, "LobbyEntry matching");
    calls.emplace_back(seconds.back(), "LobbyEntry release");
    return calls;
  };
  const Case cases[] = {
      {"entry refused throughout", 1, 10, true, entries({0, 5, 10, 15, 20, 25, 30})},
      {"poll every second", 1, 10, false, polls({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"poll every 3 s", 3, 10, false, polls({3, 6, 9, 12})},
      {"a wait shorter than the check time", 4, 2, false, polls({2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store_.set_matching_rules(c.check_time, c.wait_timeout, 8));  // eight wanted: none come
    if (c.entry_refused) service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyEntry.cgi"), 100);
    g_Global.matched = false;
    service().clear_requests();
    ASSERT_TRUE(Vetra_MatchingBattle());
    EXPECT_EQ(CallsBySecond(40), c.calls);
    g_Vetra.WaitUntilIdle();
    EXPECT_TRUE(matched()) << "the dummy line-up";
    EXPECT_TRUE(Vetra_IsBattleMatchingError());
    service().clear_faults();
    Vetra_ResetBattleMatchingError();
  }
}

// The matching seats the own player blue: the cabinet is told so.  Another
// cabinet's poll forms the matching before this one's first poll, and the
// lobby deals its own poller red 1 and the next in the queue blue 1.
TEST_F(BattleMatching, TheOwnPlayerSeatedBlueIsToldBlue) {
  store_.set_matching_rules(1, 30, 2);
  const int erin = AddPlayer("ERIN", 6);
  OtherEnters(erin, 6);
  g_Global.own_drawn_team = -1;
  std::strcpy(g_Global.player_name, "typed at the cabinet");
  service().clear_requests();
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(clock_.advance(0));  // entered
  CLobbyEntry other;
  ASSERT_NE(other.Matching(erin), 0);
  ASSERT_NE(other.GetInt_matching_id(), 0) << "erin's poll formed it";
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_EQ(g_Global.battle_members[0].record.player_id, erin);
  EXPECT_EQ(g_Global.battle_members[4].record.player_id, player_);
  EXPECT_EQ(g_Global.own_drawn_team, 0);
  EXPECT_STREQ(g_Global.player_name, "DAVE") << "the name the matching gives";
  const std::string tail(g_Global.player_name + 4, sizeof g_Global.player_name - 4);
  EXPECT_EQ(tail, std::string(sizeof g_Global.player_name - 4, '\0')) << "no tail of the longer name of before";
}

// A guest (no card) enters under id 0 and is matched under the id the
// lobby's entry answer gave it: its polls carry that id, and the matching
// forms and is read, instead of a poll for id 0 that never matches and the
// dummy line-up.
TEST_F(BattleMatching, AGuestIsMatchedUnderTheIdTheLobbyGaveIt) {
  store_.set_matching_rules(1, 30, 2);
  const int erin = AddPlayer("ERIN", 6);
  OtherEnters(erin, 6);
  g_Global.card_id[0] = '\0';
  g_Global.player_id = 0;
  service().clear_requests();
  ASSERT_TRUE(Vetra_MatchingBattle());
  ASSERT_TRUE(AdvanceUntilMatched(10));
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_FALSE(Vetra_IsBattleMatchingError());
  const std::vector<svcsim::RecordedRequest> requests = service().take_requests();
  const svcsim::RecordedRequest* entry = nullptr;
  const svcsim::RecordedRequest* poll = nullptr;
  for (const auto& r : requests) {
    if (vetratest::call_name(r) == "LobbyEntry entry") entry = &r;
    if (vetratest::call_name(r) == "LobbyEntry matching") poll = &r;
  }
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(entry->param("player_id"), "0");
  const int guest_id = g_Global.player_id;
  EXPECT_GT(guest_id, 0) << "the id from the entry answer";
  EXPECT_EQ(poll->param("player_id"), std::to_string(guest_id));
  EXPECT_EQ(g_Global.human_count, 2);
  EXPECT_EQ(g_Global.battle_members[4].record.player_id, erin) << "the guest polled first: red 1";
}

}  // namespace

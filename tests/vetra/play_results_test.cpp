// Storing the results of a play, and reading another player's records,
// through the exports against the simulated lobby with its store.  The
// cabinet attests first (the lobby files records under the store it names),
// so this suite listens on port 80 of its own address.
#include <gtest/gtest.h>

#include <cstring>

#include "lobby_fixture.h"
#include "vetra.h"
#include "vetra/lobby/lobby_record.h"

namespace {

constexpr const char* kIp = "127.0.0.14";
constexpr const char* kCard = "4410000000000100";

class PlayResults : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby(kIp, 80);
    service().set_store("STORE-ONE", "ADDRESS-ONE");
    std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", kIp);
    std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", "/server/certify.php");
    ASSERT_TRUE(Vetra_Attestation());
    svcsim::PlayerSeed seed;
    seed.name = "CAROL";
    seed.class_id = 2;
    seed.level_id = 3;
    seed.character_id = 1;
    seed.job_id = 1;
    seed.skin_id = 1;
    seed.card_id = kCard;
    player_ = store_.add_player(seed);
    ASSERT_GT(player_, 0);
    // The game state after the card road.
    std::strcpy(g_Global.card_id, kCard);
    std::strcpy(g_Global.player_name, "CAROL");
    g_Global.player_id = player_;
    g_Global.class_id = 2;
    g_Global.level_id = 3;
    g_Global.character_id = g_Global.job_id = g_Global.skin_id = 1;
    service().clear_requests();
  }

  // Runs the update after a play and returns the requests it made.
  std::vector<svcsim::RecordedRequest> Update(void (*start)() = ZEFNET_UpdateUser) {
    service().clear_requests();
    start();
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_UPDATING);
    g_Vetra.WaitUntilIdle();
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED) << "error " << Vetra_GetError();
    return service().take_requests();
  }

  static std::vector<std::string> Calls(const std::vector<svcsim::RecordedRequest>& reqs) {
    std::vector<std::string> calls;
    for (const auto& r : reqs) calls.push_back(vetratest::call_name(r));
    return calls;
  }

  int player_ = 0;
};

TEST_F(PlayResults, AStoryPlayInHundredthsAndTheCardUse) {
  g_Global.play_mode = CZEFGlobal::kPlayStory;
  g_Global.story_chapter_index = 2;
  g_Global.stage_clear = true;
  const float times[5] = {12.345f, 10.0f, 9.999f, 0.0f, 0.0f};
  const int scores[5] = {100, 200, 300, 0, 0};
  std::copy(std::begin(times), std::end(times), g_Global.story_stage_time);
  std::copy(std::begin(scores), std::end(scores), g_Global.story_stage_score);
  g_Global.story_high_score = 600;
  g_Global.story_continue_count = 1;
  g_Global.story_money = 40;

  // A continued play spares the card's use; the next one counts it.
  auto reqs = Update(ZEFNET_UpdateUser_NoDec);
  EXPECT_EQ(Calls(reqs),
            (std::vector<std::string>{"LobbyCard put", "LobbyRecordStory put", "LobbyChara put"}));
  EXPECT_EQ(Find(reqs, "LobbyCard put")->param("continue_flag"), "1");
  const auto* story = Find(reqs, "LobbyRecordStory put");
  const char* expected_times[] = {"1234", "1000", "999", "0", "0"};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(story->param("time" + std::to_string(s + 1)), expected_times[s]) << "stage " << s + 1;
    EXPECT_EQ(story->param("score" + std::to_string(s + 1)), std::to_string(scores[s]));
  }
  EXPECT_EQ(story->param("clear_time"), "3233");
  EXPECT_EQ(story->param("story_id"), "3");
  EXPECT_EQ(story->param("continue"), "1");
  const auto* chara = Find(reqs, "LobbyChara put");
  EXPECT_EQ(chara->param("story_id"), "3");
  EXPECT_EQ(chara->param("clear_flag"), "1");
  EXPECT_EQ(chara->param("play_flag"), "1");
  EXPECT_EQ(chara->param("money"), "40");
  EXPECT_EQ(store_.card(kCard)->limit_count, svcsim::kDefaultCardUses);

  reqs = Update(ZEFNET_UpdateUser);
  EXPECT_EQ(Find(reqs, "LobbyCard put")->param("continue_flag"), "0");
  EXPECT_EQ(store_.card(kCard)->limit_count, svcsim::kDefaultCardUses - 1);

  // The stored chapter comes back with the next read.
  VETRA_USER_DATA out{};
  Vetra_RequestUser(kCard, &out);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_EQ(g_Global.story_records[2].high_score, 600);
  EXPECT_EQ(g_Global.story_records[2].time[0], 1234);
  EXPECT_EQ(g_Global.story_flags[2], 1);
  EXPECT_STREQ(out.player_name, "CAROL");
}

TEST_F(PlayResults, AMissionPlay) {
  g_Global.play_mode = CZEFGlobal::kPlayMission;
  g_Global.mission_group = 1;
  g_Global.mission_index = 2;  // mission 6
  g_Global.mission_clear_time = 65.432f;
  g_Global.mission_high_score = 900;
  g_Global.mission_defeat_count = 4;
  g_Global.mission_death_count = 1;
  g_Global.mission_top = 1;
  g_Global.mission_multi = 1;
  g_Global.mission_money = 25;
  g_Global.stage_clear = true;
  const auto reqs = Update();
  EXPECT_EQ(Calls(reqs),
            (std::vector<std::string>{"LobbyCard put", "LobbyRecordMission put", "LobbyChara put"}));
  const auto* mission = Find(reqs, "LobbyRecordMission put");
  EXPECT_EQ(mission->param("mission_id"), "6");
  EXPECT_EQ(mission->param("clear_time"), "6543");
  EXPECT_EQ(mission->param("top_flag"), "1");
  EXPECT_EQ(mission->param("sm_flag"), "1");
  EXPECT_EQ(mission->param("clear_flag"), "1");
  const auto* chara = Find(reqs, "LobbyChara put");
  EXPECT_EQ(chara->param("mission_id"), "6");
  EXPECT_EQ(chara->param("money"), "25");
}

// A play whose records do not count: the card and the character only.
TEST_F(PlayResults, ARecordVoidPlayStoresNoStageRecord) {
  for (int mode : {CZEFGlobal::kPlayStory, CZEFGlobal::kPlayMission}) {
    SCOPED_TRACE(mode);
    g_Global.play_mode = mode;
    g_Global.record_void = 1;
    EXPECT_EQ(Calls(Update()), (std::vector<std::string>{"LobbyCard put", "LobbyChara put"}));
  }
}

TEST_F(PlayResults, VersusBattleResultsByTeam) {
  struct Case {
    const char* name;
    int team, a, b;
    unsigned char record_void;
    int restarts;
    bool lan;
    const char* result;
    const char* comeback;
    const char* rank;  // nullptr: no history put
  };
  const Case cases[] = {
      {"team 1 won 5 to 3", 1, 3, 5, 0, 0, false, "3", "1", "2"},
      {"team 2 lost 3 to 5", 2, 3, 5, 0, 0, false, "1", "1", "2"},
      {"draw", 1, 4, 4, 0, 0, false, "2", "1", "2"},
      {"team 2 won", 2, 5, 3, 0, 2, false, "3", "0", "2"},
      {"record void: lost, no comeback, rank 8", 2, 5, 3, 1, 0, false, "1", "0", "8"},
      {"LAN battle: the versus record only", 1, 3, 5, 0, 0, true, "3", "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Global.play_mode = CZEFGlobal::kPlayBattle;
    g_Global.battle_type = 0;
    g_Global.battle_team = c.team;
    g_Global.team_score_a = c.a;
    g_Global.team_score_b = c.b;
    g_Global.record_void = c.record_void;
    g_Global.battle_restart_count = c.restarts;
    g_Global.lan_battle = c.lan ? 1 : 0;
    g_Global.battle_rank = 1;
    g_Global.battle_point = 30;
    g_Global.battle_mvp = 1;
    g_Global.matching_id = 4242;
    const auto reqs = Update();
    const char* record = c.lan ? "LobbyRecordBattleVs put" : "LobbyRecordBattle put";
    const auto* battle = Find(reqs, record);
    ASSERT_NE(battle, nullptr);
    EXPECT_EQ(battle->param("battle_result"), c.result);
    EXPECT_EQ(battle->param("comeback_flag"), c.comeback);
    EXPECT_EQ(battle->param("mvp_flag"), "1");
    EXPECT_EQ(battle->param("battle_point"), "30");
    const auto* history = Find(reqs, "LobbyRecordBattleHistory put");
    if (c.rank == nullptr) {
      EXPECT_EQ(history, nullptr);
      EXPECT_EQ(Find(reqs, "LobbyRecordBattle put"), nullptr);
    } else {
      ASSERT_NE(history, nullptr);
      EXPECT_EQ(history->param("rank"), c.rank);
      EXPECT_EQ(history->param("battle_result"), c.result);
      EXPECT_EQ(history->param("matching_id"), "4242");
    }
    EXPECT_EQ(Find(reqs, "LobbyRecordBattleEvent put"), nullptr);  // no event runs
  }
}

TEST_F(PlayResults, AnEventBattleIsStoredForAnEligiblePlayer) {
  svcsim::EventSeed event;
  event.event_id = 9;
  event.name = "CUP";
  event.entry_charajob = "1000000000";  // character 1, job 1
  event.entry_skin = "10";
  ASSERT_TRUE(store_.set_event(event));
  ASSERT_TRUE(Vetra_CheckEvent());
  ASSERT_TRUE(g_Global.event_active);
  ASSERT_EQ(g_Global.event_id, 9);
  ASSERT_TRUE(g_Global.event_eligible[1][1][1]);
  g_Global.play_mode = CZEFGlobal::kPlayBattle;
  g_Global.battle_type = 0;
  g_Global.lan_battle = 0;
  g_Global.record_void = 0;
  g_Global.battle_money = 15;
  auto reqs = Update();
  const auto* put = Find(reqs, "LobbyRecordBattleEvent put");
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->param("event_id"), "9");
  EXPECT_EQ(put->param("money"), "15");

  g_Global.skin_id = 2;  // not allowed in
  reqs = Update();
  EXPECT_EQ(Find(reqs, "LobbyRecordBattleEvent put"), nullptr);
}

// A single battle's score is stored when there is none on that map and
// level, or when it beats the one there.
TEST_F(PlayResults, SingleBattleHighScores) {
  g_Global.play_mode = CZEFGlobal::kPlayBattle;
  g_Global.battle_type = 1;
  g_Global.battle_map_id = 3;
  g_Global.single_battle_level = 1;  // level 2
  struct Step {
    int score;
    int stored;  // the game's high score for the level
    bool put;
  };
  const Step steps[] = {{500, 0, true}, {300, 500, false}, {800, 500, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.score);
    g_Global.single_battle_score = s.score;
    g_Global.single_battle_high_score[1] = s.stored;
    const auto reqs = Update();
    const auto* put = Find(reqs, "LobbyRecordBattleSingle put");
    ASSERT_EQ(put != nullptr, s.put);
    EXPECT_NE(Find(reqs, "LobbyRecordBattleSingle getAll"), nullptr);
    if (put) {
      EXPECT_EQ(put->param("map_id"), "3");
      EXPECT_EQ(put->param("level_id"), "2");
      EXPECT_EQ(put->param("high_score"), std::to_string(s.score));
    }
  }
}

TEST_F(PlayResults, AFailedRequestEndsTheUpdate) {
  g_Global.play_mode = CZEFGlobal::kPlayStory;
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordStory.cgi"));
  ZEFNET_UpdateUser();
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
  // The card's use was already stored.
  EXPECT_EQ(store_.card(kCard)->limit_count, svcsim::kDefaultCardUses - 1);
}

// Missions open group by group (1-3, 4-6, 7-9): the first always, a
// cleared one with everything before it in its group, and the one after a
// cleared one.
TEST_F(PlayResults, MissionsUnlockedFromTheClearedOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> clears;  // mission, sm_flag
    const char* open;                          // missions 1..9
  };
  const Case cases[] = {
      {"nothing cleared", {}, "100100100"},
      {"mission 2 alone", {{2, 0}}, "111100100"},
      {"mission 3 together", {{3, 1}}, "111100100"},
      {"mission 1 and mission 8", {{1, 0}, {8, 1}}, "110100111"},
      {"mission 6 together", {{6, 1}}, "100111100"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char card[17];
    std::snprintf(card, sizeof card, "44100000000002%02d", ++n);
    svcsim::PlayerSeed seed;
    seed.name = "M";
    seed.card_id = card;
    const int player = store_.add_player(seed);
    ASSERT_GT(player, 0);
    for (const auto& clear : c.clears) {
      CLobbyRecordMission put;
      put.Set_player_id(player);
      put.Set_mission_id(clear.first);
      put.Set_high_score(10);
      put.Set_clear_time(100);
      put.Set_defeat_num(0);
      put.Set_death_num(0);
      put.Set_clear_flag(1);
      put.Set_top_flag(0);
      put.Set_sm_flag(clear.second);
      ASSERT_EQ(put.Put(), 1);
    }
    VETRA_USER_DATA out{};
    Vetra_RequestUser(card, &out);
    g_Vetra.WaitUntilIdle();
    ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
    std::string open;
    for (bool u : g_Global.mission_unlock) open += u ? '1' : '0';
    EXPECT_EQ(open, c.open);
  }
}

TEST_F(PlayResults, AnotherPlayersRecords) {
  svcsim::BattleTotals totals;
  totals.battle_point = 777;
  totals.win_num = 7;
  totals.max_winwin_num = 3;
  ASSERT_TRUE(store_.set_battle_totals(player_, totals));

  MEMBER_RECORD_BATTLE battle{};
  battle.custom_skin_id = -9;  // not written by this read
  Vetra_RequestUser_Battle(player_, &battle);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(battle.player_name, "CAROL");
  EXPECT_EQ(battle.class_id, 2);
  EXPECT_EQ(battle.battle_point, 777);
  EXPECT_EQ(battle.win_count, 7);
  EXPECT_EQ(battle.best_win_streak, 3);
  EXPECT_EQ(battle.custom_skin_id, -9);
  EXPECT_EQ(std::strlen(battle.play_date), 19u);

  MEMBER_RECORD_MISSION mission{};
  Vetra_RequestUser_Mission(player_, &mission);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(mission.player_name, "CAROL");
  EXPECT_EQ(mission.emblem_id, g_Global.GetDefaultEmblemID(2));

  // Nobody: the lobby refuses, the read fails.
  Vetra_RequestUser_Battle(999999, &battle);
  g_Vetra.WaitUntilIdle();
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
}

}  // namespace

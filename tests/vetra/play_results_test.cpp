// Storing the results of a play, and reading another player's records,
// through the exports against the simulated lobby with its store.  The
// cabinet attests first (the lobby files records under the store it names),
// so this suite listens on port 80 of its own address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "vetra.h"
#include "vetra/lobby/lobby_player.h"
#include "vetra/lobby/lobby_record.h"

namespace {

// Writes the outcome of a play into g_Global, runs the update, and checks both the requests the
// service recorded and the numbers the stored lobby then holds. For the reads it goes the other
// way: records are put in the store, fetched through the exports, and compared with what the lobby
// request classes answer for the same player. Updates and reads run in the background, so a test
// waits on g_Vetra before it looks at their results. g_Global is shared by all tests and by the
// steps of a loop, so a test sets the fields its result depends on.
constexpr const char* kIp = "127.0.0.14";
constexpr const char* kCard = "4410000000000100";

// One field of the game's state against what the stored lobby answers for
// it.
struct Same {
  std::string name;
  // long long takes the game's narrower integer fields inside braces without a narrowing error, so
  // one list can mix their types.
  long long game;
  long long lobby;
};

void ExpectSame(const std::vector<Same>& fields) {
  // EXPECT rather than ASSERT: one run reports every field that differs, each under its name.
  for (const Same& f : fields) EXPECT_EQ(f.game, f.lobby) << f.name;
}

// The 13 counters of a battle record, in the order of MEMBER_RECORD_BATTLE,
// against the lobby's answer.
template <typename Record>
std::vector<Same> battle_counters(const std::string& what, const Record& r, const CLobbyRecordBattle& l) {
  // Record is a template parameter because the game's own battle and versus records and
  // MEMBER_RECORD_BATTLE are separate objects that share these member names. The label is the
  // lobby's element name, which is not always the game's: winwin_num is compared with win_streak,
  // and max_winwin_num with best_win_streak. A CLobbyRecordBattleVs is passed as l too, through
  // its base.
  return {
      {what + " battle_point", r.battle_point, l.GetInt_battle_point()},
      {what + " damage_point", r.damage_point, l.GetInt_damage_point()},
      {what + " win_num", r.win_count, l.GetInt_win_num()},
      {what + " lose_num", r.lose_count, l.GetInt_lose_num()},
      {what + " draw_num", r.draw_count, l.GetInt_draw_num()},
      {what + " winwin_num", r.win_streak, l.GetInt_winwin_num()},
      {what + " max_winwin_num", r.best_win_streak, l.GetInt_max_winwin_num()},
      {what + " defeat_num", r.defeat_count, l.GetInt_defeat_num()},
      {what + " tag_num", r.tag_count, l.GetInt_tag_num()},
      {what + " mvp_num", r.mvp_count, l.GetInt_mvp_num()},
      {what + " restart_num", r.restart_count, l.GetInt_restart_num()},
      {what + " comeback_num", r.comeback_count, l.GetInt_comeback_num()},
      {what + " monthly", r.monthly, l.GetInt_monthly()},
  };
}

class PlayResults : public vetratest::LobbyTest {
 protected:
  void SetUp() override {
    StartLobby(kIp, 80);
    // Has to be in place before the attestation below, whose answer names the store.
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
    // store_ belongs to the fixture, so each test gets a fresh lobby with this one player. An id
    // of 0 or less means that the player was not added.
    player_ = store_.add_player(seed);
    ASSERT_GT(player_, 0);
    // The game state after the card road.
    std::strcpy(g_Global.card_id, kCard);
    std::strcpy(g_Global.player_name, "CAROL");
    g_Global.player_id = player_;
    g_Global.class_id = 2;
    g_Global.level_id = 3;
    // These repeat the seed above, so that the game and the lobby describe the same player. The
    // event tests build on them: character 1, job 1 and skin 1 are what event_eligible[1][1][1]
    // stands for.
    g_Global.character_id = g_Global.job_id = g_Global.skin_id = 1;
    service().clear_requests();
  }

  // Runs the update after a play and returns the requests it made.
  std::vector<svcsim::RecordedRequest> Update(void (*start)() = ZEFNET_UpdateUser) {
    // Drops what earlier steps sent, so the list returned holds this update's requests only.
    service().clear_requests();
    start();
    // Looked at before the wait: the start function only begins the update, and the state must
    // already say so when it returns.
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_UPDATING);
    g_Vetra.WaitUntilIdle();
    // gtest's ASSERT macros need a function that returns void. With EXPECT a failed update is
    // reported and the caller still gets the requests made so far.
    EXPECT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED) << "error " << Vetra_GetError();
    return service().take_requests();
  }

  // Reduces the requests to program and cmd, such as "LobbyCard put", so that a test can compare
  // their number and order in one go and leave the parameters to Find.
  static std::vector<std::string> Calls(const std::vector<svcsim::RecordedRequest>& reqs) {
    std::vector<std::string> calls;
    for (const auto& r : reqs) calls.push_back(vetratest::call_name(r));
    return calls;
  }

  int player_ = 0;
};

TEST_F(PlayResults, AStoryPlayInHundredthsAndTheCardUse) {
  g_Global.play_mode = CZEFGlobal::kPlayStory;
  // Counts from 0, while the lobby's story_id counts from 1: index 2 is sent as chapter 3 and
  // comes back in story_records[2].
  g_Global.story_chapter_index = 2;
  g_Global.stage_clear = true;
  // Seconds, sent as whole hundredths with the rest cut off: 12.345 becomes 1234 and 9.999 becomes
  // 999, not 1000. The last two stages have no time and are sent as 0.
  const float times[5] = {12.345f, 10.0f, 9.999f, 0.0f, 0.0f};
  const int scores[5] = {100, 200, 300, 0, 0};
  std::copy(std::begin(times), std::end(times), g_Global.story_stage_time);
  std::copy(std::begin(scores), std::end(scores), g_Global.story_stage_score);
  g_Global.story_high_score = 600;
  g_Global.story_continue_count = 1;
  g_Global.story_money = 40;

  // A continued play spares the card's use; the next one counts it.
  auto reqs = Update(ZEFNET_UpdateUser_NoDec);
  // The order is part of the check: the card first, then the record of the mode played, then the
  // character.
  EXPECT_EQ(Calls(reqs), (std::vector<std::string>{"LobbyCard put", "LobbyRecordStory put", "LobbyChara put"}));
  EXPECT_EQ(Find(reqs, "LobbyCard put")->param("continue_flag"), "1");
  const auto* story = Find(reqs, "LobbyRecordStory put");
  const char* expected_times[] = {"1234", "1000", "999", "0", "0"};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(story->param("time" + std::to_string(s + 1)), expected_times[s]) << "stage " << s + 1;
    EXPECT_EQ(story->param("score" + std::to_string(s + 1)), std::to_string(scores[s]));
  }
  // The sum of the hundredths already cut, 1234 + 1000 + 999 = 3233. Adding the seconds first
  // would give 32.344 and so 3234, one more than the stages show.
  EXPECT_EQ(story->param("clear_time"), "3233");
  EXPECT_EQ(story->param("story_id"), "3");
  EXPECT_EQ(story->param("continue"), "1");
  const auto* chara = Find(reqs, "LobbyChara put");
  EXPECT_EQ(chara->param("story_id"), "3");
  EXPECT_EQ(chara->param("clear_flag"), "1");
  EXPECT_EQ(chara->param("play_flag"), "1");
  EXPECT_EQ(chara->param("money"), "40");
  EXPECT_EQ(store_.card(kCard)->limit_count, svcsim::kDefaultCardUses);

  // Sends the same play once more from the unchanged game state; only the start function differs.
  // continue_flag is now 0, and the card's remaining uses go down by one.
  reqs = Update(ZEFNET_UpdateUser);
  EXPECT_EQ(Find(reqs, "LobbyCard put")->param("continue_flag"), "0");
  EXPECT_EQ(store_.card(kCard)->limit_count, svcsim::kDefaultCardUses - 1);

  // The stored chapter comes back with the next read.
  VETRA_USER_DATA out{};
  // The call returns before the read is done, so out has to stay alive until the wait below is
  // over.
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
  // Both numbers count from 0 and a group has three missions, so the lobby's id is 1 * 3 + 2 + 1 =
  // 6.
  g_Global.mission_group = 1;
  g_Global.mission_index = 2;  // mission 6
  g_Global.mission_clear_time = 65.432f;
  g_Global.mission_high_score = 900;
  g_Global.mission_defeat_count = 4;
  g_Global.mission_death_count = 1;
  g_Global.mission_top = 1;
  // Sent as sm_flag, which is 1 for a play together and 0 for one alone.
  g_Global.mission_multi = 1;
  g_Global.mission_money = 25;
  // One field for both modes: it becomes clear_flag in the mission put here and in the character
  // put of the story test.
  g_Global.stage_clear = true;
  const auto reqs = Update();
  EXPECT_EQ(Calls(reqs), (std::vector<std::string>{"LobbyCard put", "LobbyRecordMission put", "LobbyChara put"}));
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
    // Comparing the whole list shows that neither a story nor a mission record is put, while the
    // card and the character still are.
    EXPECT_EQ(Calls(Update()), (std::vector<std::string>{"LobbyCard put", "LobbyChara put"}));
  }
}

TEST_F(PlayResults, VersusBattleResultsByTeam) {
  struct Case {
    const char* name;
    // Team 1 wins when b is the higher score and team 2 when a is: with 3 and 5 team 1 has won and
    // team 2 has lost.
    int team, a, b;
    // When set, it overrides the score. Team 2 is ahead 5 to 3 in that case, yet the result is
    // sent as a loss and the comeback flag as 0, although there were no restarts.
    unsigned char record_void;
    int restarts;
    bool lan;
    // battle_result is 3 for a win, 2 for a draw and 1 for a loss. The comeback flag does not
    // follow it: a lost battle without restarts still sends 1, and a won one with two restarts
    // sends 0.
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
  // All the fields that the expected values depend on are set again in each pass, so no case leans
  // on what the one before it left.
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
    // Counts from 0 and is sent one higher, as 2. A void record sends rank 8 whatever stands here.
    g_Global.battle_rank = 1;
    g_Global.battle_point = 30;
    g_Global.battle_mvp = 1;
    g_Global.matching_id = 4242;
    const auto reqs = Update();
    // A LAN battle goes to a program of its own. Find compares the whole name, so a put to
    // LobbyRecordBattleVs is not taken for one to LobbyRecordBattle.
    const char* record = c.lan ? "LobbyRecordBattleVs put" : "LobbyRecordBattle put";
    const auto* battle = Find(reqs, record);
    // Stops the test here if there was no such request, because the lines below dereference the
    // pointer.
    ASSERT_NE(battle, nullptr);
    EXPECT_EQ(battle->param("battle_result"), c.result);
    EXPECT_EQ(battle->param("comeback_flag"), c.comeback);
    EXPECT_EQ(battle->param("mvp_flag"), "1");
    // The points and the mvp flag are sent unchanged in all six cases, the void one and the LAN
    // one included.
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
  // One digit for each pair of character and job, five jobs to a character. The pair's place is
  // (character - 1) * 5 + job, so character 1 with job 1 is the first digit.
  event.entry_charajob = "1000000000";  // character 1, job 1
  event.entry_skin = "10";
  ASSERT_TRUE(store_.set_event(event));
  // Brings the event from the lobby into the game state, so it has to follow set_event. Its
  // results are ready on return; there is no wait as there is after a read or an update.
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

  // The only change since the update above. entry_skin "10" admits skin 1 but not skin 2, so the
  // event put has to disappear while the event itself still runs.
  g_Global.skin_id = 2;  // not allowed in
  reqs = Update();
  EXPECT_EQ(Find(reqs, "LobbyRecordBattleEvent put"), nullptr);
}

// A single battle's score is stored when there is none on that map and
// level, or when it beats the one there.
TEST_F(PlayResults, SingleBattleHighScores) {
  g_Global.play_mode = CZEFGlobal::kPlayBattle;
  // 1 is the single battle; the versus tests set 0.
  g_Global.battle_type = 1;
  g_Global.battle_map_id = 3;
  struct LevelStep {
    int level;  // 0-based
    int score;
    int stored;  // the game's high score for the level
    bool put;
  };
  const LevelStep steps[] = {
      {1, 500, 0, true},
      {1, 300, 500, false},
      {1, 800, 500, true},
      // No record on this level yet: stored, though the game's number for
      // it is higher.
      {2, 300, 500, true},
  };
  // The steps build on each other through the store. The first finds no record and puts 500; 300
  // does not beat it; 800 does. The last moves to another level, where the lobby has nothing, and
  // is put although 300 is below the 500 in the game state. Changing the order changes what is
  // expected.
  for (const LevelStep& s : steps) {
    SCOPED_TRACE(std::to_string(s.level) + "/" + std::to_string(s.score));
    g_Global.single_battle_level = s.level;
    // Written before each step, because the update reads it as the score to beat.
    g_Global.single_battle_high_score[s.level] = s.stored;
    g_Global.single_battle_score = s.score;
    const auto reqs = Update();
    const auto* put = Find(reqs, "LobbyRecordBattleSingle put");
    ASSERT_EQ(put != nullptr, s.put);
    // The lobby's records are fetched in every step, including the one that puts nothing: whether
    // a record exists is the lobby's to say, not the game state's.
    EXPECT_NE(Find(reqs, "LobbyRecordBattleSingle getAll"), nullptr);
    if (put) {
      EXPECT_EQ(put->param("map_id"), "3");
      // The game counts levels from 0 and the lobby from 1, so level 1 is sent as 2.
      EXPECT_EQ(put->param("level_id"), std::to_string(s.level + 1));
      EXPECT_EQ(put->param("high_score"), std::to_string(s.score));
    }
  }
}

// A versus battle's results on the stored lobby: what each record gained
// is the game's own number for that field (and the character's money is
// the battle money, whatever the other modes left in the game state).
TEST_F(PlayResults, AVersusBattleIsStoredFieldByField) {
  svcsim::EventSeed event;
  event.event_id = 21;
  event.entry_charajob = "1000000000";  // CAROL: character 1, job 1
  event.entry_skin = "10";
  ASSERT_TRUE(store_.set_event(event));
  ASSERT_TRUE(Vetra_CheckEvent());
  ASSERT_TRUE(g_Global.event_eligible[1][1][1]);
  g_Global.play_mode = CZEFGlobal::kPlayBattle;
  g_Global.battle_type = 0;
  g_Global.lan_battle = 0;
  g_Global.record_void = 0;
  // Team 2 with 5 to 3 is a win, as in the cases of the test above.
  g_Global.battle_team = 2;
  g_Global.team_score_a = 5;
  g_Global.team_score_b = 3;
  g_Global.battle_defeat_count = 4;
  g_Global.battle_tag_count = 6;
  g_Global.battle_restart_count = 0;
  g_Global.battle_damage_point = 700;
  g_Global.battle_point = 30;
  g_Global.battle_mvp = 1;
  g_Global.battle_money = 15;
  // The three money fields hold different amounts, 15, 99 and 77, so a character credited from the
  // wrong mode shows up as a wrong number.
  g_Global.mission_money = 99;
  g_Global.story_money = 77;
  g_Global.battle_rank = 2;

  // A snapshot of the lobby's numbers, taken once before and once after the battle.
  struct Stored {
    int battle_point, damage_point, defeat_num, tag_num;
    int history_damage, history_defeat, history_tag, history_count;
    int event_point, event_defeat, event_tag, event_sg;
    int money;
  };
  // Reads with new request objects on each call, so nothing carries over from the first snapshot
  // to the second. All four reads must give 1 even before the battle has been put. EXPECT is
  // needed because the lambda returns a value.
  auto stored = [&] {
    CLobbyRecordBattle battle;
    CLobbyRecordBattleHistory history;
    CLobbyRecordBattleEvent ev;
    CLobbyChara chara;
    EXPECT_EQ(battle.Get(player_), 1);
    EXPECT_EQ(history.GetSum(player_), 1);
    EXPECT_EQ(ev.Get(player_, event.event_id), 1);
    EXPECT_EQ(chara.Get(player_), 1);
    return Stored{battle.GetInt_battle_point(),
                  battle.GetInt_damage_point(),
                  battle.GetInt_defeat_num(),
                  battle.GetInt_tag_num(),
                  history.GetInt_sum_damage_point(),
                  history.GetInt_sum_defeat_num(),
                  history.GetInt_sum_tag_num(),
                  history.GetInt_history_num(),
                  ev.GetInt_battle_point(),
                  ev.GetInt_defeat_num(),
                  ev.GetInt_tag_num(),
                  ev.GetInt_sg(),
                  chara.GetInt_prize_money()};
  };
  const Stored before = stored();
  Update();
  const Stored after = stored();
  // Here the first number is what the lobby gained and the second is the game's. Comparing
  // differences keeps the check independent of what the player had before. The 15 of battle money
  // has to arrive twice, in the event record and in the character's money.
  ExpectSame({
      {"battle record battle_point", after.battle_point - before.battle_point, g_Global.battle_point},
      {"battle record damage_point", after.damage_point - before.damage_point, g_Global.battle_damage_point},
      {"battle record defeat_num", after.defeat_num - before.defeat_num, g_Global.battle_defeat_count},
      {"battle record tag_num", after.tag_num - before.tag_num, g_Global.battle_tag_count},
      {"history damage_point", after.history_damage - before.history_damage, g_Global.battle_damage_point},
      {"history defeat_num", after.history_defeat - before.history_defeat, g_Global.battle_defeat_count},
      {"history tag_num", after.history_tag - before.history_tag, g_Global.battle_tag_count},
      {"history entries", after.history_count - before.history_count, 1},
      {"event battle_point", after.event_point - before.event_point, g_Global.battle_point},
      {"event defeat_num", after.event_defeat - before.event_defeat, g_Global.battle_defeat_count},
      {"event tag_num", after.event_tag - before.event_tag, g_Global.battle_tag_count},
      {"event sg", after.event_sg - before.event_sg, g_Global.battle_money},
      {"character money", after.money - before.money, g_Global.battle_money},
  });
}

// The read of the player's data, and the reads of another player's
// records, compared field by field with what the stored lobby answers for
// the same player.  The player has a record of every kind, with numbers
// that differ from field to field (and from one record to the next).
TEST_F(PlayResults, ThePlayersDataAndAnotherPlayersRecordsFieldByField) {
  constexpr const char* kDaveCard = "4420000000000111";
  svcsim::PlayerSeed seed;
  seed.name = "DAVE";
  seed.character_id = 2;
  seed.job_id = 4;
  seed.skin_id = 2;
  seed.class_id = 3;
  seed.level_id = 12;
  seed.custom_skin_id = 6;
  seed.custom_emblem_id = 41;
  seed.card_id = kDaveCard;
  const int dave = store_.add_player(seed);
  ASSERT_GT(dave, 0);
  ASSERT_TRUE(store_.set_battle_totals(dave, {900, 800, 21, 11, 3, 2, 7, 40, 33, 5, 9, 4, 120, ""}));
  // No number occurs twice within a set, and no position holds the same number in both. Two
  // swapped fields, or the battle record read in place of the versus one, would therefore show.
  ASSERT_TRUE(store_.set_battle_totals(dave, {450, 380, 12, 6, 1, 4, 5, 19, 17, 3, 2, 8, 60, ""}, true));
  svcsim::CharacterLoadout loadout;
  loadout.flag_slot = 6;
  // A 0 is an empty slot. With six slots in use, the equipped weapons are those of slots 1, 3, 5
  // and 6, and they check both rules: 0 is skipped, and so are 17 and 18.
  const int weapons[8] = {11, 0, 13, 0, 15, 16, 17, 18};  // 7 and 8 beyond the slot count
  for (int k = 0; k < 8; ++k) {
    loadout.weapon_id[k] = weapons[k];
    loadout.color_id[k] = k + 1;
  }
  for (int i = 1; i <= 24; ++i) loadout.messages.push_back("MESSAGE-" + std::to_string(i));
  loadout.messages[23] = std::string(70, 'M');  // cut to 63
  ASSERT_TRUE(store_.set_character_loadout(dave, loadout));
  svcsim::EventSeed event;
  event.event_id = 31;
  // The ninth digit is set: (2 - 1) * 5 + 4 = 9 for character 2 with job 4.
  event.entry_charajob = "0000000010";  // character 2, job 4
  event.entry_skin = "01";              // skin 2
  ASSERT_TRUE(store_.set_event(event));
  // Records put as the cabinet puts them.
  const int map = 1;  // a fresh lobby's scheduled map
  for (int level = 1; level <= 3; ++level) {
    CLobbyRecordBattleSingle single;
    single.Set_player_id(dave);
    single.Set_map_id(map);
    single.Set_level_id(level);
    single.Set_high_score(100 * level + level);
    ASSERT_EQ(single.Put(), 1);
  }
  // The defeats add up to 14 and the restarts to 4. The last row alone has 7 and 3, so a read that
  // took one entry instead of the sums would differ from the lobby's answer.
  const int histories[][3] = {{2, 1, 3}, {5, 0, 1}, {7, 3, 3}};  // defeat, restart, result
  for (const auto& h : histories) {
    CLobbyRecordBattleHistory history;
    history.Set_player_id(dave);
    history.Set_defeat_num(h[0]);
    history.Set_restart_num(h[1]);
    history.Set_damage_point(50);
    history.Set_tag_num(1);
    history.Set_battle_result(h[2]);
    history.Set_matching_id(1);
    history.Set_rank(1);
    ASSERT_EQ(history.Put(), 1);
  }
  // Column by column the two rows add up to 80, 9, 5, 2, 1 and 30, six different numbers, so event
  // fields taken for one another do not go unnoticed.
  const int event_puts[][6] = {{70, 3, 4, 1, 0, 25}, {10, 6, 1, 1, 1, 5}};  // point, defeat, tag, mvp, comeback, money
  for (const auto& e : event_puts) {
    CLobbyRecordBattleEvent put;
    put.Set_player_id(dave);
    put.Set_event_id(event.event_id);
    put.Set_battle_point(e[0]);
    put.Set_defeat_num(e[1]);
    put.Set_tag_num(e[2]);
    put.Set_mvp_flag(e[3]);
    put.Set_comeback_flag(e[4]);
    put.Set_sg(e[5]);
    ASSERT_EQ(put.Put(), 1);
  }
  for (int m = 1; m <= 9; ++m) {
    // Alone once (cleared, on top), together m times (not cleared).
    for (int play = 0; play <= m; ++play) {
      CLobbyRecordMission put;
      put.Set_player_id(dave);
      put.Set_mission_id(m);
      // Score and time both grow with each play, so the highest score belongs to the last play and
      // the shortest time to the first. For mission 3 the scores run from 3000 to 3003 and the
      // times from 1800 to 1803.
      put.Set_high_score(1000 * m + play);
      put.Set_clear_time(600 * m + play);
      put.Set_defeat_num(m + play);
      put.Set_death_num(play);
      put.Set_clear_flag(play == 0 ? 1 : 0);
      put.Set_top_flag(play == 0 ? 1 : 0);
      put.Set_sm_flag(play == 0 ? 0 : 1);
      ASSERT_EQ(put.Put(), 1);
    }
  }
  // Only chapters 1 to 3 get a record; the comparison further down runs to 10 and so covers
  // chapters without one.
  for (int chapter = 1; chapter <= 3; ++chapter) {
    CLobbyRecordStory put;
    put.Set_story_id(chapter);
    put.Set_player_id(dave);
    put.Set_high_score(5000 + chapter);
    put.Set_continue_num(chapter);
    // clear_time is sent as the sum of the stage times, as an update does it. Chapter 1 has 2000,
    // 2010, 2020, 2030 and 2040, together 10100.
    int total = 0;
    for (int st = 0; st < CLobbyRecordStory::kStages; ++st) {
      put.SetScore(st, 100 * chapter + st);
      put.SetTime(st, 2000 * chapter + 10 * st);
      total += 2000 * chapter + 10 * st;
    }
    put.Set_clear_time(total);
    ASSERT_EQ(put.Put(), 1);
  }

  // The read, into the game state.
  VETRA_USER_DATA out{};
  // g_Global outlives the tests. Emptied here, the event record can only match the lobby through
  // this read, not through numbers left by an earlier one.
  std::memset(&g_Global.event_record, 0, sizeof g_Global.event_record);
  Vetra_RequestUser(kDaveCard, &out);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED) << Vetra_GetError();

  CLobbyChara chara;
  // The yardstick for the whole test: the same player read directly through the request classes,
  // beside the game state that the export has filled.
  ASSERT_EQ(chara.Get(dave), 1);
  EXPECT_STREQ(out.player_name, "DAVE");
  ExpectSame({
      {"player id", g_Global.player_id, dave},
      {"character", out.character_id, chara.GetInt_character_id()},
      {"job", out.job_id, chara.GetInt_job_id()},
      {"skin", out.skin_id, chara.GetInt_skin_id()},
      {"class", out.class_id, chara.GetInt_class_id()},
      {"level", out.level_id, chara.GetInt_level_id()},
      {"custom skin", g_Global.custom_skin_id, chara.GetInt_custom_skin_id()},
      {"emblem", g_Global.emblem_id, chara.GetInt_custom_emblem_id()},
      {"slot count", g_Global.slot_count, chara.GetInt_flag_slot()},
  });
  // Works out from the lobby's answer which slots should count as equipped. The game keeps all
  // eight slots as they are in slot_weapon_id, and beside them a list without gaps: for this
  // loadout weapons 11, 13, 15 and 16 with colors 1, 3, 5 and 6.
  std::vector<int> equipped;
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(g_Global.slot_weapon_id[k - 1], chara.GetWeaponId(k));
    EXPECT_EQ(g_Global.slot_color_id[k - 1], chara.GetColorId(k));
    if (k <= chara.GetInt_flag_slot() && chara.GetWeaponId(k) != 0) equipped.push_back(k);
  }
  // Must hold before the loop below, which uses the expected list to index the game's arrays.
  ASSERT_EQ(g_Global.equipped_count, static_cast<int>(equipped.size()));
  for (size_t i = 0; i < equipped.size(); ++i) {
    EXPECT_EQ(g_Global.equipped_weapon_id[i], chara.GetWeaponId(equipped[i])) << i;
    EXPECT_EQ(g_Global.equipped_color_id[i], chara.GetColorId(equipped[i])) << i;
  }
  for (int i = 0; i < CLobbyChara::kMessages; ++i) {
    EXPECT_EQ(std::string(g_Global.messages[i]), std::string(chara.GetMessage(i)).substr(0, 63)) << "message " << i + 1;
  }

  CLobbyRecordBattle battle;
  CLobbyRecordBattleVs versus;
  ASSERT_EQ(battle.Get(dave), 1);
  // A second object of a derived class; battle_counters reads it through the same getters, so both
  // records are held to the same 13 fields.
  ASSERT_EQ(versus.Get(dave), 1);
  ExpectSame(battle_counters("battle", g_Global.battle_record, battle));
  ExpectSame(battle_counters("versus", g_Global.versus_record, versus));
  EXPECT_STREQ(g_Global.versus_record.play_date, versus.Get_play_date());

  CLobbyRecordBattleSingle single;
  ASSERT_EQ(single.GetAll(dave, map), 1);
  for (int level = 1; level <= 3; ++level) {
    // GetAll fetched all the levels in one answer; Select decides which of them the getters read.
    // The object stays on level 3 after the loop, and the date check that follows relies on it.
    single.Select(map, level);
    EXPECT_EQ(g_Global.single_battle_high_score[level - 1], single.GetInt_high_score()) << "level " << level;
  }
  EXPECT_STREQ(g_Global.single_battle_play_date, single.Get_play_date());  // level 3's

  CLobbyRecordBattleHistory history;
  ASSERT_EQ(history.GetSum(dave), 1);
  CLobbyRecordBattleEvent ev;
  ASSERT_EQ(ev.Get(dave, event.event_id), 1);
  ExpectSame({
      {"history count", g_Global.history_count, history.GetInt_history_num()},
      {"history win sum", g_Global.history_win_sum, history.GetInt_sum_win_num()},
      {"history defeat sum", g_Global.history_defeat_sum, history.GetInt_sum_defeat_num()},
      {"history restart sum", g_Global.history_restart_sum, history.GetInt_sum_restart_num()},
      {"event battle_point", g_Global.event_record.battle_point, ev.GetInt_battle_point()},
      {"event defeat_num", g_Global.event_record.defeat_count, ev.GetInt_defeat_num()},
      {"event tag_num", g_Global.event_record.tag_count, ev.GetInt_tag_num()},
      {"event mvp_num", g_Global.event_record.mvp_count, ev.GetInt_mvp_num()},
      {"event comeback_num", g_Global.event_record.comeback_count, ev.GetInt_comeback_num()},
      {"event sg", g_Global.event_record.sg, ev.GetInt_sg()},
  });
  EXPECT_STREQ(g_Global.history_play_date, history.Get_play_date());

  CLobbyRecordMission mission;
  ASSERT_EQ(mission.GetAll(dave), 1);
  for (int m = 1; m <= 9; ++m) {
    // Mission ids count from 1 and the game's array from 0, hence m - 1 below.
    mission.Select(m);
    const ZEF_MISSION_RECORD& r = g_Global.mission_records[m - 1];
    const std::string n = "mission " + std::to_string(m) + " ";
    ExpectSame({
        {n + "high_score", r.high_score, mission.GetInt_high_score()},
        {n + "clear_time", r.clear_time, mission.GetInt_clear_time()},
        {n + "clear_numS", r.clear_count_single, mission.GetInt_clear_numS()},
        {n + "play_numS", r.play_count_single, mission.GetInt_play_numS()},
        {n + "defeat_num", r.defeat_count, mission.GetInt_defeat_num()},
        {n + "death_num", r.death_count, mission.GetInt_death_num()},
        {n + "clear_numM", r.clear_count_multi, mission.GetInt_clear_numM()},
        {n + "play_numM", r.play_count_multi, mission.GetInt_play_numM()},
        {n + "top_num", r.top_count, mission.GetInt_top_num()},
    });
    EXPECT_STREQ(r.play_date, mission.Get_play_date()) << n;
  }

  CLobbyRecordStory story;
  ASSERT_EQ(story.GetAll(dave), 1);
  for (int c = 1; c <= 10; ++c) {
    // For chapters 4 to 10 nothing was put. Whatever the request class answers for them, the game
    // state has to hold the same.
    story.Select(c);
    const ZEF_STORY_RECORD& r = g_Global.story_records[c - 1];
    const std::string n = "chapter " + std::to_string(c) + " ";
    std::vector<Same> fields = {
        {n + "high_score", r.high_score, story.GetInt_high_score()},
        {n + "clear_time", r.clear_time, story.GetInt_clear_time()},
        {n + "continue", r.continue_count, story.GetInt_continue_num()},
    };
    for (int st = 0; st < CLobbyRecordStory::kStages; ++st) {
      fields.push_back({n + "time" + std::to_string(st + 1), r.time[st], story.GetTime(st)});
      fields.push_back({n + "score" + std::to_string(st + 1), r.score[st], story.GetScore(st)});
    }
    ExpectSame(fields);
    // The flag comes with the character's data, not with the story record, so it is compared with
    // chara.
    EXPECT_EQ(g_Global.story_flags[c - 1], chara.GetStory(c)) << n;
  }

  // Another player's records (the same player, read as another's).
  MEMBER_RECORD_MISSION member{};
  Vetra_RequestUser_Mission(dave, &member);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  EXPECT_STREQ(member.player_name, "DAVE");
  ExpectSame({
      {"member custom skin", member.custom_skin_id, chara.GetInt_custom_skin_id()},
      {"member emblem", member.emblem_id, chara.GetInt_custom_emblem_id()},
      {"member class", member.class_id, chara.GetInt_class_id()},
      {"member level", member.level_id, chara.GetInt_level_id()},
  });
  for (int m = 1; m <= 9; ++m) {
    // Uses the answer fetched above once more. No mission has been put since, so it still stands
    // for what the lobby holds.
    mission.Select(m);
    const std::string n = "member mission " + std::to_string(m) + " ";
    ExpectSame({
        {n + "clear_numS", member.clear_count_single[m - 1], mission.GetInt_clear_numS()},
        {n + "clear_numM", member.clear_count_multi[m - 1], mission.GetInt_clear_numM()},
        {n + "play_numM", member.play_count_multi[m - 1], mission.GetInt_play_numM()},
        {n + "top_num", member.top_count[m - 1], mission.GetInt_top_num()},
    });
  }
  MEMBER_RECORD_BATTLE member_battle{};
  Vetra_RequestUser_Battle(dave, &member_battle);
  g_Vetra.WaitUntilIdle();
  ASSERT_EQ(Vetra_GetState(), VETRA_STATE_SUCCEEDED);
  // battle was read before this request and nothing has been stored in between, so it serves here
  // as well.
  ExpectSame(battle_counters("member battle", member_battle, battle));
  EXPECT_STREQ(member_battle.play_date, battle.Get_play_date());
}

TEST_F(PlayResults, AFailedRequestEndsTheUpdate) {
  g_Global.play_mode = CZEFGlobal::kPlayStory;
  // Only the story record's program fails. The card's request, which comes before it, still goes
  // through.
  service().inject(svcsim::Fault::status(500).for_path("/zeflobby/LobbyRecordStory.cgi"));
  // Called directly, because Update() expects the run to succeed.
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
    const char* open;                         // missions 1..9
  };
  // Missions 1 and 8 show the three rules together. In the first group mission 1 opens itself and
  // 2, but not 3: 110. The second group has only its first: 100. In the third, 8 opens 7 before it
  // and 9 after it: 111. A clear alone and a clear together, sm_flag 0 and 1, count alike.
  const Case cases[] = {
      {"nothing cleared", {}, "100100100"},          {"mission 2 alone", {{2, 0}}, "111100100"},
      {"mission 3 together", {{3, 1}}, "111100100"}, {"mission 1 and mission 8", {{1, 0}, {8, 1}}, "110100111"},
      {"mission 6 together", {{6, 1}}, "100111100"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fourteen fixed digits, two for the case and the terminator make 17. A card and a player of
    // its own for each case keep the clears of one case out of the next.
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
    // Comparing the string also fixes the number of missions: mission_unlock has to hold exactly
    // nine flags, in the order of the ids.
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
  // CAROL's seed names no emblem, unlike DAVE's, so the read fills in the default one for her
  // class, 2.
  EXPECT_EQ(mission.emblem_id, g_Global.GetDefaultEmblemID(2));

  // Nobody: the lobby refuses, the read fails.
  Vetra_RequestUser_Battle(999999, &battle);
  g_Vetra.WaitUntilIdle();
  // A refusal by the lobby ends just like the HTTP 500 in the failed update: state and error are
  // the same, and the caller cannot tell the two apart.
  EXPECT_EQ(Vetra_GetState(), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
}

}  // namespace

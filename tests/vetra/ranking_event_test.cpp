// Rankings into the game's tables, the current event with its eligibility
// and cached picture, and the battle map schedule, against the simulated
// lobby with its store.  The event picture is fetched from port 80 (a port
// in a picture's URL is not used), so this suite has that port of its own
// address and runs alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lobby_fixture.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "vetra.h"
#include "vetra/core/events.h"
#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_ranking.h"
#include "vetra/lobby/lobby_record.h"

namespace {

// The event picture's URL is built from this same address, so the lobby and the picture host are
// one server and its request list shows both kinds of traffic.
constexpr const char* kIp = "127.0.0.15";

// gtest builds a new fixture for each test, so each starts with a lobby of its own. A test seeds
// store_, runs the Vetra calls, reads the results from g_Global, and uses service() to inspect
// requests, inject faults or stop the server.
class Attract : public vetratest::LobbyTest {
 protected:
  void SetUp() override { StartLobby(kIp, 80); }

  // Runs one ranking command to its end.
  static int Fetch(bool (*start)()) {
    // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function. The
    // tables may be read only after the wait, when the state is the command's final one.
    EXPECT_TRUE(start());
    g_Vetra.WaitUntilIdle();
    return Vetra_GetState();
  }
};

TEST_F(Attract, ABattleRankingOfTwelveFillsTwelveRows) {
  // Players are added from worst to best, so the table is right only if it is ordered by points:
  // P12 with 1200 points must come first and P01 with 100 last.
  for (int i = 1; i <= 12; ++i) {
    svcsim::PlayerSeed seed;
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", i);
    seed.name = name;
    seed.class_id = i == 12 ? 9 : 0;  // the best is "Master-SS"; the rest have no class name
    seed.job_id = 3;
    seed.level_id = 20 + i;
    // 0 means no custom emblem, so P12 must show the default emblem of its class while P11 shows
    // 500 + 11 = 511.
    seed.custom_emblem_id = i == 12 ? 0 : 500 + i;
    const int player = store_.add_player(seed);
    ASSERT_GT(player, 0);
    svcsim::BattleTotals totals;
    totals.battle_point = 100 * i;
    totals.win_num = i;
    ASSERT_TRUE(store_.set_battle_totals(player, totals));
  }
  // Left-overs of an earlier fill must go.
  std::strcpy(g_Global.ranking_battle.rows[20].common.player_name, "OLD");
  // Index 20 lies past the twelve filled rows, so the loop over rows 12 to 29 below sees whether
  // name and points were wiped.
  g_Global.ranking_battle.rows[20].battle_point = 5;

  ASSERT_EQ(Fetch(Vetra_GetRankingBattle), VETRA_STATE_SUCCEEDED);
  const auto& table = g_Global.ranking_battle;
  // 19 characters is the length of a time written like 2001-01-01 00:00:00.
  EXPECT_EQ(std::strlen(table.update_time), 19u);
  const auto& top = table.rows[0];
  EXPECT_STREQ(top.common.player_name, "P12");
  EXPECT_EQ(top.battle_point, 1200);
  EXPECT_EQ(top.win_num, 12);
  EXPECT_EQ(top.common.class_id, 9);
  EXPECT_EQ(top.common.job_id, 3);
  EXPECT_EQ(top.common.level, 32);
  EXPECT_EQ(top.common.emblem_id, g_Global.GetDefaultEmblemID(9));
  const auto& second = table.rows[1];
  EXPECT_STREQ(second.common.player_name, "P11");
  EXPECT_EQ(second.common.class_id, 0);  // no class name: 0
  EXPECT_EQ(second.common.emblem_id, 511);
  EXPECT_STREQ(table.rows[11].common.player_name, "P01");
  // Unfilled rows are not plain zeros: their emblem is the default one for class 0. The trace
  // shows r + 1, the rank counted from 1.
  for (int r = 12; r < 30; ++r) {
    SCOPED_TRACE(r + 1);
    const auto& row = table.rows[r];
    EXPECT_EQ(row.common.player_name[0], '\0');
    EXPECT_EQ(row.common.store_name[0], '\0');
    EXPECT_EQ(row.battle_point, 0);
    EXPECT_EQ(row.common.class_id, 0);
    EXPECT_EQ(row.common.emblem_id, g_Global.GetDefaultEmblemID(0));
  }

  // The lobby down: the table stays as it was.
  service().stop();
  // Starting the command still succeeds with the lobby down, as Fetch checks. The failure appears
  // only in the state after the wait, with the cause in Vetra_GetError.
  ASSERT_EQ(Fetch(Vetra_GetRankingBattle), VETRA_STATE_FAILED);
  EXPECT_EQ(Vetra_GetError(), VETRA_ERROR_COMMUNICATION);
  // table is a reference to the global, so this reads the live rows after the failed fetch and not
  // a copy taken earlier.
  EXPECT_STREQ(table.rows[0].common.player_name, "P12");
}

// The common part of a ranking row against the lobby's row: texts and
// numbers as answered, and the ids the rows carry as names (job, class)
// against the player's own ids in the store.
template <typename Row>
void ExpectCommonPart(const Row& row, const CLobbyRankingDemo& lobby,
                      const std::map<std::string, svcsim::PlayerSeed>& seeds) {
  // The name is the key back to the seeded player. An empty row finds no seed, so job and class 0
  // with the default emblem of class 0 are expected, and the same checks serve filled and empty
  // rows.
  const std::string name = lobby.Get_player_name();
  SCOPED_TRACE(name.empty() ? std::string("(no row)") : name);
  const auto seed = seeds.find(name);
  const int job = seed != seeds.end() ? seed->second.job_id : 0;
  const int cls = seed != seeds.end() ? seed->second.class_id : 0;
  // A custom emblem wins over the class default. In the field by field test player 1 has emblem
  // 201, while player 3 has 0 and must show the default of class 3.
  const int emblem = seed != seeds.end() && seed->second.custom_emblem_id != 0 ? seed->second.custom_emblem_id
                                                                               : g_Global.GetDefaultEmblemID(cls);
  EXPECT_EQ(std::string(row.player_name), name);
  EXPECT_EQ(std::string(row.prefecture), std::string(lobby.Get_prefecture_name()).substr(0, 42));
  // The row's array keeps one byte for the terminator, so a longer store name is expected cut to
  // the array size minus one. Shorter names pass through substr unchanged.
  EXPECT_EQ(std::string(row.store_name), std::string(lobby.Get_tenpo_name()).substr(0, sizeof row.store_name - 1));
  EXPECT_EQ(row.character_id, lobby.GetInt_character_id());
  EXPECT_EQ(row.job_id, job);
  EXPECT_EQ(row.skin_id, lobby.GetInt_skin_id());
  EXPECT_EQ(row.custom_skin_id, lobby.GetInt_custom_skin_id());
  EXPECT_EQ(row.class_id, cls);
  // The lobby gives the level as text, which is turned into a number before it is compared with
  // the row.
  EXPECT_EQ(row.level, lobby_fields::ToInt(lobby.Get_level_name()));
  EXPECT_EQ(row.emblem_id, emblem);
}

// Every ranking's 30 rows against the same ranking as the stored lobby
// answers it, field by field.  Ten players of every job and class, each
// with numbers that differ from field to field and from one record kind to
// the next (story and mission scores, points and wins, defeats and money).
TEST_F(Attract, EveryRankingRowFieldByFieldFromTheStoredLobby) {
  // The event must be in the store before Vetra_CheckEvent below, which copies its id into
  // g_Global. The event records and the event ranking at the end use the same id, 44.
  svcsim::EventSeed event;
  event.event_id = 44;
  ASSERT_TRUE(store_.set_event(event));
  std::map<std::string, svcsim::PlayerSeed> seeds;
  for (int i = 1; i <= 10; ++i) {
    svcsim::PlayerSeed seed;
    seed.name = "RANKED" + std::to_string(i);
    seed.class_id = i;
    // Jobs run 1 to 5 and start again, so player 6 has job 1, while class_id runs 1 to 10 without
    // repeating.
    seed.job_id = (i - 1) % 5 + 1;
    seed.character_id = i % 2 + 1;
    // Skin changes at a different pace from character: players 1 to 4 get character/skin 2/1, 1/2,
    // 2/2 and 1/1. All four pairs occur, so swapping the two fields would show.
    seed.skin_id = (i / 2) % 2 + 1;
    seed.level_id = 10 + i;
    seed.custom_skin_id = i;
    seed.custom_emblem_id = i % 3 == 0 ? 0 : 200 + i;
    seed.camp_id = i % 2 + 1;
    const int player = store_.add_player(seed);
    ASSERT_GT(player, 0);
    // Kept by name because a ranking row carries the player's name, and ExpectCommonPart looks the
    // seed up by it.
    seeds[seed.name] = seed;
    svcsim::BattleTotals totals;
    totals.battle_point = 1000 + 37 * i;
    totals.win_num = 3 * i;
    totals.lose_num = i;
    totals.monthly = 50 + 7 * i;
    ASSERT_TRUE(store_.set_battle_totals(player, totals));
    CLobbyRecordMission mission;
    mission.Set_player_id(player);
    mission.Set_mission_id(1);
    mission.Set_high_score(300 + 11 * i);
    mission.Set_clear_time(4000 + 3 * i);
    mission.Set_defeat_num(0);
    mission.Set_death_num(0);
    mission.Set_clear_flag(1);
    mission.Set_top_flag(0);
    mission.Set_sm_flag(0);
    ASSERT_EQ(mission.Put(), 1);
    CLobbyRecordStory story;
    story.Set_story_id(1);
    story.Set_player_id(player);
    story.Set_high_score(7000 + 13 * i);
    story.Set_continue_num(0);
    for (int st = 0; st < CLobbyRecordStory::kStages; ++st) {
      story.SetScore(st, 0);
      story.SetTime(st, 100 * i + st);
    }
    // The total clear time is set on its own and not worked out from the stage times: player 1 has
    // 905 here, while the stage times start at 100.
    story.Set_clear_time(900 + 5 * i);
    ASSERT_EQ(story.Put(), 1);
    CLobbyRecordBattleSingle single;
    single.Set_player_id(player);
    single.Set_map_id(1);
    single.Set_level_id(1);
    single.Set_high_score(500 + 17 * i);
    ASSERT_EQ(single.Put(), 1);
    CLobbyRecordBattleEvent ev;
    ev.Set_player_id(player);
    ev.Set_event_id(event.event_id);
    ev.Set_battle_point(60 + 5 * i);
    ev.Set_defeat_num(2 * i);
    ev.Set_tag_num(i + 1);
    ev.Set_mvp_flag(1);
    // Only odd players have the flag set. The ranking gives comeback, MVP and tag figures as
    // numbers, compared further down.
    ev.Set_comeback_flag(i % 2);
    ev.Set_sg(9 * i + 4);
    ASSERT_EQ(ev.Put(), 1);
  }
  // The game learns the current event only from this check. Without it the event ranking would
  // have no event to ask for.
  ASSERT_TRUE(Vetra_CheckEvent());
  ASSERT_EQ(g_Global.event_id, event.event_id);

  // Compares two routes to the same data: start fills the game's table, send makes the lobby class
  // ask for itself, and own compares one row of each. The parameters are generic because the table
  // and lobby types differ between rankings. A failed ASSERT leaves only this lambda, so the
  // remaining rankings are still checked.
  auto rows = [&](const char* what, bool (*start)(), auto& table, auto& lobby, auto send, auto own) {
    SCOPED_TRACE(what);
    ASSERT_EQ(Fetch(start), VETRA_STATE_SUCCEEDED);
    ASSERT_EQ(send(lobby), 1);
    int filled = 0;
    for (int r = 1; r <= 30; ++r) {
      SCOPED_TRACE(r);
      // The lobby's rows count from 1 and the table's from 0, so Select(1) goes with rows[0]. All
      // 30 are compared, including the 20 that must be empty.
      lobby.Select(r);
      filled += lobby.Get_player_name()[0] != '\0';
      own(table.rows[r - 1], lobby);
    }
    EXPECT_EQ(filled, 10);  // every player has a row in every ranking
  };
  {
    CLobbyRankingDemoStoryTotal lobby;
    // The story ranking uses the mission row type, so both compare clear time and high score. The
    // seeds keep them apart: for player 1 the story score is 7013 and the mission score 311.
    rows(
        "story", Vetra_GetRankingStory, g_Global.ranking_story, lobby, [](auto& l) { return l.GetAll(); },
        [&](const ZEF_RANKING_ROW_MISSION& row, const auto& l) {
          ExpectCommonPart(row.common, l, seeds);
          EXPECT_EQ(row.clear_time, l.GetInt_clear_time());
          EXPECT_EQ(row.high_score, l.GetInt_high_score());
        });
  }
  {
    CLobbyRankingDemoMissionTotal lobby;
    rows(
        "mission", Vetra_GetRankingMission, g_Global.ranking_mission, lobby, [](auto& l) { return l.GetAll(); },
        [&](const ZEF_RANKING_ROW_MISSION& row, const auto& l) {
          ExpectCommonPart(row.common, l, seeds);
          EXPECT_EQ(row.clear_time, l.GetInt_clear_time());
          EXPECT_EQ(row.high_score, l.GetInt_high_score());
        });
  }
  // Shared by the total and the monthly battle rankings. It works for both because the monthly
  // lobby class can be passed as a CLobbyRankingDemoBattle.
  auto battle_own = [&](const ZEF_RANKING_ROW_BATTLE& row, const CLobbyRankingDemoBattle& l) {
    ExpectCommonPart(row.common, l, seeds);
    EXPECT_EQ(row.battle_point, l.GetInt_battle_point());
    EXPECT_EQ(row.win_num, l.GetInt_win_num());
    EXPECT_EQ(row.lose_num, l.GetInt_lose_num());
    EXPECT_EQ(row.monthly, l.GetInt_monthly());
  };
  {
    CLobbyRankingDemoBattle lobby;
    rows(
        "battle", Vetra_GetRankingBattle, g_Global.ranking_battle, lobby, [](auto& l) { return l.GetAll(); },
        battle_own);
  }
  {
    CLobbyRankingDemoBattleMonthly lobby;
    rows(
        "monthly battle", Vetra_GetRankingBattleMonthly, g_Global.ranking_battle_monthly, lobby,
        [](auto& l) { return l.GetAll(); }, battle_own);
  }
  {
    CLobbyRankingDemoCampMonthlyBP lobby;
    rows(
        "camp", Vetra_GetRankingCamp, g_Global.ranking_camp, lobby, [](auto& l) { return l.GetAll(); },
        [&](const ZEF_RANKING_ROW_CAMP& row, const auto& l) {
          // A camp row is passed whole, since it holds the common fields itself instead of in a
          // member named common.
          ExpectCommonPart(row, l, seeds);
          EXPECT_EQ(std::string(row.owner_name), std::string(l.Get_owner_name()));
          EXPECT_EQ(row.battle_point, l.GetInt_battle_point());
        });
  }
  {
    CLobbyRankingDemoBattleSingleTotal lobby;
    rows(
        "single battle", Vetra_GetRankingSingleBattle, g_Global.ranking_single_battle, lobby,
        [](auto& l) { return l.GetAll(); },
        [&](const ZEF_RANKING_ROW_SINGLE_BATTLE& row, const auto& l) {
          ExpectCommonPart(row.common, l, seeds);
          EXPECT_EQ(row.high_score, l.GetInt_high_score());
        });
  }
  {
    CLobbyRankingDemoBattleEvent lobby;
    // Unlike the other rankings, GetAll here needs the event id, so send captures the event from
    // the test.
    rows(
        "event", Vetra_GetRankingEvent, g_Global.ranking_event, lobby,
        [&](auto& l) { return l.GetAll(event.event_id); },
        [&](const ZEF_RANKING_ROW_EVENT& row, const auto& l) {
          ExpectCommonPart(row.common, l, seeds);
          EXPECT_EQ(row.battle_point, l.GetInt_battle_point());
          EXPECT_EQ(row.sg, l.GetInt_sg());
          EXPECT_EQ(row.defeat_num, l.GetInt_defeat_num());
          EXPECT_EQ(row.comeback_num, l.GetInt_comeback_num());
          EXPECT_EQ(row.mvp_num, l.GetInt_mvp_num());
          EXPECT_EQ(row.tag_num, l.GetInt_tag_num());
        });
    // The table is stored with the id of the event it belongs to, so that a reader can tell which
    // event the rows are for.
    EXPECT_EQ(g_Global.ranking_event_id, event.event_id);
  }
}

// A row's store texts from a later fetch leave nothing of the earlier,
// longer ones behind their ends.  The ranked player plays at a store with a
// long name and address (the prefecture, cut to its 42 characters), then at
// one with short ones; the attract display reads the game's table after
// each fetch.
TEST_F(Attract, AShorterStoreTextAfterALongerOneLeavesNoTail) {
  svcsim::PlayerSeed seed;
  seed.name = "RANKED";
  const int player = store_.add_player(seed);
  ASSERT_GT(player, 0);
  // A battle stored as a cabinet of that store sends it: the store is
  // registered under its name with its address, and the ranking row shows
  // the store of the player's last battle.
  auto play_at = [&](const std::string& store, const std::string& address) {
    svcsim::RecordedRequest put;
    put.method = "GET";
    put.path = "/zeflobby/LobbyRecordBattle.cgi";
    put.query = "cmd=put&player_id=" + std::to_string(player) + "&battle_point=10&damage_point=0&defeat_num=0" +
                "&tag_num=0&restart_num=0&battle_result=3&mvp_flag=0&comeback_flag=0" + "&vetra_tenpo_name=" + store +
                "&vetra_tenpo_addr=" + address;
    const auto answer = store_.answer(put);
    ASSERT_TRUE(answer.has_value());
    ASSERT_NE(answer->find("<status>1</status>"), std::string::npos) << *answer;
  };
  const ZEF_RANKING_COMMON& row = g_Global.ranking_battle.rows[0].common;
  const std::string long_store(32, 'S');  // as long as the lobby's field
  const std::string long_address(60, 'P');
  play_at(long_store, long_address);
  ASSERT_EQ(Fetch(Vetra_GetRankingBattle), VETRA_STATE_SUCCEEDED);
  ASSERT_STREQ(row.player_name, "RANKED");
  ASSERT_EQ(std::string(row.prefecture), long_address.substr(0, sizeof row.prefecture - 1));
  ASSERT_EQ(std::string(row.store_name), long_store);

  play_at("SHOP", "TOKYO");
  ASSERT_EQ(Fetch(Vetra_GetRankingBattle), VETRA_STATE_SUCCEEDED);
  struct Text {
    const char* name;
    const char* field;
    size_t size;
    const char* expected;
  };
  const Text texts[] = {
      {"prefecture", row.prefecture, sizeof row.prefecture, "TOKYO"},
      {"store name", row.store_name, sizeof row.store_name, "SHOP"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    const std::string text(t.field, strnlen(t.field, t.size));
    EXPECT_EQ(text, t.expected);
    EXPECT_EQ(std::string(t.field + text.size(), t.field + t.size), std::string(t.size - text.size(), '\0'))
        << "behind \"" << text << "\"";
  }
}

TEST_F(Attract, EveryRankingAsksItsOwnProgram) {
  // The event ranking sends no request without a current event, so one has to be set and checked
  // before the cases run.
  svcsim::EventSeed event;
  event.event_id = 5;
  ASSERT_TRUE(store_.set_event(event));
  ASSERT_TRUE(Vetra_CheckEvent());
  struct Case {
    bool (*start)();
    const char* call;
  };
  const Case cases[] = {
      {Vetra_GetRankingStory, "LobbyRankingDemoStoryTotal getAll"},
      {Vetra_GetRankingMission, "LobbyRankingDemoMissionTotal getAll"},
      {Vetra_GetRankingBattle, "LobbyRankingDemoBattle getAll"},
      {Vetra_GetRankingBattleMonthly, "LobbyRankingDemoBattleMonthly getAll"},
      {Vetra_GetRankingCamp, "LobbyRankingDemoCampMonthlyBP getAll"},
      {Vetra_GetRankingSingleBattle, "LobbyRankingDemoBattleSingleTotal getAll"},
      {Vetra_GetRankingEvent, "LobbyRankingDemoBattleEvent getAll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Dropping earlier requests, including those of the event check, lets the count below stand
    // for this ranking alone.
    service().clear_requests();
    ASSERT_EQ(Fetch(c.start), VETRA_STATE_SUCCEEDED);
    // The end state is a value apart from the overall state: after a command that succeeded it
    // says READING, not SUCCEEDED.
    EXPECT_EQ(Vetra_GetEndState(), VETRA_STATE_READING);
    const auto reqs = service().take_requests();
    // ASSERT, because the next line reads reqs[0].
    ASSERT_EQ(reqs.size(), 1u);  // one request, the 30 rows from its answer
    EXPECT_EQ(vetratest::call_name(reqs[0]), c.call);
  }
  EXPECT_EQ(g_Global.ranking_event_id, 5);
}

TEST_F(Attract, TheEventRankingWithoutAnEventAsksNothing) {
  std::string debug;
  plat::set_debug_capture([&](const std::string& text) { debug += text; });
  ASSERT_TRUE(Vetra_CheckEvent());  // none runs
  EXPECT_FALSE(g_Global.event_active);
  // The name and the id 3 are marks that a fill or a clear would overwrite. With no event the
  // command counts as succeeded, yet both must survive.
  std::strcpy(g_Global.ranking_event.rows[0].common.player_name, "KEEP");
  g_Global.ranking_event_id = 3;
  service().clear_requests();
  ASSERT_EQ(Fetch(Vetra_GetRankingEvent), VETRA_STATE_SUCCEEDED);
  plat::set_debug_capture(nullptr);
  EXPECT_TRUE(service().requests().empty());
  EXPECT_STREQ(g_Global.ranking_event.rows[0].common.player_name, "KEEP");
  EXPECT_EQ(g_Global.ranking_event_id, 3);
  EXPECT_NE(debug.find("\x83\x43\x83\x78\x83\x93\x83\x67"), std::string::npos);  // "イベント" in Shift_JIS
}

TEST_F(Attract, EventEligibilityFromItsFlags) {
  // The text holds five job flags for character 1, then five for character 2, so the flag of a
  // pair is at (character - 1) * 5 + job - 1. The last of ten, index 9, is character 2 with job 5.
  // Skin flags count from skin 1 and combine with each allowed pair.
  struct Case {
    const char* charajob;
    const char* skins;
    std::vector<std::array<int, 3>> allowed;  // character, job, skin
  };
  const Case cases[] = {
      {"1100000000", "10", {{1, 1, 1}, {1, 2, 1}}},
      {"0000000001", "01", {{2, 5, 2}}},
      {"1", "11", {{1, 1, 1}, {1, 1, 2}}},  // flags beyond the text are clear
      {"0000000000", "11", {}},
  };
  // Each case adds an event with a new id, 11 to 14, without ending the one before. The check must
  // therefore pick the newest, and all four have to be ended afterwards.
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charajob);
    svcsim::EventSeed event;
    event.event_id = ++id;
    event.name = "SPRING";
    event.entry_charajob = c.charajob;
    event.entry_skin = c.skins;
    event.score_type = 2;
    ASSERT_TRUE(store_.set_event(event));
    ASSERT_TRUE(Vetra_CheckEvent());
    EXPECT_TRUE(g_Global.event_active);
    EXPECT_EQ(g_Global.event_id, id);
    EXPECT_STREQ(g_Global.event_name, "SPRING");
    EXPECT_EQ(g_Global.event_score_type, 2);
    // The ids start at 1 but the loops start at 0, so the unused zero slots of the table are also
    // checked to be false.
    for (int ch = 0; ch < 3; ++ch) {
      for (int j = 0; j < 6; ++j) {
        for (int s = 0; s < 3; ++s) {
          bool want = false;
          for (const auto& a : c.allowed) want = want || (a[0] == ch && a[1] == j && a[2] == s);
          EXPECT_EQ(g_Global.event_eligible[ch][j][s], want) << ch << "/" << j << "/" << s;
        }
      }
    }
  }
  // The events end: everything cleared.
  for (int e = 11; e <= id; ++e) ASSERT_TRUE(store_.end_event(e));
  // Having no event is a good answer: the check returns true and clears the fields. It returns
  // false when the lobby cannot be reached, so the return value alone does not say whether an
  // event runs.
  ASSERT_TRUE(Vetra_CheckEvent());
  EXPECT_FALSE(g_Global.event_active);
  EXPECT_EQ(g_Global.event_id, 0);
  EXPECT_EQ(g_Global.event_name[0], '\0');
  EXPECT_FALSE(g_Global.event_eligible[1][1][1]);
  // The lobby down: false, the fields cleared.
  service().stop();
  EXPECT_FALSE(Vetra_CheckEvent());
  EXPECT_FALSE(g_Global.event_active);
}

// The picture is the cache: fetched only when the server's register time
// differs from the file's time, and replaced only by a complete download.
TEST_F(Attract, TheEventPictureIsKeptByItsFileTime) {
  // The game's picture path is relative to the working directory, so the test moves into a folder
  // of its own. The process id keeps runs in separate processes apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zef-event-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "zef" / "news");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string picture = (dir / "zef" / "news" / "event.jpeg").string();
  // Read in binary so that the bytes compare exactly. A missing file gives an empty string.
  auto contents = [&] {
    std::ifstream in(picture, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Counted by path, because the event check also sends requests that are not for the picture.
  auto picture_requests = [&] {
    int n = 0;
    for (const auto& r : service().take_requests()) n += r.path == "/news/event.jpeg";
    return n;
  };

  // A picture of the attract display's size, sent in many pieces.
  std::string big(200003, '\0');
  // i * 7 alone would repeat every 256 bytes. The added i / 251 shifts the pattern, for example
  // byte 0 is 0 but byte 256 is 1, so a lost or repeated piece changes the contents.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  std::string other_big = big;
  // Same length as big but different at both ends, so a needless download could not pass unnoticed
  // by having an equal size.
  other_big[0] = 'X';
  other_big.back() = 'Y';
  enum class Served { Whole, CutShort, WithoutLength };
  struct Step {
    const char* name;
    long long registered;
    std::string served;
    Served how;
    bool ready;
    int fetched;
    std::string on_disk;
    long long file_time;
  };
  // The order matters, since each step starts from the file the last one left. The broken download
  // keeps the old time 1700000000, so the next step still sees a difference from 1700000500 and
  // fetches again.
  const Step steps[] = {
      {"first check: fetched", 1700000000, "JPEG-ONE", Served::Whole, true, 1, "JPEG-ONE", 1700000000},
      {"unchanged: not fetched again", 1700000000, "JPEG-TWO", Served::Whole, true, 0, "JPEG-ONE", 1700000000},
      {"changed, download broken: the old one stays", 1700000500, "JPEG-TWO", Served::CutShort, false, 1, "JPEG-ONE",
       1700000000},
      {"changed: replaced", 1700000500, "JPEG-TWO", Served::Whole, true, 1, "JPEG-TWO", 1700000500},
      {"changed, sent without a length: read to its end", 1700000900, big, Served::WithoutLength, true, 1, big,
       1700000900},
      {"unchanged: the whole picture stays", 1700000900, other_big, Served::Whole, true, 0, big, 1700000900},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    svcsim::EventSeed event;
    // The id and URL stay the same in all steps, leaving the register time as the only sign that
    // the picture changed.
    event.event_id = 7;
    event.image_url = std::string("http://") + kIp + "/news/event.jpeg";
    event.register_unixtime = s.registered;
    ASSERT_TRUE(store_.set_event(event));
    service().set_news_image("event.jpeg", s.served);
    // The fault is limited to the picture's path, so the lobby's own answers still arrive whole
    // and the event check can succeed.
    if (s.how == Served::CutShort) service().inject(svcsim::Fault::short_body().for_path("/news/"));
    if (s.how == Served::WithoutLength) service().inject(svcsim::Fault::no_content_length().for_path("/news/"));
    service().clear_requests();
    // A failed picture does not fail the check: it returns true with the event active, and only
    // event_image_ready tells whether the picture can be used.
    ASSERT_TRUE(Vetra_CheckEvent());
    EXPECT_TRUE(g_Global.event_active);
    EXPECT_EQ(g_Global.event_image_ready, s.ready);
    EXPECT_EQ(picture_requests(), s.fetched);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not 200003 bytes of
    // picture.
    EXPECT_TRUE(contents() == s.on_disk) << contents().size() << " bytes on disk, " << s.on_disk.size() << " expected";
    // The file carries the server's register time, not the time of the download. The next check
    // compares against it, so any other time would cause a needless fetch.
    EXPECT_EQ(plat::file_write_time(picture), plat::unix_to_file_time(s.file_time));
    // The download goes to this name beside the target first, and it must be gone after a broken
    // download as well as after a complete one.
    EXPECT_FALSE(std::filesystem::exists(dir / "zef" / "news" / "event.ZEFg"));
    // Faults must not reach the next step: the one after the cut download expects a whole picture.
    service().clear_faults();
  }

  // No folder for the picture: not ready, and the reason in the debug output.
  std::filesystem::remove_all(dir / "zef");
  std::string debug;
  plat::set_debug_capture([&](const std::string& text) { debug += text; });
  svcsim::EventSeed event;
  event.event_id = 7;
  event.image_url = std::string("http://") + kIp + "/news/event.jpeg";
  event.register_unixtime = 1700009999;
  ASSERT_TRUE(store_.set_event(event));
  ASSERT_TRUE(Vetra_CheckEvent());
  plat::set_debug_capture(nullptr);
  EXPECT_TRUE(g_Global.event_active);
  EXPECT_FALSE(g_Global.event_image_ready);
  EXPECT_NE(debug.find("CreateFile failed with error"), std::string::npos);

  // Go back before the folder is removed, so that the process is not left in a working directory
  // that no longer exists.
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(dir);
}

TEST(EventPictureName, TheTemporaryNameBesideTheTarget) {
  // The four characters from the last dot of the file name are overwritten with .ZEF and the rest
  // stays, so .jpeg becomes .ZEFg. A shorter extension is simply replaced. Without one .ZEF is
  // appended, and a dot in a folder name does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"/x/zef/news/event.jpeg", "/x/zef/news/event.ZEFg"},
      {"a/b.c", "a/b.ZEF"},
      {"a/b.cd", "a/b.ZEF"},
      {"a/b.cdefg", "a/b.ZEFfg"},
      {"dir.d/file", "dir.d/file.ZEF"},
      {"file", "file.ZEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(events::TemporaryName(c.first), c.second) << c.first;
}

TEST_F(Attract, TheBattleMapSchedule) {
  // The schedule call returns the map id directly, so it needs no Fetch and no wait.
  EXPECT_EQ(Vetra_GetMapSchedule(), 1);  // a fresh lobby's map
  svcsim::MapScheduleSeed later;
  later.map_schedule_id = 2;
  // The date is in the past, so the entry is already in force and takes over from the fresh
  // lobby's map.
  later.map_date = "2001-01-01 00:00:00";
  later.map_id = 7;
  ASSERT_TRUE(store_.set_map_schedule(later));
  EXPECT_EQ(Vetra_GetMapSchedule(), 7);
  // The copy gets a new id and a later date, 2002 after 2001, so it takes over from map 7 and does
  // not overwrite that entry.
  svcsim::MapScheduleSeed none = later;
  none.map_schedule_id = 3;
  none.map_date = "2002-01-01 00:00:00";
  none.map_id = 0;
  ASSERT_TRUE(store_.set_map_schedule(none));
  EXPECT_EQ(Vetra_GetMapSchedule(), -1);  // map 0 reads as none
  service().stop();
  // An unreachable lobby gives the same -1 as an entry without a map, so a caller cannot tell the
  // two apart by this value.
  EXPECT_EQ(Vetra_GetMapSchedule(), -1);
}

}  // namespace

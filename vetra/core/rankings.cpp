// Rankings for the attract display: the seven ranking fetches
// (Vetra_GetRanking*) that fill the game's ranking tables, 30 rows each,
// from the lobby's LobbyRankingDemo* programs.
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "vetra/core/flow_util.h"
#include "vetra/core/vetra.h"
#include "vetra/lobby/lobby_ranking.h"

namespace {

// Names the rankings carry where the game keeps numbers; 1-based, 0 for a
// name not in the table.
constexpr const char* kJobNames[] = {"レンジャー", "スナイパー", "ソルジャー", "エンジニア", "メディック"};
// An id is the position plus one, so the order is part of the data: "Class-E" gives 1, "Class-AA"
// gives 6, "Master-SSS" gives 10. Inserting a name in the middle would renumber those after it.
constexpr const char* kClassNames[] = {"Class-E",  "Class-D",   "Class-C",  "Class-B",   "Class-A",
                                       "Class-AA", "Class-AAA", "Master-S", "Master-SS", "Master-SSS"};

// N comes from the array itself, so a name appended to a table is searched without further change.
// The match is exact and byte by byte: "Class-A" never matches "Class-AA", and the literals must
// have the same encoding as the lobby text. name must not be null.
template <size_t N>
int lookup(const char* const (&table)[N], const char* name) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(table[i], name) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Also the least number of rows each table must have, since fetch writes every index from 0 to 29.
constexpr int kRows = 30;
constexpr int kPrefectureChars = 42;

// format must take exactly one string. Text that outgrows the 256 bytes is cut and still
// terminated.
void debug_printf(const char* format, const char* text) {
  char line[256];
  std::snprintf(line, sizeof line, format, text);
  plat::debug_output(line);
}

// The common part of a row, from the row just selected.
template <typename Row>
void fill_common(Row& row, const CLobbyRankingDemo& src, const GameModuleCalls& module) {
  static_assert(sizeof row.prefecture == kPrefectureChars + 1, "the prefecture is cut to its field");
  flow::put_text(row.player_name, src.Get_player_name());
  flow::put_text(row.prefecture, src.Get_prefecture_name());
  flow::put_text(row.store_name, src.Get_tenpo_name());
  row.character_id = src.GetInt_character_id();
  row.job_id = lookup(kJobNames, src.Get_job_name());
  row.skin_id = src.GetInt_skin_id();
  row.custom_skin_id = src.GetInt_custom_skin_id();
  // Set before the emblem below, which is derived from it.
  row.class_id = lookup(kClassNames, src.Get_class_name());
  row.level = lobby_fields::ToInt(src.Get_level_name());
  // Zero means the player has no custom emblem, and the default for the class is used. A class
  // name not in the table passes class 0 to that call.
  const int emblem = src.GetInt_custom_emblem_id();
  row.emblem_id = emblem != 0 ? emblem : module.GetDefaultEmblemID(row.class_id);
}

void fill_own(ZEF_RANKING_ROW_BATTLE& row, const CLobbyRankingDemoBattle& src, const GameModuleCalls& module) {
  fill_common(row.common, src, module);
  row.battle_point = src.GetInt_battle_point();
  row.win_num = src.GetInt_win_num();
  row.lose_num = src.GetInt_lose_num();
  row.monthly = src.GetInt_monthly();
}

// A template because the mission and story sources are separate classes that offer getters of the
// same names; the two overloads below forward to it.
template <typename Ranking>
void fill_own_timed(ZEF_RANKING_ROW_MISSION& row, const Ranking& src, const GameModuleCalls& module) {
  fill_common(row.common, src, module);
  row.clear_time = src.GetInt_clear_time();
  row.high_score = src.GetInt_high_score();
}
void fill_own(ZEF_RANKING_ROW_MISSION& row, const CLobbyRankingDemoMissionTotal& src, const GameModuleCalls& module) {
  fill_own_timed(row, src, module);
}
void fill_own(ZEF_RANKING_ROW_MISSION& row, const CLobbyRankingDemoStoryTotal& src, const GameModuleCalls& module) {
  fill_own_timed(row, src, module);
}

// This row holds the common fields directly instead of in a common member, so the row itself goes
// to fill_common, which is a template over the row type for that reason.
void fill_own(ZEF_RANKING_ROW_CAMP& row, const CLobbyRankingDemoCampMonthlyBP& src, const GameModuleCalls& module) {
  fill_common(row, src, module);
  flow::put_text(row.owner_name, src.Get_owner_name());
  row.battle_point = src.GetInt_battle_point();
}

void fill_own(ZEF_RANKING_ROW_SINGLE_BATTLE& row, const CLobbyRankingDemoBattleSingleTotal& src,
              const GameModuleCalls& module) {
  fill_common(row.common, src, module);
  row.high_score = src.GetInt_high_score();
}

void fill_own(ZEF_RANKING_ROW_EVENT& row, const CLobbyRankingDemoBattleEvent& src, const GameModuleCalls& module) {
  fill_common(row.common, src, module);
  row.battle_point = src.GetInt_battle_point();
  row.sg = src.GetInt_sg();
  row.defeat_num = src.GetInt_defeat_num();
  row.comeback_num = src.GetInt_comeback_num();
  row.mvp_num = src.GetInt_mvp_num();
  row.tag_num = src.GetInt_tag_num();
}

// One ranking: getAll, then rows 1 to 30 from the kept answer.  false when
// the request failed; the table keeps what it had.
template <typename Ranking, typename Row, typename Send>
bool fetch(ZEF_RANKING_TABLE<Row>& table, const VetraGameFields& game, Send send) {
  auto ranking = flow::make<Ranking>(game.lobby);
  // Returns before the table is touched, which is what keeps the earlier ranking on display. A
  // failed allocation counts as a failed request.
  if (!ranking || send(*ranking) == 0) return false;
  flow::put_text(table.update_time, ranking->Get_end_date());
  debug_printf("ランキング更新時間[%s]\n", table.update_time);
  plat::debug_output("\n");
  // Rows count from 1 in the answer and from 0 in the table: row 1 goes to rows[0], row 30 to
  // rows[29]. All 30 are written even for a shorter answer, so no row of an earlier ranking stays
  // behind.
  for (int r = 1; r <= kRows; ++r) {
    ranking->Select(r);  // a row the answer lacks reads empty
    fill_own(table.rows[r - 1], *ranking, game.module);
  }
  return true;
}

}  // namespace

// Runs on the worker thread. The tables are filled without a lock, but the outcome is published
// only after this returns, so a game that waits for the success state finds its table complete.
CVetra::Outcome CVetra::Ranking(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  bool ok = false;
  switch (args.command) {
    case kCmdRankingStory:
      ok = fetch<CLobbyRankingDemoStoryTotal>(game_.attract.ranking_story, game_, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingMission:
      ok = fetch<CLobbyRankingDemoMissionTotal>(game_.attract.ranking_mission, game_,
                                                [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingBattle:
      ok = fetch<CLobbyRankingDemoBattle>(game_.attract.ranking_battle, game_, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingBattleMonthly:
      ok = fetch<CLobbyRankingDemoBattleMonthly>(game_.attract.ranking_battle_monthly, game_,
                                                 [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingCamp:
      ok = fetch<CLobbyRankingDemoCampMonthlyBP>(game_.attract.ranking_camp, game_, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingSingleBattle:
      ok = fetch<CLobbyRankingDemoBattleSingleTotal>(game_.attract.ranking_single_battle, game_,
                                                     [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingEvent: {
      // Outside an event this succeeds without a request, and both the event table and its
      // recorded id stay as they were.
      if (!game_.attract.event_active) {
        plat::debug_output("イベント中ではないのでランキング取得しない\n");
        return Outcome{VETRA_STATE_SUCCEEDED, std::nullopt};
      }
      // Read once, so that the id sent and the id recorded below agree even if the game changes
      // the field during the request.
      const int event_id = game_.attract.event_id;
      ok = fetch<CLobbyRankingDemoBattleEvent>(game_.attract.ranking_event, game_,
                                               [event_id](auto& r) { return r.GetAll(event_id); });
      // Recorded only once the table is filled, so it names the event the rows belong to: with
      // event 3 loaded, a failed fetch for event 4 leaves both the rows and the id at 3.
      if (ok) game_.attract.ranking_event_id = event_id;
      break;
    }
    // ok stays false, so a code that is not a ranking ends as a failure.
    default: break;
  }
  // Success carries no error value, so the error the game sees keeps its last value.
  return ok ? Outcome{VETRA_STATE_SUCCEEDED, std::nullopt} : failed;
}

// The route table: the map from a lobby program and its cmd argument to
// the handler that answers it, with the route's own value (the versus
// flag, the ranking index); and the answer to one request, which finds the
// route and runs its handler in one transaction.
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

// The map to the handlers: program, cmd, handler, the handler's c.arg.  A
// program or cmd not listed is not the store's (the service's registered
// answers take it).
const LobbyStore::Impl::Route LobbyStore::Impl::kRoutes[] = {
    {"LobbyCard", "check", &Impl::card_get, 0},
    {"LobbyCard", "get", &Impl::card_get, 0},
    {"LobbyCard", "entry", &Impl::card_entry, 0},
    {"LobbyCard", "put", &Impl::card_put, 0},
    {"LobbyCard", "renew", &Impl::card_move, 0},
    {"LobbyCard", "verup", &Impl::card_move, 0},
    {"LobbyPlayer", "get", &Impl::player_get, 0},
    {"LobbyPlayer", "put", &Impl::player_put, 0},
    {"LobbyChara", "get", &Impl::player_get, 1},
    {"LobbyChara", "put", &Impl::chara_put, 0},
    {"LobbyChapter", "getAll", &Impl::catalogue_all, 0},
    {"LobbyChapter", "get", &Impl::catalogue_get, 0},
    {"LobbyMission", "getAll", &Impl::catalogue_all, 1},
    {"LobbyMission", "get", &Impl::catalogue_get, 1},
    {"LobbyRecordBattle", "get", &Impl::battle_get, 0},
    {"LobbyRecordBattle", "put", &Impl::battle_put, 0},
    {"LobbyRecordBattleVs", "get", &Impl::battle_get, 1},
    {"LobbyRecordBattleVs", "put", &Impl::battle_put, 1},
    {"LobbyRecordBattleEvent", "get", &Impl::event_record_get, 0},
    {"LobbyRecordBattleEvent", "put", &Impl::event_record_put, 0},
    {"LobbyRecordBattleHistory", "put", &Impl::history_put, 0},
    {"LobbyRecordBattleHistory", "getAll", &Impl::history_all, 0},
    {"LobbyRecordBattleHistory", "get", &Impl::history_get, 0},
    {"LobbyRecordBattleHistory", "getSum", &Impl::history_sum, 0},
    {"LobbyRecordBattleSingle", "put", &Impl::single_put, 0},
    {"LobbyRecordBattleSingle", "getAll", &Impl::single_all, 0},
    {"LobbyRecordBattleSingle", "get", &Impl::single_get, 0},
    {"LobbyRecordMission", "put", &Impl::mission_put, 0},
    {"LobbyRecordMission", "getAll", &Impl::stage_all, 0},
    {"LobbyRecordMission", "get", &Impl::stage_get, 0},
    {"LobbyRecordStory", "put", &Impl::story_put, 1},
    {"LobbyRecordStory", "getAll", &Impl::stage_all, 1},
    {"LobbyRecordStory", "get", &Impl::stage_get, 1},
    {"LobbyRankingDemoBattle", "getAll", &Impl::ranking_all, 0},
    {"LobbyRankingDemoBattle", "get", &Impl::ranking_get, 0},
    {"LobbyRankingDemoBattleMonthly", "getAll", &Impl::ranking_all, 1},
    {"LobbyRankingDemoBattleMonthly", "get", &Impl::ranking_get, 1},
    {"LobbyRankingDemoBattleEvent", "getAll", &Impl::ranking_all, 2},
    {"LobbyRankingDemoBattleEvent", "get", &Impl::ranking_get, 2},
    {"LobbyRankingDemoBattleSingleTotal", "getAll", &Impl::ranking_all, 3},
    {"LobbyRankingDemoBattleSingleTotal", "get", &Impl::ranking_get, 3},
    {"LobbyRankingDemoCampMonthlyBP", "getAll", &Impl::ranking_all, 4},
    {"LobbyRankingDemoCampMonthlyBP", "get", &Impl::ranking_get, 4},
    {"LobbyRankingDemoMission", "getAll", &Impl::ranking_all, 5},
    {"LobbyRankingDemoMission", "get", &Impl::ranking_get, 5},
    {"LobbyRankingDemoMissionTotal", "getAll", &Impl::ranking_all, 6},
    {"LobbyRankingDemoMissionTotal", "get", &Impl::ranking_get, 6},
    {"LobbyRankingDemoStory", "getAll", &Impl::ranking_all, 7},
    {"LobbyRankingDemoStory", "get", &Impl::ranking_get, 7},
    {"LobbyRankingDemoStoryTotal", "getAll", &Impl::ranking_all, 8},
    {"LobbyRankingDemoStoryTotal", "get", &Impl::ranking_get, 8},
    {"LobbyEvent", "get", &Impl::event_get, 0},
    {"LobbyMapSchedule", "get", &Impl::map_get, 0},
    {"LobbyGameserver", "ver", &Impl::version_get, 0},
    {"LobbyWorldserver", "ver", &Impl::version_get, 0},
    {"LobbyEntry", "entry", &Impl::entry, 0},
    {"LobbyEntry", "matching", &Impl::matching_poll, 0},
    {"LobbyEntry", "release", &Impl::entry_release, 0},
    {"LobbyEntryVs", "entry", &Impl::entry, 1},
    {"LobbyEntryVs", "matching", &Impl::matching_poll, 1},
    {"LobbyEntryVs", "release", &Impl::entry_release, 1},
    {"LobbyMatching", "get", &Impl::matching_get, 0},
    {"LobbyMatching", "del", &Impl::matching_del, 0},
};

// One request: no route, nullopt; a route, status 1 and the handler's
// records when the handler and every argument check succeeded, else
// status 0 and nothing changed.
std::optional<std::string> LobbyStore::Impl::answer(const RecordedRequest& rec) {
  const std::string program = program_of(rec.path);
  const std::string cmd = rec.param("cmd").value_or(std::string());
  const Route* route = nullptr;
  for (const Route& r : kRoutes) {
    if (program == r.program && cmd == r.cmd) {
      route = &r;
      break;
    }
  }
  if (!route) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu);
  if (!db.is_open() || !error.empty()) return finish(0, std::string());  // the database never opened
  Ctx c(rec, route->arg);
  const bool done = transaction([&] {
    // The store's texts are checked on every request, not only on those
    // that register the store.
    c.args.text("vetra_tenpo_name", kMaxStoreText, false);
    c.args.text("vetra_tenpo_addr", kMaxStoreText, false);
    return !c.args.bad && (this->*route->fn)(c) && !c.args.bad;
  });
  return done ? finish(1, c.records) : finish(0, std::string());
}

}  // namespace svcsim

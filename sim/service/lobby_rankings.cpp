// LobbyRankingDemo*: the nine rankings, computed from the play records
// when asked.  A ranking's SQL (lobby_ranking_sql.cpp) gives the ranked
// rows; each is completed here with the player's character and store.
// getAll answers every row, get the one rank asked for; both end with the
// calculation time.
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

namespace {

// Builds ranking answers from the entry of kRankings that c.arg selects. ranking() runs its SQL
// and numbers the rows from 1 in the order they arrive, so the SQL alone decides the places, and
// ranking_row() looks up player and store for each row it answers. ranking_all() and ranking_get()
// differ only in the flag they pass.
const char* const kJobNames[] = {"レンジャー", "スナイパー", "ソルジャー", "エンジニア", "メディック"};
const char* const kClassNames[] = {"Class-E",  "Class-D",   "Class-C",  "Class-B",   "Class-A",
                                   "Class-AA", "Class-AAA", "Master-S", "Master-SS", "Master-SSS"};

}  // namespace

Fields LobbyStore::Impl::ranking_row(std::int64_t rank, const Fields& r) {
  const std::int64_t id = field_num(r, "player_id");
  auto p = db.one(
      "SELECT p.player_name, c.character_id, c.skin_id, c.job_id, c.class_id, c.level_id, "
      "c.custom_skin_id, c.custom_emblem_id FROM players p JOIN characters c "
      "ON c.player_id = p.player_id WHERE p.player_id = ?1",
      {I(id)});
  auto t = db.one("SELECT name, address FROM tenpos WHERE tenpo_id = ?1", {I(field_num(r, "tenpo_id"))});
  // For a missing player pf refers to this empty row, from which texts read as "" and numbers as
  // 0.
  const Fields none;
  const Fields& pf = p ? *p : none;
  const std::int64_t job = field_num(pf, "job_id");
  const std::int64_t cls = field_num(pf, "class_id");
  Fields f;
  add(f, "rank", rank);
  add(f, "player_id", id);
  add(f, "player_name", field(pf, "player_name"));
  add(f, "character_id", field_num(pf, "character_id"));
  add(f, "skin_id", field_num(pf, "skin_id"));
  add(f, "skin_name", "Skin-" + num_text(field_num(pf, "skin_id")));
  add(f, "job_id", job);
  // Ids count from 1 and the array from 0, so job 3 takes kJobNames[2]; an id outside 1 to 5 gives
  // an empty name.
  add(f, "job_name", job >= 1 && job <= 5 ? euc(kJobNames[job - 1]) : std::string());
  add(f, "class_name", cls >= 1 && cls <= 10 ? std::string(kClassNames[cls - 1]) : std::string());
  add(f, "level_name", field_num(pf, "level_id"));
  add(f, "custom_skin_id", field_num(pf, "custom_skin_id"));
  add(f, "custom_emblem_id", field_num(pf, "custom_emblem_id"));
  add(f, "tenpo_name", t ? field(*t, "name") : std::string());
  add(f, "prefecture_name", t ? field(*t, "address") : std::string());
  add(f, "play_date", field(r, "play_date"));
  add(f, "rank_prev", std::int64_t{0});  // no earlier calculation is kept
  add(f, "end_date", date());
  // Columns 0 to 2 are player_id, tenpo_id and play_date, already added above. Each ranking's
  // SELECT must therefore begin with these three; what follows is passed on unchanged.
  for (std::size_t k = 3; k < r.size(); ++k) f.push_back(r[k]);
  return f;
}

bool LobbyStore::Impl::ranking(Ctx& c, bool one_rank) {
  const Ranking& def = kRankings[c.arg];
  const std::int64_t rank = one_rank ? c.args.num(def.get_arg, 1) : 0;
  const std::int64_t filter = def.filter ? c.args.num(def.filter) : 0;
  if (c.args.bad) return false;
  std::int64_t n = 0;
  // Both values are bound for every ranking, so SQL that has no use for one still names it, as in
  // ?1 = ?1.
  for (const Fields& r : db.query(def.sql, {I(filter), T(month())})) {
    // The count goes up for skipped rows too. A rank past the end of the list adds no row record,
    // yet the call succeeds.
    if (++n == rank || !one_rank) append_record(c.records, num_text(n), ranking_row(n, r));
  }
  append_record(c.records, "ranking_calc_tbl", {{"end_date", date()}});
  return true;
}

bool LobbyStore::Impl::ranking_all(Ctx& c) { return ranking(c, false); }

bool LobbyStore::Impl::ranking_get(Ctx& c) { return ranking(c, true); }

}  // namespace svcsim

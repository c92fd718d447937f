// LobbyRecord*: a player's play records.  The totals (battle, event,
// mission, story) read as zeros for what a player has not played yet; each
// put records one play.
//   LobbyRecordBattle(Vs)     battle totals (c.arg 1: the versus record)
//   LobbyRecordBattleEvent    totals per event
//   LobbyRecordBattleHistory  the newest 20 battles and their sums
//   LobbyRecordBattleSingle   single-battle high scores per map and level
//   LobbyRecordMission        per mission (1..9)
//   LobbyRecordStory          per story chapter (1..10; c.arg 1)
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

namespace {

// Fixed SQL pieces.  The record head: player_id, tenpo_id, tenpo_name,
// prefecture_name (the store's address), play_date, from a players row p,
// an optional record row r and its store t.
#define HEAD_COLUMNS                                                                                     \
  "p.player_id AS player_id, COALESCE(r.tenpo_id, 0) AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, " \
  "COALESCE(t.address, x'') AS prefecture_name, COALESCE(r.play_date, '') AS play_date"
// Z(win_num) becomes COALESCE(r.win_num, 0) AS win_num. The left joins below leave r's columns
// NULL for a player without a record, and this turns them into zeros under the plain column name.
#define Z(col) "COALESCE(r." #col ", 0) AS " #col

// A player's single battle high scores on a map, of one level or, ?3 < 0,
// of every level.
constexpr const char* kSingleSql =
    "SELECT r.player_id AS player_id, r.tenpo_id AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, "
    "COALESCE(t.address, x'') AS prefecture_name, r.play_date AS play_date, r.map_id AS map_id, "
    "r.level_id AS level_id, r.high_score AS high_score FROM battle_single r "
    "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE r.player_id = ?1 AND r.map_id = ?2 "
    "AND (?3 < 0 OR r.level_id = ?3) ORDER BY r.level_id";

}  // namespace

// ---- battle records (c.arg: 1 for the versus record)

std::optional<Fields> LobbyStore::Impl::battle_fields(std::int64_t id, int vs) {
  // The query starts from players, so a known player gives a row even without a record, and
  // nullopt means that the player does not exist. The test on r.vs belongs in the join: in the
  // WHERE clause it would drop players who have no record. Monthly points stored under another
  // month read as 0 without the row being changed.
  return db.one("SELECT " HEAD_COLUMNS ", " Z(battle_point) ", " Z(damage_point) ", " Z(win_num) ", " Z(lose_num)
                ", " Z(draw_num) ", " Z(winwin_num) ", " Z(max_winwin_num) ", " Z(defeat_num) ", " Z(tag_num)
                ", " Z(mvp_num) ", " Z(restart_num) ", " Z(comeback_num)
                ", CASE WHEN r.month = ?3 THEN r.monthly ELSE 0 END AS monthly, " Z(gold_num) ", " Z(silver_num)
                ", " Z(bronze_num)
                " FROM players p LEFT JOIN battle_records r ON r.player_id = p.player_id AND r.vs = ?2 "
                "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                {I(id), I(vs), T(month())});
}

bool LobbyStore::Impl::battle_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  if (c.args.bad) return false;
  // This also serves as the check that the player exists, so player_exists() is not called.
  std::optional<Fields> f = battle_fields(id, c.arg);
  if (!f) return false;
  append_record(c.records, num_text(id), *f);
  return true;
}

// battle_result: 3 won, 2 draw, 1 lost, 0 no battle (the registration's
// starting points).  Monthly points count battles only.
bool LobbyStore::Impl::battle_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t point = c.args.num("battle_point");
  const std::int64_t damage = c.args.num("damage_point", 0);
  const std::int64_t defeat = c.args.num("defeat_num", 0);
  const std::int64_t tag = c.args.num("tag_num", 0);
  const std::int64_t restart = c.args.num("restart_num", 0);
  // A 3 lengthens the winning run, 1 and 2 end it, and 0 leaves the run, the three result counts
  // and the monthly points alone. The other totals grow with any result.
  const std::int64_t result = c.args.num("battle_result", 0, 3);
  const std::int64_t mvp = c.args.num("mvp_flag", 0, 1);
  const std::int64_t comeback = c.args.num("comeback_flag", 0, 1);
  if (c.args.bad || !player_exists(id)) return false;
  // The first play needs a row for the UPDATE to find, or it would change nothing and be refused.
  // A row that is already there is left as it is.
  db.exec("INSERT OR IGNORE INTO battle_records(player_id, vs) VALUES(?1, ?2)", {I(id), I(c.arg)});
  // Every right-hand side sees the row as it was before the UPDATE, so max_winwin_num must work
  // out winwin_num + 1 itself: a run of 4 with a best of 4 becomes 5 and 5 on a win. Comparisons
  // such as (?10 = 3) count as 1 or 0. Points are held between 0 and 2147483647. If the stored
  // month is not the current one, the monthly sum restarts, so 700 from last month and 50 now give
  // 50.
  return db.exec(
             "UPDATE battle_records SET tenpo_id = ?3, play_date = ?4, "
             "battle_point = MIN(MAX(battle_point + ?5, 0), 2147483647), "
             "damage_point = MIN(damage_point + ?6, 2147483647), defeat_num = MIN(defeat_num + ?7, 2147483647), "
             "tag_num = MIN(tag_num + ?8, 2147483647), restart_num = MIN(restart_num + ?9, 2147483647), "
             "win_num = win_num + (?10 = 3), draw_num = draw_num + (?10 = 2), lose_num = lose_num + (?10 = 1), "
             "winwin_num = CASE WHEN ?10 = 3 THEN winwin_num + 1 WHEN ?10 IN (1, 2) THEN 0 ELSE winwin_num END, "
             "max_winwin_num = MAX(max_winwin_num, CASE WHEN ?10 = 3 THEN winwin_num + 1 ELSE 0 END), "
             "mvp_num = mvp_num + ?11, comeback_num = comeback_num + ?12, "
             "monthly = MIN(MAX((CASE WHEN month = ?13 THEN monthly ELSE 0 END) + "
             "(CASE WHEN ?10 BETWEEN 1 AND 3 THEN ?5 ELSE 0 END), 0), 2147483647), month = ?13 "
             "WHERE player_id = ?1 AND vs = ?2",
             {I(id), I(c.arg), I(tenpo(c)), T(date()), I(point), I(damage), I(defeat), I(tag), I(restart), I(result),
              I(mvp), I(comeback), T(month())}) == 1;
}

// ---- event battle records

bool LobbyStore::Impl::event_record_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t event = c.args.num("event_id");
  if (c.args.bad) return false;
  // The event is not looked up, so an id without a record reads as zeros whether or not the event
  // exists. The event_id in the answer comes from ?2, since the joined column would be NULL in
  // that case.
  auto f = db.one("SELECT " HEAD_COLUMNS ", " Z(battle_point) ", " Z(defeat_num) ", " Z(tag_num) ", " Z(mvp_num)
                  ", " Z(comeback_num) ", " Z(sg) ", ?2 AS event_id "
                  "FROM players p LEFT JOIN battle_event r ON r.player_id = p.player_id AND r.event_id = ?2 "
                  "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                  {I(id), I(event)});
  if (!f) return false;
  append_record(c.records, num_text(id), *f);
  return true;
}

bool LobbyStore::Impl::event_record_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t point = c.args.num("battle_point");
  const std::int64_t defeat = c.args.num("defeat_num", 0);
  const std::int64_t tag = c.args.num("tag_num", 0);
  const std::int64_t mvp = c.args.num("mvp_flag", 0, 1);
  const std::int64_t comeback = c.args.num("comeback_flag", 0, 1);
  const std::int64_t money = c.args.num("money");
  const std::int64_t event = c.args.num("event_id");
  if (c.args.bad || !player_exists(id)) return false;
  // Unlike the get, a put needs the event to exist, though not to be active. The test comes before
  // the insert so that no record is made for an unknown event.
  if (!db.one("SELECT 1 FROM events WHERE event_id = ?1", {I(event)})) return false;
  db.exec("INSERT OR IGNORE INTO battle_event(player_id, event_id) VALUES(?1, ?2)", {I(id), I(event)});
  // The money is added to sg, which is held between 0 and 2147483647 just as the points are: 100
  // with a change of -150 ends at 0.
  return db.exec(
             "UPDATE battle_event SET tenpo_id = ?3, play_date = ?4, "
             "battle_point = MIN(MAX(battle_point + ?5, 0), 2147483647), "
             "defeat_num = MIN(defeat_num + ?6, 2147483647), tag_num = MIN(tag_num + ?7, 2147483647), "
             "mvp_num = mvp_num + ?8, comeback_num = comeback_num + ?9, sg = MIN(MAX(sg + ?10, 0), 2147483647) "
             "WHERE player_id = ?1 AND event_id = ?2",
             {I(id), I(event), I(tenpo(c)), T(date()), I(point), I(defeat), I(tag), I(mvp), I(comeback), I(money)}) ==
         1;
}

// ---- battle history: the newest 20 battles, 1 = newest; the sums are
// over those 20.

std::vector<Fields> LobbyStore::Impl::history(std::int64_t id) {
  // Sorting by history_id gives the order of entry, which play_date could not do for several
  // battles on one day. Older battles stay in the table but are neither listed nor summed.
  std::vector<Fields> rows = db.query(
      "SELECT h.player_id AS player_id, h.tenpo_id AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, "
      "COALESCE(t.address, x'') AS prefecture_name, h.play_date AS play_date, h.damage_point AS damage_point, "
      "h.win_num AS win_num, h.defeat_num AS defeat_num, h.tag_num AS tag_num, h.restart_num AS restart_num, "
      "h.battle_result AS battle_result, h.matching_id AS matching_id, h.rank_no AS rank "
      "FROM battle_history h LEFT JOIN tenpos t ON t.tenpo_id = h.tenpo_id WHERE h.player_id = ?1 "
      "ORDER BY h.history_id DESC LIMIT 20",
      {I(id)});
  // The sums need a full pass over the rows before the second loop can write them into any. Their
  // order is that of names, so sums[0] is damage_point and sums[4] restart_num, and the add()
  // calls below rely on it.
  std::int64_t sums[5] = {};
  const char* const names[5] = {"damage_point", "win_num", "defeat_num", "tag_num", "restart_num"};
  for (const Fields& r : rows) {
    for (int k = 0; k < 5; ++k) sums[k] += field_num(r, names[k]);
  }
  // Every row gets the same totals, so a caller can take them from whichever row it has. With
  // three battles, each row says history_num 3.
  for (Fields& r : rows) {
    add(r, "sum_damage_point", sums[0]);
    add(r, "sum_win_num", sums[1]);
    add(r, "sum_defeat_num", sums[2]);
    add(r, "sum_tag_num", sums[3]);
    add(r, "sum_restart_num", sums[4]);
    add(r, "history_num", static_cast<std::int64_t>(rows.size()));
  }
  return rows;
}

bool LobbyStore::Impl::history_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t damage = c.args.num("damage_point", 0);
  const std::int64_t defeat = c.args.num("defeat_num", 0);
  const std::int64_t tag = c.args.num("tag_num", 0);
  const std::int64_t restart = c.args.num("restart_num", 0);
  const std::int64_t result = c.args.num("battle_result", 0, 3);
  const std::int64_t matching = c.args.num("matching_id", 0);
  const std::int64_t rank = c.args.num("rank", 1, 8);
  if (c.args.bad || !player_exists(id)) return false;
  // win_num is 1 only for result 3, so that summing the column in history() counts the wins.
  db.exec(
      "INSERT INTO battle_history(player_id, tenpo_id, play_date, damage_point, win_num, defeat_num, tag_num, "
      "restart_num, battle_result, matching_id, rank_no) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {I(id), I(tenpo(c)), T(date()), I(damage), I(result == 3 ? 1 : 0), I(defeat), I(tag), I(restart), I(result),
       I(matching), I(rank)});
  // Places 1 to 3 are medals on the battle record.
  db.exec("INSERT OR IGNORE INTO battle_records(player_id, vs) VALUES(?1, 0)", {I(id)});
  // Each comparison adds 1 or 0: rank 2 adds one silver, and ranks 4 to 8 change nothing. The
  // medals go to the vs 0 record, whatever c.arg is.
  db.exec(
      "UPDATE battle_records SET gold_num = gold_num + (?2 = 1), silver_num = silver_num + (?2 = 2), "
      "bronze_num = bronze_num + (?2 = 3) WHERE player_id = ?1 AND vs = 0",
      {I(id), I(rank)});
  // The statements' results are not looked at here; a failure shows in db.failed.
  return true;
}

bool LobbyStore::Impl::history_all(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  if (c.args.bad || !player_exists(id)) return false;
  int n = 0;
  // The records are numbered from 1 for the newest. A known player without battles succeeds with
  // no records at all.
  for (const Fields& r : history(id)) append_record(c.records, num_text(++n), r);
  return true;
}

bool LobbyStore::Impl::history_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  // This is a place in the newest-first list, not the history_id column of the table, so the same
  // number means a different battle once another one is stored.
  const std::int64_t at = c.args.num("history_id", 1, kHistoryRows);
  if (c.args.bad || !player_exists(id)) return false;
  std::vector<Fields> rows = history(id);
  // A place past the end is refused, such as 4 when there are three battles. The range above keeps
  // the place at 1 or more, so the index at - 1 stays inside the list.
  if (static_cast<std::size_t>(at) > rows.size()) return false;
  append_record(c.records, num_text(at), rows[at - 1]);
  return true;
}

// The newest battle with the sums; zeros for a player without battles.
bool LobbyStore::Impl::history_sum(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  if (c.args.bad || !player_exists(id)) return false;
  std::vector<Fields> rows = history(id);
  Fields f;
  if (!rows.empty()) {
    // The first row already carries the sums that history() added.
    f = rows.front();
  } else {
    f = {
        {"player_id", num_text(id)}, {"tenpo_id", "0"}, {"tenpo_name", ""}, {"prefecture_name", ""}, {"play_date", ""}};
    for (const char* name :
         {"damage_point", "win_num", "defeat_num", "tag_num", "restart_num", "battle_result", "matching_id", "rank",
          "sum_damage_point", "sum_win_num", "sum_defeat_num", "sum_tag_num", "sum_restart_num", "history_num"}) {
      add(f, name, std::int64_t{0});
    }
  }
  append_record(c.records, num_text(id), f);
  return true;
}

// ---- single battle high scores per map and level (0..4)

bool LobbyStore::Impl::single_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t map = c.args.num("map_id", 0);
  const std::int64_t level = c.args.num("level_id", 0, 4);
  // Only a higher score takes over the store and date. With 500 stored, another 500 keeps the old
  // ones and 501 brings its own. A lower score still counts as one changed row, so the put
  // succeeds.
  const std::int64_t score = c.args.num("high_score", 0);
  if (c.args.bad || !player_exists(id)) return false;
  // The record is the best score: its store and date are the best play's.
  return db.exec(
             "INSERT INTO battle_single(player_id, map_id, level_id, tenpo_id, play_date, high_score) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(player_id, map_id, level_id) DO UPDATE SET "
             "tenpo_id = CASE WHEN excluded.high_score > high_score THEN excluded.tenpo_id ELSE tenpo_id END, "
             "play_date = CASE WHEN excluded.high_score > high_score THEN excluded.play_date ELSE play_date END, "
             "high_score = MAX(high_score, excluded.high_score)",
             {I(id), I(map), I(level), I(tenpo(c)), T(date()), I(score)}) == 1;
}

bool LobbyStore::Impl::single_all(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t map = c.args.num("map_id", 0);
  if (c.args.bad || !player_exists(id)) return false;
  // The -1 turns off the level test in kSingleSql, so all levels with a score come back in rising
  // order. Levels not yet played have no row and are left out, not sent as zeros.
  for (const Fields& r : db.query(kSingleSql, {I(id), I(map), I(-1)})) {
    // The name joins map and level: level 4 on map 2 becomes "2:4".
    append_record(c.records, num_text(map) + ":" + field(r, "level_id"), r);
  }
  return true;
}

bool LobbyStore::Impl::single_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t map = c.args.num("map_id", 0);
  const std::int64_t level = c.args.num("level_id", 0, 4);
  if (c.args.bad || !player_exists(id)) return false;
  auto row = db.one(kSingleSql, {I(id), I(map), I(level)});
  // A level without a score is no error: the call succeeds with no record.
  if (row) append_record(c.records, num_text(level), *row);
  return true;
}

// ---- mission (1..9) and story (1..10) records; c.arg 1 for story

std::optional<Fields> LobbyStore::Impl::stage_fields(bool story, std::int64_t id, std::int64_t n) {
  // Stories and missions have different tables and columns, hence two statements of one shape. In
  // both the stage number is tested in the join, so a stage not yet played gives a row of zeros,
  // and nullopt is left to mean an unknown player. The number is sent back from ?2 because the
  // joined column would be NULL for such a stage.
  if (story) {
    return db.one("SELECT " HEAD_COLUMNS ", " Z(high_score) ", " Z(clear_time) ", " Z(score1) ", " Z(time1)
                  ", " Z(score2) ", " Z(time2) ", " Z(score3) ", " Z(time3) ", " Z(score4) ", " Z(time4)
                  ", " Z(score5) ", " Z(time5) ", COALESCE(r.continue_num, 0) AS \"continue\", ?2 AS story_id "
                  "FROM players p LEFT JOIN story_records r ON r.player_id = p.player_id AND r.story_id = ?2 "
                  "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                  {I(id), I(n)});
  }
  // The play and clear counts are kept apart for single (S) and multi play (M), as mission_put()
  // stores them.
  return db.one("SELECT " HEAD_COLUMNS ", " Z(high_score) ", " Z(clear_time) ", " Z(clear_numS) ", " Z(clear_numM)
                ", " Z(play_numS) ", " Z(play_numM) ", " Z(top_num) ", " Z(defeat_num) ", " Z(death_num)
                ", ?2 AS mission_id "
                "FROM players p LEFT JOIN mission_records r ON r.player_id = p.player_id AND r.mission_id = ?2 "
                "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                {I(id), I(n)});
}

bool LobbyStore::Impl::stage_all(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  if (c.args.bad || !player_exists(id)) return false;
  const int count = c.arg ? kStoryRecords : kMissionRecords;
  // Each number up to the count gets a record, played or not, so the length of the list does not
  // depend on the player.
  for (int n = 1; n <= count; ++n) {
    std::optional<Fields> f = stage_fields(c.arg != 0, id, n);
    if (!f) return false;
    append_record(c.records, num_text(n), *f);
  }
  return true;
}

bool LobbyStore::Impl::stage_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  // c.arg decides both the argument's name and its upper limit, and must agree with the table
  // picked in stage_fields().
  const std::int64_t n =
      c.arg ? c.args.num("story_id", 1, kStoryRecords) : c.args.num("mission_id", 1, kMissionRecords);
  if (c.args.bad) return false;
  std::optional<Fields> f = stage_fields(c.arg != 0, id, n);
  if (!f) return false;
  append_record(c.records, num_text(n), *f);
  return true;
}

// A mission play: counts by single (sm_flag 0) or multi play, the best
// score, and the fastest clear.
bool LobbyStore::Impl::mission_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t score = c.args.num("high_score", 0);
  const std::int64_t time = c.args.num("clear_time", 0);
  const std::int64_t defeat = c.args.num("defeat_num", 0);
  const std::int64_t death = c.args.num("death_num", 0);
  const std::int64_t clear = c.args.num("clear_flag", 0, 1);
  const std::int64_t top = c.args.num("top_flag", 0, 1);
  // Any value other than 0 becomes 1, because the SQL tests ?11 against exactly 0 and 1; a raw 2
  // would be counted as neither kind of play.
  const std::int64_t multi = c.args.num("sm_flag") != 0;
  const std::int64_t mission = c.args.num("mission_id", 1, kMissionRecords);
  if (c.args.bad || !player_exists(id)) return false;
  db.exec("INSERT OR IGNORE INTO mission_records(player_id, mission_id) VALUES(?1, ?2)", {I(id), I(mission)});
  // A clear_time of 0 means no timed clear yet, so the first one is taken whatever its length:
  // from 0, a clear in 95 gives 95, one in 120 keeps it and one in 80 gives 80. A time sent
  // without clear_flag is ignored. The best score and the fastest time are kept separately and may
  // come from different plays, while store and date are those of the latest play.
  return db.exec(
             "UPDATE mission_records SET tenpo_id = ?3, play_date = ?4, high_score = MAX(high_score, ?5), "
             "clear_time = CASE WHEN ?9 = 1 AND ?6 > 0 AND (clear_time = 0 OR ?6 < clear_time) THEN ?6 "
             "ELSE clear_time END, "
             "play_numS = play_numS + (?11 = 0), play_numM = play_numM + (?11 = 1), "
             "clear_numS = clear_numS + (?11 = 0 AND ?9 = 1), clear_numM = clear_numM + (?11 = 1 AND ?9 = 1), "
             "top_num = top_num + ?10, defeat_num = MIN(defeat_num + ?7, 2147483647), "
             "death_num = MIN(death_num + ?8, 2147483647) WHERE player_id = ?1 AND mission_id = ?2",
             {I(id), I(mission), I(tenpo(c)), T(date()), I(score), I(time), I(defeat), I(death), I(clear), I(top),
              I(multi)}) == 1;
}

// A story play: the chapter keeps the stages of its best run.
bool LobbyStore::Impl::story_put(Ctx& c) {
  const std::int64_t story = c.args.num("story_id", 1, kStoryRecords);
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t score = c.args.num("high_score", 0);
  const std::int64_t time = c.args.num("clear_time", 0);
  // Scores and times alternate here in the order of names: stage[0] is score1 and stage[9] is
  // time5. They are bound as ?7 to ?16, so a change in this order has to be made in the UPDATE
  // too.
  std::int64_t stage[10];
  static const char* const names[10] = {"score1", "time1",  "score2", "time2",  "score3",
                                        "time3",  "score4", "time4",  "score5", "time5"};
  for (int k = 0; k < 10; ++k) stage[k] = c.args.num(names[k], 0);
  const std::int64_t continues = c.args.num("continue", 0);
  if (c.args.bad || !player_exists(id)) return false;
  // As with the other puts, this provides the row that the UPDATE changes, and leaves an existing
  // chapter untouched.
  db.exec("INSERT OR IGNORE INTO story_records(player_id, story_id) VALUES(?1, ?2)", {I(id), I(story)});
  // Each CASE compares with the high_score from before the UPDATE, although that column is set in
  // the same statement, so a run's values are taken together or not at all. An equal score
  // replaces the run: with 3000 stored, a second 3000 brings its own times and continues, while
  // 2900 changes only store and date. clear_time is therefore the time of the kept run and can go
  // up, unlike a mission's.
  return db.exec(
             "UPDATE story_records SET tenpo_id = ?3, play_date = ?4, "
             "clear_time = CASE WHEN ?5 >= high_score THEN ?6 ELSE clear_time END, "
             "score1 = CASE WHEN ?5 >= high_score THEN ?7 ELSE score1 END, "
             "time1 = CASE WHEN ?5 >= high_score THEN ?8 ELSE time1 END, "
             "score2 = CASE WHEN ?5 >= high_score THEN ?9 ELSE score2 END, "
             "time2 = CASE WHEN ?5 >= high_score THEN ?10 ELSE time2 END, "
             "score3 = CASE WHEN ?5 >= high_score THEN ?11 ELSE score3 END, "
             "time3 = CASE WHEN ?5 >= high_score THEN ?12 ELSE time3 END, "
             "score4 = CASE WHEN ?5 >= high_score THEN ?13 ELSE score4 END, "
             "time4 = CASE WHEN ?5 >= high_score THEN ?14 ELSE time4 END, "
             "score5 = CASE WHEN ?5 >= high_score THEN ?15 ELSE score5 END, "
             "time5 = CASE WHEN ?5 >= high_score THEN ?16 ELSE time5 END, "
             "continue_num = CASE WHEN ?5 >= high_score THEN ?17 ELSE continue_num END, "
             "high_score = MAX(high_score, ?5) WHERE player_id = ?1 AND story_id = ?2",
             {I(id), I(story), I(tenpo(c)), T(date()), I(score), I(time), I(stage[0]), I(stage[1]), I(stage[2]),
              I(stage[3]), I(stage[4]), I(stage[5]), I(stage[6]), I(stage[7]), I(stage[8]), I(stage[9]),
              I(continues)}) == 1;
}

#undef Z
#undef HEAD_COLUMNS

}  // namespace svcsim

// The lobby store's tables, created when the database is opened (existing
// ones are kept: a database file lives on between runs), and the seed a
// fresh database gets: the chapter and mission catalogues, a first map
// schedule, the default settings in meta.
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

namespace lobby {

namespace {

// Texts from the cabinet are BLOBs (EUC-JP bytes); dates are TEXT
// "YYYY-MM-DD HH:MM:SS"; every counter is an INTEGER that starts at 0.
// mission_flags and story_flags hold two characters per mission (12) and
// story chapter (10): played, cleared ("00", "10", "11").
const char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tenpos(
  tenpo_id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE, address BLOB NOT NULL DEFAULT x'');
CREATE TABLE IF NOT EXISTS cards(
  card_id TEXT PRIMARY KEY, old_card_id TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL CHECK(status BETWEEN 0 AND 6), limit_count INTEGER NOT NULL DEFAULT 0,
  player_id INTEGER NOT NULL DEFAULT 0,
  create_date TEXT NOT NULL DEFAULT '', create_tenpo_id INTEGER NOT NULL DEFAULT 0,
  last_play_date TEXT NOT NULL DEFAULT '', last_play_tenpo_id INTEGER NOT NULL DEFAULT 0,
  modify_date TEXT NOT NULL DEFAULT '', modify_tenpo_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS players(
  player_id INTEGER PRIMARY KEY, create_card_id TEXT NOT NULL DEFAULT '', player_name BLOB NOT NULL,
  camp_id INTEGER NOT NULL DEFAULT 0, wallet_id INTEGER NOT NULL DEFAULT 0,
  create_date TEXT NOT NULL DEFAULT '', modify_date TEXT NOT NULL DEFAULT '',
  web_modify_date TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS characters(
  player_id INTEGER PRIMARY KEY, character_id INTEGER NOT NULL, job_id INTEGER NOT NULL,
  skin_id INTEGER NOT NULL, class_id INTEGER NOT NULL DEFAULT 1, level_id INTEGER NOT NULL DEFAULT 1,
  custom_skin_id INTEGER NOT NULL DEFAULT 0, custom_emblem_id INTEGER NOT NULL DEFAULT 0,
  prize_money INTEGER NOT NULL DEFAULT 0, flag_slot INTEGER NOT NULL DEFAULT 0,
  mission_flags TEXT NOT NULL DEFAULT '000000000000000000000000',
  story_flags TEXT NOT NULL DEFAULT '00000000000000000000');
CREATE TABLE IF NOT EXISTS character_slots(
  player_id INTEGER NOT NULL, slot INTEGER NOT NULL CHECK(slot BETWEEN 1 AND 8),
  weapon_id INTEGER NOT NULL DEFAULT 0, color_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(player_id, slot));
CREATE TABLE IF NOT EXISTS character_messages(
  player_id INTEGER NOT NULL, message_no INTEGER NOT NULL CHECK(message_no BETWEEN 1 AND 24),
  text BLOB NOT NULL, PRIMARY KEY(player_id, message_no));
CREATE TABLE IF NOT EXISTS battle_records(
  player_id INTEGER NOT NULL, vs INTEGER NOT NULL, tenpo_id INTEGER NOT NULL DEFAULT 0,
  play_date TEXT NOT NULL DEFAULT '',
  battle_point INTEGER NOT NULL DEFAULT 0, damage_point INTEGER NOT NULL DEFAULT 0,
  win_num INTEGER NOT NULL DEFAULT 0, lose_num INTEGER NOT NULL DEFAULT 0, draw_num INTEGER NOT NULL DEFAULT 0,
  winwin_num INTEGER NOT NULL DEFAULT 0, max_winwin_num INTEGER NOT NULL DEFAULT 0,
  defeat_num INTEGER NOT NULL DEFAULT 0, tag_num INTEGER NOT NULL DEFAULT 0, mvp_num INTEGER NOT NULL DEFAULT 0,
  restart_num INTEGER NOT NULL DEFAULT 0, comeback_num INTEGER NOT NULL DEFAULT 0,
  monthly INTEGER NOT NULL DEFAULT 0, month TEXT NOT NULL DEFAULT '',
  gold_num INTEGER NOT NULL DEFAULT 0, silver_num INTEGER NOT NULL DEFAULT 0, bronze_num INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, vs));
CREATE TABLE IF NOT EXISTS battle_history(
  history_id INTEGER PRIMARY KEY AUTOINCREMENT, player_id INTEGER NOT NULL, tenpo_id INTEGER NOT NULL,
  play_date TEXT NOT NULL, damage_point INTEGER NOT NULL, win_num INTEGER NOT NULL,
  defeat_num INTEGER NOT NULL, tag_num INTEGER NOT NULL, restart_num INTEGER NOT NULL,
  battle_result INTEGER NOT NULL, matching_id INTEGER NOT NULL, rank_no INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS battle_history_player ON battle_history(player_id, history_id);
CREATE TABLE IF NOT EXISTS battle_single(
  player_id INTEGER NOT NULL, map_id INTEGER NOT NULL, level_id INTEGER NOT NULL,
  tenpo_id INTEGER NOT NULL DEFAULT 0, play_date TEXT NOT NULL DEFAULT '', high_score INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, map_id, level_id));
CREATE TABLE IF NOT EXISTS battle_event(
  player_id INTEGER NOT NULL, event_id INTEGER NOT NULL, tenpo_id INTEGER NOT NULL DEFAULT 0,
  play_date TEXT NOT NULL DEFAULT '', battle_point INTEGER NOT NULL DEFAULT 0,
  defeat_num INTEGER NOT NULL DEFAULT 0, tag_num INTEGER NOT NULL DEFAULT 0, mvp_num INTEGER NOT NULL DEFAULT 0,
  comeback_num INTEGER NOT NULL DEFAULT 0, sg INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(player_id, event_id));
CREATE TABLE IF NOT EXISTS mission_records(
  player_id INTEGER NOT NULL, mission_id INTEGER NOT NULL, tenpo_id INTEGER NOT NULL DEFAULT 0,
  play_date TEXT NOT NULL DEFAULT '', high_score INTEGER NOT NULL DEFAULT 0, clear_time INTEGER NOT NULL DEFAULT 0,
  clear_numS INTEGER NOT NULL DEFAULT 0, clear_numM INTEGER NOT NULL DEFAULT 0,
  play_numS INTEGER NOT NULL DEFAULT 0, play_numM INTEGER NOT NULL DEFAULT 0, top_num INTEGER NOT NULL DEFAULT 0,
  defeat_num INTEGER NOT NULL DEFAULT 0, death_num INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(player_id, mission_id));
CREATE TABLE IF NOT EXISTS story_records(
  player_id INTEGER NOT NULL, story_id INTEGER NOT NULL, tenpo_id INTEGER NOT NULL DEFAULT 0,
  play_date TEXT NOT NULL DEFAULT '', high_score INTEGER NOT NULL DEFAULT 0, clear_time INTEGER NOT NULL DEFAULT 0,
  score1 INTEGER NOT NULL DEFAULT 0, score2 INTEGER NOT NULL DEFAULT 0, score3 INTEGER NOT NULL DEFAULT 0,
  score4 INTEGER NOT NULL DEFAULT 0, score5 INTEGER NOT NULL DEFAULT 0,
  time1 INTEGER NOT NULL DEFAULT 0, time2 INTEGER NOT NULL DEFAULT 0, time3 INTEGER NOT NULL DEFAULT 0,
  time4 INTEGER NOT NULL DEFAULT 0, time5 INTEGER NOT NULL DEFAULT 0, continue_num INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, story_id));
CREATE TABLE IF NOT EXISTS events(
  event_id INTEGER PRIMARY KEY, event_name BLOB NOT NULL, entry_charajob TEXT NOT NULL, entry_skin TEXT NOT NULL,
  score_type INTEGER NOT NULL, image_url TEXT NOT NULL, register_unixtime INTEGER NOT NULL,
  active INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS map_schedules(
  map_schedule_id INTEGER PRIMARY KEY, map_date TEXT NOT NULL, map_id INTEGER NOT NULL, map_name BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS chapters(
  chapter_id INTEGER PRIMARY KEY, chapter_name BLOB NOT NULL, chapter_name_e TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS missions(
  mission_id INTEGER PRIMARY KEY, mission_name BLOB NOT NULL, mission_name_e TEXT NOT NULL,
  useflag INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS entries(
  player_id INTEGER NOT NULL, vs INTEGER NOT NULL, tenpo_id INTEGER NOT NULL, class_id INTEGER NOT NULL,
  character_id INTEGER NOT NULL, job_id INTEGER NOT NULL, skin_id INTEGER NOT NULL, team_id INTEGER NOT NULL,
  entry_time INTEGER NOT NULL, matching_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(player_id, vs));
CREATE TABLE IF NOT EXISTS matchings(
  matching_id INTEGER PRIMARY KEY AUTOINCREMENT, vs INTEGER NOT NULL, matching_time INTEGER NOT NULL,
  create_player_id INTEGER NOT NULL, red_cnt INTEGER NOT NULL, blue_cnt INTEGER NOT NULL,
  world_id INTEGER NOT NULL, ip_addr TEXT NOT NULL, port INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS matching_players(
  matching_id INTEGER NOT NULL, slot INTEGER NOT NULL CHECK(slot BETWEEN 1 AND 8), player_id INTEGER NOT NULL,
  PRIMARY KEY(matching_id, slot));
INSERT OR IGNORE INTO meta VALUES('version_max', '0014'), ('version_min', '0014'),
  ('world_id', '1'), ('server_ip', '127.0.0.1'), ('server_port', '27015'),
  ('check_time', '1'), ('wait_timeout', '30'), ('min_players', '1'), ('next_guest_id', '1000000');
PRAGMA user_version = 1;
)sql";

}  // namespace

// Tables in snapshot order.
const char* const kTables[] = {"meta",
                               "tenpos",
                               "cards",
                               "players",
                               "characters",
                               "character_slots",
                               "character_messages",
                               "battle_records",
                               "battle_history",
                               "battle_single",
                               "battle_event",
                               "mission_records",
                               "story_records",
                               "events",
                               "map_schedules",
                               "chapters",
                               "missions",
                               "entries",
                               "matchings",
                               "matching_players"};
// Taken from the array itself, so a name added above is enough for snapshot(), which loops up to
// this count, to dump the new table. There are 20 names now, one for each CREATE TABLE in kSchema;
// a table created there but not named here would be missing from the dump.
const std::size_t kTableCount = sizeof kTables / sizeof kTables[0];

}  // namespace lobby

using namespace lobby;

// Opens the database, creates the tables, then fills the seed rows; each step needs the one
// before. The constructor calls it with mu held, so it takes no lock itself. It issues no BEGIN,
// so a failure part way can leave earlier seed rows in the file; the next open adds the catalogue
// rows still missing.
bool LobbyStore::Impl::open(const std::string& path) {
  if (!db.open(path, &error)) return false;
  // The script runs on an old file as well as a new one. IF NOT EXISTS leaves a table that is
  // already there as it was, so a column added to kSchema does not reach existing files by itself.
  // The meta defaults use INSERT OR IGNORE: after set_battle_server has stored port 27016, the
  // next open keeps 27016 and does not go back to 27015.
  if (!db.script(kSchema, &error)) return false;
  // The catalogues and a first map schedule, for a fresh database.
  static const char* const chapters[] = {"序章",   "第一章", "第二章", "第三章", "第四章",
                                         "第五章", "第六章", "第七章", "第八章", "終章"};
  // The inserts below do not look at what exec returns; a failure is picked up from this flag
  // once, at the end. It is cleared first so that the final test speaks for the seed statements
  // alone.
  db.failed = false;
  // Ids run from 1 while the names are indexed from 0, so i = 1 takes chapters[0] and i = 10 takes
  // chapters[9]. The array holds ten names, so kStoryRecords must not go above 10 unless names are
  // added, or the loop would read past the end.
  for (int i = 1; i <= kStoryRecords; ++i) {
    // An id already in the table is skipped, so a name changed in the file survives a restart. The
    // number in the English name is the row id, not the number in the Japanese one: id 1 is the
    // prologue 序章 with "Chapter 1", and id 2 is 第一章 with "Chapter 2".
    db.exec("INSERT OR IGNORE INTO chapters VALUES(?1, ?2, ?3)",
            {I(i), B(euc(chapters[i - 1])), T("Chapter " + num_text(i))});
  }
  // Mission names are built from the id, so there is no name array to keep in step with
  // kMissionRecords. The mission_flags default in the characters table is a fixed text, though: 24
  // characters for 12 missions at two each, so a larger count needs a longer default.
  for (int i = 1; i <= kMissionRecords; ++i) {
    // The statement names no columns, so its values follow the order in CREATE TABLE missions,
    // ending with 1 for useflag. The digits are added after euc() has run, which works because
    // ASCII digits have the same bytes in EUC-JP.
    db.exec("INSERT OR IGNORE INTO missions VALUES(?1, ?2, ?3, 1)",
            {I(i), B(euc("ミッション") + num_text(i)), T("Mission " + num_text(i))});
  }
  // Here the whole table must be empty, not just id 1 missing. INSERT OR IGNORE would bring row 1
  // back into a database whose schedules use other ids, for example one that holds just schedule
  // 5.
  if (!db.one("SELECT 1 FROM map_schedules LIMIT 1")) {
    db.exec("INSERT INTO map_schedules VALUES(1, '2000-01-01 00:00:00', 1, ?1)", {B(euc("市街地"))});
  }
  // A non-empty error switches the store off: ok() turns false and answer() gives status 0 for the
  // routes it knows, even though the database itself is open. This keeps a store with half a
  // catalogue from serving requests.
  if (db.failed) error = "cannot fill the catalogues";
  return !db.failed;
}

}  // namespace svcsim

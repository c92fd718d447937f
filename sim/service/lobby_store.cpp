// Map of this file:
//   SQLite helpers      Val (a bound value), Fields (a row as named texts), Db
//   schema              the tables, created on open
//   request checks      Args: required and optional arguments, bounded and typed
//   answers             XML of a status and records
//   Impl                one handler per program and command, the route table,
//                       the ranking definitions, the test controls
#include "sim/service/lobby_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

namespace svcsim {

namespace {

// ------------------------------------------------------------------ SQLite

// A value bound to a statement.  Card ids, dates and other ASCII go in as
// TEXT; texts that came from the cabinet (EUC-JP bytes) as BLOB, so that no
// layer takes them for UTF-8.
struct Val {
  enum Kind { Int, Text, Blob } kind;
  std::int64_t i = 0;
  std::string s;
};
Val I(std::int64_t v) { return Val{Val::Int, v, {}}; }
Val T(std::string v) { return Val{Val::Text, 0, std::move(v)}; }
Val B(std::string v) { return Val{Val::Blob, 0, std::move(v)}; }

// A row as (element name, text) pairs: column names become element names.
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string& field(const Fields& f, const char* name) {
  static const std::string empty;
  for (const auto& kv : f) {
    if (kv.first == name) return kv.second;
  }
  return empty;
}

std::int64_t field_num(const Fields& f, const char* name) {
  return std::strtoll(field(f, name).c_str(), nullptr, 10);
}

class Db {
 public:
  ~Db() {
    if (h_) sqlite3_close_v2(h_);
  }
  bool open(const std::string& path, std::string* error) {
    const int rc = sqlite3_open_v2(path.c_str(), &h_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *error = h_ ? sqlite3_errmsg(h_) : sqlite3_errstr(rc);
      return false;
    }
    sqlite3_busy_timeout(h_, 5000);  // another process on the same file
    return true;
  }
  bool is_open() const { return h_ != nullptr; }

  // Set by any statement that fails; the request is then refused.
  bool failed = false;

  std::vector<Fields> query(const char* sql, std::initializer_list<Val> binds = {}) {
    std::vector<Fields> rows;
    sqlite3_stmt* st = prepare(sql, binds);
    if (!st) return rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      Fields row;
      const int n = sqlite3_column_count(st);
      for (int c = 0; c < n; ++c) {
        std::string value;
        if (sqlite3_column_type(st, c) == SQLITE_BLOB) {
          const void* p = sqlite3_column_blob(st, c);
          value.assign(static_cast<const char*>(p), p ? sqlite3_column_bytes(st, c) : 0);
        } else if (sqlite3_column_type(st, c) != SQLITE_NULL) {
          const unsigned char* p = sqlite3_column_text(st, c);
          value.assign(reinterpret_cast<const char*>(p), p ? sqlite3_column_bytes(st, c) : 0);
        }
        row.emplace_back(sqlite3_column_name(st, c), std::move(value));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) note_failure();
    sqlite3_finalize(st);
    return rows;
  }

  std::optional<Fields> one(const char* sql, std::initializer_list<Val> binds = {}) {
    std::vector<Fields> rows = query(sql, binds);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  // Rows changed, or -1 on failure.
  int exec(const char* sql, std::initializer_list<Val> binds = {}) {
    sqlite3_stmt* st = prepare(sql, binds);
    if (!st) return -1;
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      note_failure();
      return -1;
    }
    return sqlite3_changes(h_);
  }

  std::int64_t last_id() const { return sqlite3_last_insert_rowid(h_); }

  // Whole scripts of fixed text (the schema).
  bool script(const char* sql, std::string* error) {
    char* msg = nullptr;
    if (sqlite3_exec(h_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return false;
  }

 private:
  sqlite3_stmt* prepare(const char* sql, std::initializer_list<Val> binds) {
    sqlite3_stmt* st = nullptr;
    if (!h_ || sqlite3_prepare_v2(h_, sql, -1, &st, nullptr) != SQLITE_OK) {
      note_failure();
      return nullptr;
    }
    int at = 1;
    for (const Val& v : binds) {
      int rc = SQLITE_OK;
      switch (v.kind) {
        case Val::Int: rc = sqlite3_bind_int64(st, at, v.i); break;
        case Val::Text:
          rc = sqlite3_bind_text(st, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
          break;
        case Val::Blob:
          rc = sqlite3_bind_blob(st, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        note_failure();
        return nullptr;
      }
      ++at;
    }
    return st;
  }
  void note_failure() {
    failed = true;
    if (h_) std::fprintf(stderr, "lobby store: %s\n", sqlite3_errmsg(h_));
  }

  sqlite3* h_ = nullptr;
};

// ------------------------------------------------------------------ schema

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

// Tables in snapshot order.
const char* const kTables[] = {"meta",          "tenpos",          "cards",          "players",
                               "characters",    "character_slots", "character_messages", "battle_records",
                               "battle_history", "battle_single",  "battle_event",   "mission_records",
                               "story_records", "events",          "map_schedules",  "chapters",
                               "missions",      "entries",         "matchings",      "matching_players"};

// Store texts: written here in UTF-8, sent in EUC-JP.
std::string euc(const char* utf8) { return utf8_to_eucjp(utf8).value_or(std::string()); }

const char* const kJobNames[] = {"レンジャー", "スナイパー", "ソルジャー", "エンジニア", "メディック"};
const char* const kClassNames[] = {"Class-E", "Class-D",  "Class-C",  "Class-B",   "Class-A",
                                   "Class-AA", "Class-AAA", "Master-S", "Master-SS", "Master-SSS"};

constexpr int kRankingRows = 30;     // what the attract views show
constexpr int kHistoryRows = 20;     // the battle history window
constexpr int kMissionRecords = 9;   // missions with records
constexpr int kMissionFlags = 12;    // missions with character flags
constexpr int kStoryRecords = 10;    // story chapters
constexpr int kMessages = 24;
constexpr int kSlots = 8;
// Bounds of what the cabinet sends (its field widths are in Shift_JIS
// bytes; a half-width katakana grows to two bytes in EUC-JP).
constexpr std::size_t kMaxName = 24;
constexpr std::size_t kMaxStoreText = 254;
constexpr std::size_t kMaxCardId = 16;
constexpr std::int64_t kMaxInt = INT32_MAX;

// ------------------------------------------------------------------ request checks

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Printable ASCII, two-byte EUC-JP (both bytes 0xA1..0xFE) and single-shift
// half-width katakana (0x8E, 0xA1..0xDF): what the cabinet's conversion
// produces from Shift_JIS text, and nothing that could break the XML.
bool is_lobby_text(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x7E) continue;
    if (i + 1 >= s.size()) return false;
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (c == 0x8E && d >= 0xA1 && d <= 0xDF) {
      ++i;
    } else if (c >= 0xA1 && c <= 0xFE && d >= 0xA1 && d <= 0xFE) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// The arguments of one request.  A missing or malformed required argument
// sets bad; the request is then refused whatever its handler did.
class Args {
 public:
  explicit Args(const RecordedRequest& r) : r_(r) {}
  bool bad = false;

  // A decimal integer in [lo, hi]: an optional minus sign and 1 to 10 digits.
  std::int64_t num(const char* name, std::int64_t lo = INT32_MIN, std::int64_t hi = kMaxInt) {
    std::optional<std::int64_t> v = opt(name, lo, hi);
    if (!v) bad = true;
    return v.value_or(0);
  }
  // Absent or empty: nullopt; present and malformed: bad.
  std::optional<std::int64_t> opt(const char* name, std::int64_t lo = INT32_MIN, std::int64_t hi = kMaxInt) {
    const std::optional<std::string> s = r_.param(name);
    if (!s || s->empty()) return std::nullopt;
    std::size_t at = (*s)[0] == '-' ? 1 : 0;
    const std::size_t digits = s->size() - at;
    if (digits == 0 || digits > 10) return fail();
    std::int64_t v = 0;
    for (; at < s->size(); ++at) {
      const char c = (*s)[at];
      if (c < '0' || c > '9') return fail();
      v = v * 10 + (c - '0');
    }
    if ((*s)[0] == '-') v = -v;
    if (v < lo || v > hi) return fail();
    return v;
  }
  // EUC-JP text of at most max bytes (an absent one is empty).
  std::string text(const char* name, std::size_t max, bool required) {
    const std::optional<std::string> s = r_.param(name);
    if (!s || s->empty()) {
      if (required) bad = true;
      return std::string();
    }
    if (s->size() > max || !is_lobby_text(*s)) {
      bad = true;
      return std::string();
    }
    return *s;
  }
  // A card id: 1 to 16 letters and digits.
  std::string card(const char* name) {
    const std::optional<std::string> s = r_.param(name);
    if (!s || s->empty() || s->size() > kMaxCardId) {
      bad = true;
      return std::string();
    }
    for (char c : *s) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
        bad = true;
        return std::string();
      }
    }
    return *s;
  }

 private:
  std::optional<std::int64_t> fail() {
    bad = true;
    return std::nullopt;
  }
  const RecordedRequest& r_;
};

// ------------------------------------------------------------------ answers

void append_escaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void append_record(std::string& out, const std::string& id, const Fields& fields) {
  out += "<record id=\"";
  append_escaped(out, id);
  out += "\">";
  for (const auto& kv : fields) {
    out += '<';
    out += kv.first;
    out += '>';
    append_escaped(out, kv.second);
    out += "</";
    out += kv.first;
    out += '>';
  }
  out += "</record>";
}

std::string finish(int status, const std::string& records) {
  return "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>" + std::to_string(status) + "</status>" +
         records + "</lobby>";
}

std::string num_text(std::int64_t v) { return std::to_string(v); }

void add(Fields& f, const char* name, std::string value) { f.emplace_back(name, std::move(value)); }
void add(Fields& f, const char* name, std::int64_t value) { f.emplace_back(name, num_text(value)); }

// The program's name from the request path: the last segment without ".cgi".
std::string program_of(const std::string& raw_path) {
  const std::string path = percent_decode(raw_path);
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cgi") != 0) return std::string();
  name.resize(name.size() - 4);
  return name;
}

// Fixed SQL pieces.  The record head: player_id, tenpo_id, tenpo_name,
// prefecture_name (the store's address), play_date, from a players row p,
// an optional record row r and its store t.
#define HEAD_COLUMNS                                                                                   \
  "p.player_id AS player_id, COALESCE(r.tenpo_id, 0) AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, " \
  "COALESCE(t.address, x'') AS prefecture_name, COALESCE(r.play_date, '') AS play_date"
#define Z(col) "COALESCE(r." #col ", 0) AS " #col

}  // namespace

// ------------------------------------------------------------------ Impl

struct LobbyStore::Impl {
  mutable std::mutex mu;
  mutable Db db;
  std::string error;
  std::function<std::int64_t()> clock;

  // Per request (under mu).
  struct Ctx {
    Ctx(const RecordedRequest& r, int a) : rec(r), args(r), arg(a) {}
    const RecordedRequest& rec;
    Args args;
    int arg;              // the route's own value: versus flag, ranking index
    std::string records;  // the answer's records so far
    std::optional<std::int64_t> tenpo;
  };
  using Handler = bool (Impl::*)(Ctx&);
  struct Route {
    const char* program;
    const char* cmd;
    Handler fn;
    int arg;
  };
  static const Route kRoutes[];

  // ---- helpers
  std::int64_t now() const { return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr)); }
  static std::string format_time(std::int64_t unix_seconds, const char* fmt) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds + 9 * 3600);  // Japan time
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::string();
    char buf[32];
    return std::strftime(buf, sizeof buf, fmt, &tm) ? std::string(buf) : std::string();
  }
  std::string date() const { return format_time(now(), "%Y-%m-%d %H:%M:%S"); }
  std::string month() const { return format_time(now(), "%Y-%m"); }

  std::string meta(const char* key) {
    auto row = db.one("SELECT value FROM meta WHERE key = ?1", {T(key)});
    return row ? field(*row, "value") : std::string();
  }
  std::int64_t meta_num(const char* key) { return std::strtoll(meta(key).c_str(), nullptr, 10); }
  void set_meta(const char* key, const std::string& value) {
    db.exec("INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {T(key), T(value)});
  }

  bool player_exists(std::int64_t id) {
    return id > 0 && db.one("SELECT 1 FROM players WHERE player_id = ?1", {I(id)}).has_value();
  }

  // The calling store, registered on first use by a request that writes.
  std::int64_t tenpo(Ctx& c) {
    if (c.tenpo) return *c.tenpo;
    const std::string name = c.args.text("vetra_tenpo_name", kMaxStoreText, false);
    const std::string address = c.args.text("vetra_tenpo_addr", kMaxStoreText, false);
    std::int64_t id = 0;
    if (!name.empty()) {
      db.exec("INSERT INTO tenpos(name, address) VALUES(?1, ?2) "
              "ON CONFLICT(name) DO UPDATE SET address = excluded.address",
              {B(name), B(address)});
      auto row = db.one("SELECT tenpo_id FROM tenpos WHERE name = ?1", {B(name)});
      if (row) id = field_num(*row, "tenpo_id");
    }
    c.tenpo = id;
    return id;
  }

  bool transaction(const std::function<bool()>& body) {
    db.failed = false;
    if (db.exec("BEGIN IMMEDIATE") < 0) return false;
    bool ok = false;
    try {
      ok = body() && !db.failed;
    } catch (...) {
      ok = false;
    }
    if (ok && db.exec("COMMIT") >= 0) return true;
    db.exec("ROLLBACK");
    return false;
  }

  // ---- card
  static Fields card_fields(const std::string& id) {
    Fields f;
    add(f, "card_id", id);
    add(f, "old_card_id", std::string());
    add(f, "status", std::int64_t{kCardUnregistered});
    for (const char* name : {"create_date", "create_tenpo_id", "last_play_date", "last_play_tenpo_id", "modify_date",
                             "modify_tenpo_id", "limit_count", "player_id"}) {
      add(f, name, std::strstr(name, "date") ? std::string() : std::string("0"));
    }
    return f;
  }

  bool card_get(Ctx& c) {
    const std::string id = c.args.card("card_id");
    if (c.args.bad) return false;
    auto row = db.one(
        "SELECT card_id, old_card_id, status, create_date, create_tenpo_id, last_play_date, last_play_tenpo_id, "
        "modify_date, modify_tenpo_id, limit_count, player_id FROM cards WHERE card_id = ?1",
        {T(id)});
    append_record(c.records, id, row ? *row : card_fields(id));  // unknown: status 0, not registered
    return true;
  }

  bool card_entry(Ctx& c) {
    const std::string id = c.args.card("card_id");
    const std::string name = c.args.text("player_name", kMaxName, true);
    const std::int64_t character = c.args.num("character_id", 0, 99);
    const std::int64_t job = c.args.num("job_id", 0, 99);
    const std::int64_t skin = c.args.num("skin_id", 0, 99);
    if (c.args.bad) return false;
    auto existing = db.one("SELECT status FROM cards WHERE card_id = ?1", {T(id)});
    if (existing && field_num(*existing, "status") != kCardUnregistered) return false;  // already registered
    const std::string d = date();
    const std::int64_t store = tenpo(c);
    if (db.exec("INSERT INTO players(create_card_id, player_name, create_date, modify_date) VALUES(?1, ?2, ?3, ?3)",
                {T(id), B(name), T(d)}) != 1) {
      return false;
    }
    const std::int64_t player = db.last_id();
    db.exec("INSERT INTO characters(player_id, character_id, job_id, skin_id) VALUES(?1, ?2, ?3, ?4)",
            {I(player), I(character), I(job), I(skin)});
    // A card set up beforehand keeps the uses it was given.
    db.exec("INSERT INTO cards(card_id, status, limit_count, player_id, create_date, create_tenpo_id, modify_date, "
            "modify_tenpo_id) VALUES(?1, 1, ?2, ?3, ?4, ?5, ?4, ?5) "
            "ON CONFLICT(card_id) DO UPDATE SET status = 1, player_id = excluded.player_id, "
            "create_date = excluded.create_date, create_tenpo_id = excluded.create_tenpo_id, "
            "modify_date = excluded.modify_date, modify_tenpo_id = excluded.modify_tenpo_id",
            {T(id), I(kDefaultCardUses), I(player), T(d), I(store)});
    return true;
  }

  // After a play: continue_flag 0 counts one use of the card.
  bool card_put(Ctx& c) {
    const std::string id = c.args.card("card_id");
    const std::int64_t keep = c.args.num("continue_flag", 0, 1);
    if (c.args.bad) return false;
    auto row = db.one("SELECT status, player_id FROM cards WHERE card_id = ?1", {T(id)});
    if (!row || field_num(*row, "player_id") <= 0) return false;
    const std::int64_t status = field_num(*row, "status");
    if (status != kCardActive && status != kCardVersionUp) return false;
    return db.exec("UPDATE cards SET limit_count = CASE WHEN ?2 = 0 AND limit_count > 0 THEN limit_count - 1 "
                   "ELSE limit_count END, last_play_date = ?3, last_play_tenpo_id = ?4 WHERE card_id = ?1",
                   {T(id), I(keep), T(date()), I(tenpo(c))}) == 1;
  }

  // renew and verup: the account moves from old_card_id to card_id, which
  // starts with a full count of uses; the old card is retired.
  bool card_move(Ctx& c) {
    const std::string id = c.args.card("card_id");
    const std::string old = c.args.card("old_card_id");
    if (c.args.bad || id == old) return false;
    auto from = db.one("SELECT status, player_id FROM cards WHERE card_id = ?1", {T(old)});
    if (!from || field_num(*from, "player_id") <= 0) return false;
    const std::int64_t status = field_num(*from, "status");
    if (status != kCardActive && status != kCardExpired && status != kCardVersionUp) return false;
    auto to = db.one("SELECT status FROM cards WHERE card_id = ?1", {T(id)});
    if (to && field_num(*to, "status") != kCardUnregistered) return false;
    const std::string d = date();
    const std::int64_t store = tenpo(c);
    db.exec("INSERT INTO cards(card_id, old_card_id, status, limit_count, player_id, create_date, create_tenpo_id, "
            "modify_date, modify_tenpo_id) VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?5, ?6) "
            "ON CONFLICT(card_id) DO UPDATE SET old_card_id = excluded.old_card_id, status = 1, "
            "limit_count = excluded.limit_count, player_id = excluded.player_id, create_date = excluded.create_date, "
            "create_tenpo_id = excluded.create_tenpo_id, modify_date = excluded.modify_date, "
            "modify_tenpo_id = excluded.modify_tenpo_id",
            {T(id), T(old), I(kDefaultCardUses), I(field_num(*from, "player_id")), T(d), I(store)});
    return db.exec("UPDATE cards SET status = 6, modify_date = ?2, modify_tenpo_id = ?3 WHERE card_id = ?1",
                   {T(old), T(d), I(store)}) == 1;
  }

  // ---- player and character
  std::optional<Fields> player_fields(std::int64_t id, bool with_wallet) {
    auto row = db.one(
        "SELECT p.player_id, p.create_card_id, p.player_name, c.character_id, c.job_id, c.skin_id, c.class_id, "
        "c.level_id, p.create_date, p.modify_date, p.web_modify_date, p.camp_id, p.wallet_id "
        "FROM players p JOIN characters c ON c.player_id = p.player_id WHERE p.player_id = ?1",
        {I(id)});
    if (row && !with_wallet) row->pop_back();
    return row;
  }

  std::optional<Fields> chara_fields(std::int64_t id) {
    std::optional<Fields> f = player_fields(id, false);
    auto row = db.one(
        "SELECT mission_flags, story_flags, flag_slot, custom_skin_id, custom_emblem_id, prize_money "
        "FROM characters WHERE player_id = ?1",
        {I(id)});
    if (!f || !row) return std::nullopt;
    char name[32];
    std::string missions = field(*row, "mission_flags");
    std::string stories = field(*row, "story_flags");
    missions.resize(2 * kMissionFlags, '0');
    stories.resize(2 * kStoryRecords, '0');
    for (int i = 1; i <= kMissionFlags; ++i) {
      std::snprintf(name, sizeof name, "mission%02d", i);
      f->emplace_back(name, missions.substr(2 * (i - 1), 2));
    }
    for (int i = 1; i <= kStoryRecords; ++i) {
      std::snprintf(name, sizeof name, "story%02d", i);
      f->emplace_back(name, stories.substr(2 * (i - 1), 2));
    }
    std::vector<std::string> messages(kMessages);
    for (const Fields& m : db.query("SELECT message_no, text FROM character_messages WHERE player_id = ?1", {I(id)})) {
      const std::int64_t n = field_num(m, "message_no");
      if (n >= 1 && n <= kMessages) messages[n - 1] = field(m, "text");
    }
    for (int i = 1; i <= kMessages; ++i) {
      std::snprintf(name, sizeof name, "message%02d_message", i);
      f->emplace_back(name, messages[i - 1]);
    }
    std::int64_t weapons[kSlots] = {}, colors[kSlots] = {};
    for (const Fields& s :
         db.query("SELECT slot, weapon_id, color_id FROM character_slots WHERE player_id = ?1", {I(id)})) {
      const std::int64_t n = field_num(s, "slot");
      if (n < 1 || n > kSlots) continue;
      weapons[n - 1] = field_num(s, "weapon_id");
      colors[n - 1] = field_num(s, "color_id");
    }
    for (int k = 1; k <= kSlots; ++k) {
      std::snprintf(name, sizeof name, "slot%1d_weapon_id", k);
      add(*f, name, weapons[k - 1]);
      std::snprintf(name, sizeof name, "slot%1d_color_id", k);
      add(*f, name, colors[k - 1]);
    }
    for (const char* col : {"flag_slot", "custom_skin_id", "custom_emblem_id", "prize_money"}) {
      add(*f, col, field(*row, col));
    }
    return f;
  }

  bool player_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    if (c.args.bad) return false;
    std::optional<Fields> f = c.arg ? chara_fields(id) : player_fields(id, true);
    if (!f) return false;
    append_record(c.records, num_text(id), *f);
    return true;
  }

  bool player_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t class_id = c.args.num("class_id", 0, 99);
    const std::int64_t level_id = c.args.num("level_id", 0, 9999);
    if (c.args.bad || !player_exists(id)) return false;
    db.exec("UPDATE characters SET class_id = ?2, level_id = ?3 WHERE player_id = ?1",
            {I(id), I(class_id), I(level_id)});
    db.exec("UPDATE players SET modify_date = ?2 WHERE player_id = ?1", {I(id), T(date())});
    return true;
  }

  // The character after a play (or a registration): class, level, slots,
  // the mission or story just played with its flags, and the money earned.
  bool chara_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t class_id = c.args.num("class_id", 0, 99);
    const std::int64_t level_id = c.args.num("level_id", 0, 9999);
    const std::optional<std::int64_t> mission = c.args.opt("mission_id", 1, kMissionFlags);
    const std::optional<std::int64_t> story = c.args.opt("story_id", 1, kStoryRecords);
    const std::int64_t play = c.args.num("play_flag", 0, 1);
    const std::int64_t clear = c.args.opt("clear_flag", 0, 1).value_or(0);  // a battle sends none
    const std::int64_t slots = c.args.num("flag_slot", 0, kSlots);
    const std::int64_t money = c.args.opt("money").value_or(0);
    if (c.args.bad) return false;
    auto row = db.one("SELECT mission_flags, story_flags FROM characters WHERE player_id = ?1", {I(id)});
    if (!row) return false;
    std::string missions = field(*row, "mission_flags");
    std::string stories = field(*row, "story_flags");
    missions.resize(2 * kMissionFlags, '0');
    stories.resize(2 * kStoryRecords, '0');
    const auto mark = [play, clear](std::string& flags, std::int64_t n) {
      if (play) flags[2 * (n - 1)] = '1';
      if (clear) flags[2 * (n - 1) + 1] = '1';  // a clear is never taken back
    };
    if (mission) mark(missions, *mission);
    if (story) mark(stories, *story);
    db.exec("UPDATE characters SET class_id = ?2, level_id = ?3, flag_slot = ?4, "
            "prize_money = MIN(MAX(prize_money + ?5, 0), 2147483647), mission_flags = ?6, story_flags = ?7 "
            "WHERE player_id = ?1",
            {I(id), I(class_id), I(level_id), I(slots), I(money), T(missions), T(stories)});
    db.exec("UPDATE players SET modify_date = ?2 WHERE player_id = ?1", {I(id), T(date())});
    return true;
  }

  // ---- catalogues (chapters, missions): getAll keyed by position, get by id
  bool catalogue_all(Ctx& c) {
    const char* sql = c.arg
                          ? "SELECT mission_id, mission_name, mission_name_e, useflag FROM missions ORDER BY mission_id"
                          : "SELECT chapter_id, chapter_name, chapter_name_e FROM chapters ORDER BY chapter_id";
    int n = 0;
    for (const Fields& row : db.query(sql)) append_record(c.records, num_text(++n), row);
    return true;
  }
  bool catalogue_get(Ctx& c) {
    const std::int64_t id = c.args.num(c.arg ? "mission_id" : "chapter_id");
    if (c.args.bad) return false;
    auto row = c.arg ? db.one("SELECT mission_id, mission_name, mission_name_e, useflag FROM missions "
                              "WHERE mission_id = ?1",
                              {I(id)})
                     : db.one("SELECT chapter_id, chapter_name, chapter_name_e FROM chapters WHERE chapter_id = ?1",
                              {I(id)});
    if (!row) return false;
    append_record(c.records, num_text(id), *row);
    return true;
  }

  // ---- battle records (c.arg: 1 for the versus record)
  std::optional<Fields> battle_fields(std::int64_t id, int vs) {
    return db.one("SELECT " HEAD_COLUMNS ", " Z(battle_point) ", " Z(damage_point) ", " Z(win_num) ", " Z(lose_num)
                  ", " Z(draw_num) ", " Z(winwin_num) ", " Z(max_winwin_num) ", " Z(defeat_num) ", " Z(tag_num)
                  ", " Z(mvp_num) ", " Z(restart_num) ", " Z(comeback_num)
                  ", CASE WHEN r.month = ?3 THEN r.monthly ELSE 0 END AS monthly, " Z(gold_num) ", " Z(silver_num)
                  ", " Z(bronze_num)
                  " FROM players p LEFT JOIN battle_records r ON r.player_id = p.player_id AND r.vs = ?2 "
                  "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                  {I(id), I(vs), T(month())});
  }

  bool battle_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    if (c.args.bad) return false;
    std::optional<Fields> f = battle_fields(id, c.arg);
    if (!f) return false;
    append_record(c.records, num_text(id), *f);
    return true;
  }

  // battle_result: 3 won, 2 draw, 1 lost, 0 no battle (the registration's
  // starting points).  Monthly points count battles only.
  bool battle_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t point = c.args.num("battle_point");
    const std::int64_t damage = c.args.num("damage_point", 0);
    const std::int64_t defeat = c.args.num("defeat_num", 0);
    const std::int64_t tag = c.args.num("tag_num", 0);
    const std::int64_t restart = c.args.num("restart_num", 0);
    const std::int64_t result = c.args.num("battle_result", 0, 3);
    const std::int64_t mvp = c.args.num("mvp_flag", 0, 1);
    const std::int64_t comeback = c.args.num("comeback_flag", 0, 1);
    if (c.args.bad || !player_exists(id)) return false;
    db.exec("INSERT OR IGNORE INTO battle_records(player_id, vs) VALUES(?1, ?2)", {I(id), I(c.arg)});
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
               {I(id), I(c.arg), I(tenpo(c)), T(date()), I(point), I(damage), I(defeat), I(tag), I(restart),
                I(result), I(mvp), I(comeback), T(month())}) == 1;
  }

  // ---- event battle records
  bool event_record_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t event = c.args.num("event_id");
    if (c.args.bad) return false;
    auto f = db.one("SELECT " HEAD_COLUMNS ", " Z(battle_point) ", " Z(defeat_num) ", " Z(tag_num) ", " Z(mvp_num)
                    ", " Z(comeback_num) ", " Z(sg) ", ?2 AS event_id "
                    "FROM players p LEFT JOIN battle_event r ON r.player_id = p.player_id AND r.event_id = ?2 "
                    "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                    {I(id), I(event)});
    if (!f) return false;
    append_record(c.records, num_text(id), *f);
    return true;
  }

  bool event_record_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t point = c.args.num("battle_point");
    const std::int64_t defeat = c.args.num("defeat_num", 0);
    const std::int64_t tag = c.args.num("tag_num", 0);
    const std::int64_t mvp = c.args.num("mvp_flag", 0, 1);
    const std::int64_t comeback = c.args.num("comeback_flag", 0, 1);
    const std::int64_t money = c.args.num("money");
    const std::int64_t event = c.args.num("event_id");
    if (c.args.bad || !player_exists(id)) return false;
    if (!db.one("SELECT 1 FROM events WHERE event_id = ?1", {I(event)})) return false;
    db.exec("INSERT OR IGNORE INTO battle_event(player_id, event_id) VALUES(?1, ?2)", {I(id), I(event)});
    return db.exec("UPDATE battle_event SET tenpo_id = ?3, play_date = ?4, "
                   "battle_point = MIN(MAX(battle_point + ?5, 0), 2147483647), "
                   "defeat_num = MIN(defeat_num + ?6, 2147483647), tag_num = MIN(tag_num + ?7, 2147483647), "
                   "mvp_num = mvp_num + ?8, comeback_num = comeback_num + ?9, sg = MIN(MAX(sg + ?10, 0), 2147483647) "
                   "WHERE player_id = ?1 AND event_id = ?2",
                   {I(id), I(event), I(tenpo(c)), T(date()), I(point), I(defeat), I(tag), I(mvp), I(comeback),
                    I(money)}) == 1;
  }

  // ---- battle history: the newest 20 battles, 1 = newest; the sums are
  // over those 20.
  std::vector<Fields> history(std::int64_t id) {
    std::vector<Fields> rows = db.query(
        "SELECT h.player_id AS player_id, h.tenpo_id AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, "
        "COALESCE(t.address, x'') AS prefecture_name, h.play_date AS play_date, h.damage_point AS damage_point, "
        "h.win_num AS win_num, h.defeat_num AS defeat_num, h.tag_num AS tag_num, h.restart_num AS restart_num, "
        "h.battle_result AS battle_result, h.matching_id AS matching_id, h.rank_no AS rank "
        "FROM battle_history h LEFT JOIN tenpos t ON t.tenpo_id = h.tenpo_id WHERE h.player_id = ?1 "
        "ORDER BY h.history_id DESC LIMIT 20",
        {I(id)});
    std::int64_t sums[5] = {};
    const char* const names[5] = {"damage_point", "win_num", "defeat_num", "tag_num", "restart_num"};
    for (const Fields& r : rows) {
      for (int k = 0; k < 5; ++k) sums[k] += field_num(r, names[k]);
    }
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

  bool history_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t damage = c.args.num("damage_point", 0);
    const std::int64_t defeat = c.args.num("defeat_num", 0);
    const std::int64_t tag = c.args.num("tag_num", 0);
    const std::int64_t restart = c.args.num("restart_num", 0);
    const std::int64_t result = c.args.num("battle_result", 0, 3);
    const std::int64_t matching = c.args.num("matching_id", 0);
    const std::int64_t rank = c.args.num("rank", 1, 8);
    if (c.args.bad || !player_exists(id)) return false;
    db.exec("INSERT INTO battle_history(player_id, tenpo_id, play_date, damage_point, win_num, defeat_num, tag_num, "
            "restart_num, battle_result, matching_id, rank_no) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            {I(id), I(tenpo(c)), T(date()), I(damage), I(result == 3 ? 1 : 0), I(defeat), I(tag), I(restart),
             I(result), I(matching), I(rank)});
    // Places 1 to 3 are medals on the battle record.
    db.exec("INSERT OR IGNORE INTO battle_records(player_id, vs) VALUES(?1, 0)", {I(id)});
    db.exec("UPDATE battle_records SET gold_num = gold_num + (?2 = 1), silver_num = silver_num + (?2 = 2), "
            "bronze_num = bronze_num + (?2 = 3) WHERE player_id = ?1 AND vs = 0",
            {I(id), I(rank)});
    return true;
  }

  bool history_all(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    if (c.args.bad || !player_exists(id)) return false;
    int n = 0;
    for (const Fields& r : history(id)) append_record(c.records, num_text(++n), r);
    return true;
  }

  bool history_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t at = c.args.num("history_id", 1, kHistoryRows);
    if (c.args.bad || !player_exists(id)) return false;
    std::vector<Fields> rows = history(id);
    if (static_cast<std::size_t>(at) > rows.size()) return false;
    append_record(c.records, num_text(at), rows[at - 1]);
    return true;
  }

  // The newest battle with the sums; zeros for a player without battles.
  bool history_sum(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    if (c.args.bad || !player_exists(id)) return false;
    std::vector<Fields> rows = history(id);
    Fields f;
    if (!rows.empty()) {
      f = rows.front();
    } else {
      f = {{"player_id", num_text(id)}, {"tenpo_id", "0"}, {"tenpo_name", ""}, {"prefecture_name", ""},
           {"play_date", ""}};
      for (const char* name : {"damage_point", "win_num", "defeat_num", "tag_num", "restart_num", "battle_result",
                               "matching_id", "rank", "sum_damage_point", "sum_win_num", "sum_defeat_num",
                               "sum_tag_num", "sum_restart_num", "history_num"}) {
        add(f, name, std::int64_t{0});
      }
    }
    append_record(c.records, num_text(id), f);
    return true;
  }

  // ---- single battle high scores per map and level (0..4)
  static constexpr const char* kSingleSql =
      "SELECT r.player_id AS player_id, r.tenpo_id AS tenpo_id, COALESCE(t.name, x'') AS tenpo_name, "
      "COALESCE(t.address, x'') AS prefecture_name, r.play_date AS play_date, r.map_id AS map_id, "
      "r.level_id AS level_id, r.high_score AS high_score FROM battle_single r "
      "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE r.player_id = ?1 AND r.map_id = ?2 "
      "AND (?3 < 0 OR r.level_id = ?3) ORDER BY r.level_id";

  bool single_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t map = c.args.num("map_id", 0);
    const std::int64_t level = c.args.num("level_id", 0, 4);
    const std::int64_t score = c.args.num("high_score", 0);
    if (c.args.bad || !player_exists(id)) return false;
    // The record is the best score: its store and date are the best play's.
    return db.exec("INSERT INTO battle_single(player_id, map_id, level_id, tenpo_id, play_date, high_score) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(player_id, map_id, level_id) DO UPDATE SET "
                   "tenpo_id = CASE WHEN excluded.high_score > high_score THEN excluded.tenpo_id ELSE tenpo_id END, "
                   "play_date = CASE WHEN excluded.high_score > high_score THEN excluded.play_date ELSE play_date END, "
                   "high_score = MAX(high_score, excluded.high_score)",
                   {I(id), I(map), I(level), I(tenpo(c)), T(date()), I(score)}) == 1;
  }

  bool single_all(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t map = c.args.num("map_id", 0);
    if (c.args.bad || !player_exists(id)) return false;
    for (const Fields& r : db.query(kSingleSql, {I(id), I(map), I(-1)})) {
      append_record(c.records, num_text(map) + ":" + field(r, "level_id"), r);
    }
    return true;
  }

  bool single_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t map = c.args.num("map_id", 0);
    const std::int64_t level = c.args.num("level_id", 0, 4);
    if (c.args.bad || !player_exists(id)) return false;
    auto row = db.one(kSingleSql, {I(id), I(map), I(level)});
    if (row) append_record(c.records, num_text(level), *row);
    return true;
  }

  // ---- mission (1..9) and story (1..10) records; c.arg 1 for story
  std::optional<Fields> stage_fields(bool story, std::int64_t id, std::int64_t n) {
    if (story) {
      return db.one("SELECT " HEAD_COLUMNS ", " Z(high_score) ", " Z(clear_time) ", " Z(score1) ", " Z(time1)
                    ", " Z(score2) ", " Z(time2) ", " Z(score3) ", " Z(time3) ", " Z(score4) ", " Z(time4)
                    ", " Z(score5) ", " Z(time5) ", COALESCE(r.continue_num, 0) AS \"continue\", ?2 AS story_id "
                    "FROM players p LEFT JOIN story_records r ON r.player_id = p.player_id AND r.story_id = ?2 "
                    "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                    {I(id), I(n)});
    }
    return db.one("SELECT " HEAD_COLUMNS ", " Z(high_score) ", " Z(clear_time) ", " Z(clear_numS) ", " Z(clear_numM)
                  ", " Z(play_numS) ", " Z(play_numM) ", " Z(top_num) ", " Z(defeat_num) ", " Z(death_num)
                  ", ?2 AS mission_id "
                  "FROM players p LEFT JOIN mission_records r ON r.player_id = p.player_id AND r.mission_id = ?2 "
                  "LEFT JOIN tenpos t ON t.tenpo_id = r.tenpo_id WHERE p.player_id = ?1",
                  {I(id), I(n)});
  }

  bool stage_all(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    if (c.args.bad || !player_exists(id)) return false;
    const int count = c.arg ? kStoryRecords : kMissionRecords;
    for (int n = 1; n <= count; ++n) {
      std::optional<Fields> f = stage_fields(c.arg != 0, id, n);
      if (!f) return false;
      append_record(c.records, num_text(n), *f);
    }
    return true;
  }

  bool stage_get(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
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
  bool mission_put(Ctx& c) {
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t score = c.args.num("high_score", 0);
    const std::int64_t time = c.args.num("clear_time", 0);
    const std::int64_t defeat = c.args.num("defeat_num", 0);
    const std::int64_t death = c.args.num("death_num", 0);
    const std::int64_t clear = c.args.num("clear_flag", 0, 1);
    const std::int64_t top = c.args.num("top_flag", 0, 1);
    const std::int64_t multi = c.args.num("sm_flag") != 0;
    const std::int64_t mission = c.args.num("mission_id", 1, kMissionRecords);
    if (c.args.bad || !player_exists(id)) return false;
    db.exec("INSERT OR IGNORE INTO mission_records(player_id, mission_id) VALUES(?1, ?2)", {I(id), I(mission)});
    return db.exec("UPDATE mission_records SET tenpo_id = ?3, play_date = ?4, high_score = MAX(high_score, ?5), "
                   "clear_time = CASE WHEN ?9 = 1 AND ?6 > 0 AND (clear_time = 0 OR ?6 < clear_time) THEN ?6 "
                   "ELSE clear_time END, "
                   "play_numS = play_numS + (?11 = 0), play_numM = play_numM + (?11 = 1), "
                   "clear_numS = clear_numS + (?11 = 0 AND ?9 = 1), clear_numM = clear_numM + (?11 = 1 AND ?9 = 1), "
                   "top_num = top_num + ?10, defeat_num = MIN(defeat_num + ?7, 2147483647), "
                   "death_num = MIN(death_num + ?8, 2147483647) WHERE player_id = ?1 AND mission_id = ?2",
                   {I(id), I(mission), I(tenpo(c)), T(date()), I(score), I(time), I(defeat), I(death), I(clear),
                    I(top), I(multi)}) == 1;
  }

  // A story play: the chapter keeps the stages of its best run.
  bool story_put(Ctx& c) {
    const std::int64_t story = c.args.num("story_id", 1, kStoryRecords);
    const std::int64_t id = c.args.num("player_id", 1);
    const std::int64_t score = c.args.num("high_score", 0);
    const std::int64_t time = c.args.num("clear_time", 0);
    std::int64_t stage[10];
    static const char* const names[10] = {"score1", "time1", "score2", "time2", "score3",
                                          "time3",  "score4", "time4", "score5", "time5"};
    for (int k = 0; k < 10; ++k) stage[k] = c.args.num(names[k], 0);
    const std::int64_t continues = c.args.num("continue", 0);
    if (c.args.bad || !player_exists(id)) return false;
    db.exec("INSERT OR IGNORE INTO story_records(player_id, story_id) VALUES(?1, ?2)", {I(id), I(story)});
    return db.exec("UPDATE story_records SET tenpo_id = ?3, play_date = ?4, "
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
                   {I(id), I(story), I(tenpo(c)), T(date()), I(score), I(time), I(stage[0]), I(stage[1]),
                    I(stage[2]), I(stage[3]), I(stage[4]), I(stage[5]), I(stage[6]), I(stage[7]), I(stage[8]),
                    I(stage[9]), I(continues)}) == 1;
  }

  // ---- rankings
  struct Ranking {
    const char* program;
    const char* filter;   // the id argument of getAll and get, or nullptr
    const char* get_arg;  // the rank argument of get
    // Columns: player_id, tenpo_id, play_date, then the ranking's own
    // columns as named elements.  ?1 the filter id, ?2 the month.
    const char* sql;
  };
  static const Ranking kRankings[];

  Fields ranking_row(std::int64_t rank, const Fields& r) {
    const std::int64_t id = field_num(r, "player_id");
    auto p = db.one("SELECT p.player_name, c.character_id, c.skin_id, c.job_id, c.class_id, c.level_id, "
                    "c.custom_skin_id, c.custom_emblem_id FROM players p JOIN characters c "
                    "ON c.player_id = p.player_id WHERE p.player_id = ?1",
                    {I(id)});
    auto t = db.one("SELECT name, address FROM tenpos WHERE tenpo_id = ?1", {I(field_num(r, "tenpo_id"))});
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
    for (std::size_t k = 3; k < r.size(); ++k) f.push_back(r[k]);
    return f;
  }

  bool ranking(Ctx& c, bool one_rank) {
    const Ranking& def = kRankings[c.arg];
    const std::int64_t rank = one_rank ? c.args.num(def.get_arg, 1) : 0;
    const std::int64_t filter = def.filter ? c.args.num(def.filter) : 0;
    if (c.args.bad) return false;
    std::int64_t n = 0;
    for (const Fields& r : db.query(def.sql, {I(filter), T(month())})) {
      if (++n == rank || !one_rank) append_record(c.records, num_text(n), ranking_row(n, r));
    }
    append_record(c.records, "ranking_calc_tbl", {{"end_date", date()}});
    return true;
  }
  bool ranking_all(Ctx& c) { return ranking(c, false); }
  bool ranking_get(Ctx& c) { return ranking(c, true); }

  // ---- event, map schedule, server version
  bool event_get(Ctx& c) {
    auto row = db.one("SELECT event_id, event_name, entry_charajob, entry_skin, score_type, image_url, "
                      "register_unixtime FROM events WHERE active = 1 ORDER BY event_id DESC LIMIT 1");
    Fields f;
    if (row) {
      f = *row;
      f.insert(f.begin() + 6,
               std::make_pair(std::string("register_date"),
                              format_time(field_num(*row, "register_unixtime"), "%Y-%m-%d %H:%M:%S")));
      add(f, "event_flag", std::string("1"));
    } else {
      f = {{"event_id", "0"},  {"event_name", ""},    {"entry_charajob", "0000000000"}, {"entry_skin", "00"},
           {"score_type", "0"}, {"image_url", ""},    {"register_date", ""},           {"register_unixtime", "0"},
           {"event_flag", "0"}};
    }
    append_record(c.records, "event", f);
    return true;
  }

  // The newest schedule entry that has begun; before all of them, the first.
  bool map_get(Ctx& c) {
    auto row = db.one("SELECT map_schedule_id, map_date, map_id, map_name FROM map_schedules "
                      "ORDER BY map_date <= ?1 DESC, CASE WHEN map_date <= ?1 THEN map_date END DESC, map_date, "
                      "map_schedule_id DESC LIMIT 1",
                      {T(date())});
    if (!row) return false;
    append_record(c.records, "map", *row);
    return true;
  }

  bool version_get(Ctx& c) {
    append_record(c.records, "ver", {{"max", meta("version_max")}, {"min", meta("version_min")}});
    return true;
  }

  // ---- battle entries and matchings (c.arg: 1 for the versus programs)
  Fields entry_fields(const Fields& e) {
    return {{"player_id", field(e, "player_id")},     {"nc_player_id", "0"},
            {"tenpo_id", field(e, "tenpo_id")},       {"entry_time", field(e, "entry_time")},
            {"matching_id", field(e, "matching_id")}, {"class_id", field(e, "class_id")},
            {"wait_time", "0"},                       {"check_time", meta("check_time")},
            {"wait_timeout", meta("wait_timeout")},   {"leader_player_id", "0"}};
  }

  std::optional<Fields> entry_row(std::int64_t id, int vs) {
    return db.one("SELECT player_id, tenpo_id, entry_time, matching_id, class_id FROM entries "
                  "WHERE player_id = ?1 AND vs = ?2",
                  {I(id), I(vs)});
  }

  // A player id below 1 enters as a guest under a new id the lobby gives.
  bool entry(Ctx& c) {
    const std::int64_t sent = c.args.num("player_id");
    const std::int64_t class_id = c.args.num("class_id", 0, 99);
    const std::int64_t team = c.args.num("team_id");
    const std::int64_t character = c.args.opt("character_id", 0, 99).value_or(0);
    const std::int64_t job = c.args.opt("job_id", 0, 99).value_or(0);
    const std::int64_t skin = c.args.opt("skin_id", 0, 99).value_or(0);
    if (c.args.bad) return false;
    std::int64_t id = sent;
    if (sent < 1) {
      id = meta_num("next_guest_id");
      set_meta("next_guest_id", num_text(id + 1));
    } else if (!player_exists(sent)) {
      return false;
    }
    db.exec("INSERT INTO entries(player_id, vs, tenpo_id, class_id, character_id, job_id, skin_id, team_id, "
            "entry_time, matching_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0) "
            "ON CONFLICT(player_id, vs) DO UPDATE SET tenpo_id = excluded.tenpo_id, class_id = excluded.class_id, "
            "character_id = excluded.character_id, job_id = excluded.job_id, skin_id = excluded.skin_id, "
            "team_id = excluded.team_id, entry_time = excluded.entry_time, matching_id = 0",
            {I(id), I(c.arg), I(tenpo(c)), I(class_id), I(character), I(job), I(skin), I(team), I(now())});
    auto e = entry_row(id, c.arg);
    if (!e) return false;
    append_record(c.records, num_text(sent), entry_fields(*e));
    return true;
  }

  // A poll forms a matching once enough players wait: the polling player
  // and up to seven others who entered within the time-out, oldest first,
  // dealt to red and blue in turn.
  bool matching_poll(Ctx& c) {
    const std::int64_t id = c.args.num("player_id");
    if (c.args.bad) return false;
    auto e = entry_row(id, c.arg);
    if (!e) return false;
    if (field_num(*e, "matching_id") == 0) {
      const std::int64_t since = now() - meta_num("wait_timeout");
      std::vector<std::int64_t> members{id};
      for (const Fields& o : db.query("SELECT player_id FROM entries WHERE vs = ?1 AND matching_id = 0 "
                                      "AND player_id <> ?2 AND entry_time >= ?3 ORDER BY entry_time, player_id "
                                      "LIMIT 7",
                                      {I(c.arg), I(id), I(since)})) {
        members.push_back(field_num(o, "player_id"));
      }
      if (static_cast<std::int64_t>(members.size()) >= meta_num("min_players")) {
        const std::int64_t blue = static_cast<std::int64_t>(members.size()) / 2;
        const std::int64_t red = static_cast<std::int64_t>(members.size()) - blue;
        db.exec("INSERT INTO matchings(vs, matching_time, create_player_id, red_cnt, blue_cnt, world_id, ip_addr, "
                "port) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                {I(c.arg), I(now()), I(id), I(red), I(blue), I(meta_num("world_id")), T(meta("server_ip")),
                 I(meta_num("server_port"))});
        const std::int64_t matching = db.last_id();
        for (std::size_t i = 0; i < members.size(); ++i) {
          const std::int64_t slot =
              i % 2 == 0 ? 1 + static_cast<std::int64_t>(i / 2) : 5 + static_cast<std::int64_t>(i / 2);
          db.exec("INSERT INTO matching_players(matching_id, slot, player_id) VALUES(?1, ?2, ?3)",
                  {I(matching), I(slot), I(members[i])});
          db.exec("UPDATE entries SET matching_id = ?1 WHERE player_id = ?2 AND vs = ?3",
                  {I(matching), I(members[i]), I(c.arg)});
        }
        e = entry_row(id, c.arg);
        if (!e) return false;
      }
    }
    append_record(c.records, num_text(id), entry_fields(*e));
    return true;
  }

  bool entry_release(Ctx& c) {
    const std::int64_t id = c.args.num("player_id");
    c.args.opt("matching_id");
    c.args.opt("leader_player_id");
    if (c.args.bad) return false;
    return db.exec("DELETE FROM entries WHERE player_id = ?1 AND vs = ?2", {I(id), I(c.arg)}) == 1;
  }

  // The matching record, then one record per seated player who has an
  // account: the character, the battle record and the history sums.
  bool matching_answer(Ctx& c, std::int64_t matching) {
    auto m = db.one("SELECT matching_id, matching_time, create_player_id, red_cnt, blue_cnt, world_id, ip_addr, port, "
                    "vs FROM matchings WHERE matching_id = ?1",
                    {I(matching)});
    if (!m) return false;
    const int vs = static_cast<int>(field_num(*m, "vs"));
    std::int64_t seats[kSlots] = {};
    for (const Fields& s : db.query("SELECT slot, player_id FROM matching_players WHERE matching_id = ?1",
                                    {I(matching)})) {
      const std::int64_t n = field_num(s, "slot");
      if (n >= 1 && n <= kSlots) seats[n - 1] = field_num(s, "player_id");
    }
    Fields f(m->begin(), m->begin() + 5);
    char name[32];
    for (int k = 1; k <= kSlots; ++k) {
      std::snprintf(name, sizeof name, "player%d_id", k);
      add(f, name, seats[k - 1]);
    }
    f.insert(f.end(), m->begin() + 5, m->begin() + 8);
    append_record(c.records, num_text(matching), f);
    for (int k = 1; k <= kSlots; ++k) {
      if (seats[k - 1] == 0) continue;
      std::optional<Fields> chara = chara_fields(seats[k - 1]);
      std::optional<Fields> battle = battle_fields(seats[k - 1], vs);
      if (!chara || !battle) continue;  // a guest: the cabinet shows a stand-in
      Fields p = *chara;
      for (const char* col : {"play_date", "battle_point", "damage_point", "win_num", "lose_num", "draw_num",
                              "winwin_num", "max_winwin_num", "defeat_num", "tag_num", "mvp_num", "restart_num",
                              "comeback_num", "monthly", "tenpo_id", "tenpo_name", "prefecture_name"}) {
        add(p, col, field(*battle, col));
      }
      auto e = db.one("SELECT entry_time FROM entries WHERE player_id = ?1 AND vs = ?2", {I(seats[k - 1]), I(vs)});
      add(p, "entry_time", e ? field(*e, "entry_time") : std::string("0"));
      std::vector<Fields> h = history(seats[k - 1]);
      for (const char* col : {"sum_damage_point", "sum_win_num", "sum_defeat_num", "sum_tag_num", "sum_restart_num",
                              "history_num"}) {
        add(p, col, h.empty() ? std::string("0") : field(h.front(), col));
      }
      std::snprintf(name, sizeof name, "player%d_id", k);
      append_record(c.records, name, p);
    }
    return true;
  }

  bool matching_get(Ctx& c) {
    const std::int64_t id = c.args.num("matching_id", 1);
    c.args.opt("vs_mode", 0, 1);
    return !c.args.bad && matching_answer(c, id);
  }

  // Answers as get, then the matching and its entries are gone.
  bool matching_del(Ctx& c) {
    const std::int64_t id = c.args.num("matching_id", 1);
    if (c.args.bad || !matching_answer(c, id)) return false;
    db.exec("DELETE FROM entries WHERE matching_id = ?1", {I(id)});
    db.exec("DELETE FROM matching_players WHERE matching_id = ?1", {I(id)});
    return db.exec("DELETE FROM matchings WHERE matching_id = ?1", {I(id)}) == 1;
  }

  // ---- open
  bool open(const std::string& path) {
    if (!db.open(path, &error)) return false;
    if (!db.script(kSchema, &error)) return false;
    // The catalogues and a first map schedule, for a fresh database.
    static const char* const chapters[] = {"序章", "第一章", "第二章", "第三章", "第四章",
                                           "第五章", "第六章", "第七章", "第八章", "終章"};
    db.failed = false;
    for (int i = 1; i <= kStoryRecords; ++i) {
      db.exec("INSERT OR IGNORE INTO chapters VALUES(?1, ?2, ?3)",
              {I(i), B(euc(chapters[i - 1])), T("Chapter " + num_text(i))});
    }
    for (int i = 1; i <= kMissionRecords; ++i) {
      db.exec("INSERT OR IGNORE INTO missions VALUES(?1, ?2, ?3, 1)",
              {I(i), B(euc("ミッション") + num_text(i)), T("Mission " + num_text(i))});
    }
    if (!db.one("SELECT 1 FROM map_schedules LIMIT 1")) {
      db.exec("INSERT INTO map_schedules VALUES(1, '2000-01-01 00:00:00', 1, ?1)", {B(euc("市街地"))});
    }
    if (db.failed) error = "cannot fill the catalogues";
    return !db.failed;
  }

  std::optional<std::string> answer(const RecordedRequest& rec);
};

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

// Orders: battle points (total or of the month), event points, the sum of
// single-battle high scores; missions and stories by score, then the faster
// time; the totals by cleared missions or chapters first.  Ties go to the
// lower player id.  Only players with something to rank are listed.
const LobbyStore::Impl::Ranking LobbyStore::Impl::kRankings[] = {
    {"LobbyRankingDemoBattle", nullptr, "rank",
     "SELECT player_id, tenpo_id, play_date, win_num, lose_num, battle_point, "
     "CASE WHEN month = ?2 THEN monthly ELSE 0 END AS monthly, comeback_num, defeat_num, mvp_num, max_winwin_num "
     "FROM battle_records WHERE vs = 0 AND ?1 = ?1 AND (battle_point > 0 OR win_num + lose_num + draw_num > 0) "
     "ORDER BY battle_point DESC, win_num DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoBattleMonthly", nullptr, "rank",
     "SELECT player_id, tenpo_id, play_date, win_num, lose_num, battle_point, monthly, comeback_num, defeat_num, "
     "mvp_num, max_winwin_num FROM battle_records WHERE vs = 0 AND ?1 = ?1 AND month = ?2 AND monthly > 0 "
     "ORDER BY monthly DESC, battle_point DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoBattleEvent", "event_id", "rank",
     "SELECT player_id, tenpo_id, play_date, battle_point, defeat_num, tag_num, mvp_num, comeback_num, sg "
     "FROM battle_event WHERE event_id = ?1 AND ?2 = ?2 ORDER BY battle_point DESC, defeat_num DESC, player_id "
     "LIMIT 30"},
    {"LobbyRankingDemoBattleSingleTotal", nullptr, "rank_id",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score FROM battle_single "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 "
     "ORDER BY SUM(high_score) DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoCampMonthlyBP", nullptr, "rank",
     "SELECT r.player_id AS player_id, r.tenpo_id AS tenpo_id, r.play_date AS play_date, p.camp_id AS camp_id, "
     "(SELECT o.player_name FROM players o WHERE o.camp_id = p.camp_id ORDER BY o.player_id LIMIT 1) AS owner_name, "
     "r.win_num AS win_num, r.lose_num AS lose_num, r.monthly AS battle_point, r.comeback_num AS comeback_num, "
     "r.defeat_num AS defeat_num, r.mvp_num AS mvp_num, 0 AS sg "
     "FROM battle_records r JOIN players p ON p.player_id = r.player_id "
     "WHERE r.vs = 0 AND ?1 = ?1 AND p.camp_id <> 0 AND r.month = ?2 AND r.monthly > 0 "
     "ORDER BY r.monthly DESC, r.player_id LIMIT 30"},
    {"LobbyRankingDemoMission", "mission_id", "rank",
     "SELECT player_id, tenpo_id, play_date, high_score, clear_time FROM mission_records "
     "WHERE mission_id = ?1 AND ?2 = ?2 AND high_score > 0 "
     "ORDER BY high_score DESC, clear_time = 0, clear_time, player_id LIMIT 30"},
    {"LobbyRankingDemoMissionTotal", nullptr, "rank",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score, "
     "SUM(clear_time) AS clear_time, SUM(clear_numS + clear_numM > 0) AS clear_mission FROM mission_records "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 OR SUM(clear_numS + clear_numM) > 0 "
     "ORDER BY SUM(clear_numS + clear_numM > 0) DESC, SUM(high_score) DESC, SUM(clear_time), player_id LIMIT 30"},
    {"LobbyRankingDemoStory", "story_id", "rank",
     "SELECT player_id, tenpo_id, play_date, high_score, clear_time FROM story_records "
     "WHERE story_id = ?1 AND ?2 = ?2 AND high_score > 0 "
     "ORDER BY high_score DESC, clear_time = 0, clear_time, player_id LIMIT 30"},
    {"LobbyRankingDemoStoryTotal", nullptr, "rank",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score, "
     "SUM(clear_time) AS clear_time, SUM(high_score > 0) AS clear_chapter FROM story_records "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 "
     "ORDER BY SUM(high_score > 0) DESC, SUM(high_score) DESC, SUM(clear_time), player_id LIMIT 30"},
};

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

// ------------------------------------------------------------------ API

LobbyStore::LobbyStore(const std::string& path) : impl_(std::make_shared<Impl>()) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->open(path)) std::fprintf(stderr, "lobby store: %s: %s\n", path.c_str(), impl_->error.c_str());
}

LobbyStore::~LobbyStore() = default;

bool LobbyStore::ok() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->db.is_open() && impl_->error.empty();
}

std::string LobbyStore::error() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->error;
}

void LobbyStore::attach(OperatorService& service) {
  std::shared_ptr<Impl> impl = impl_;
  service.set_lobby_handler([impl](const RecordedRequest& r) { return impl->answer(r); });
}

std::optional<std::string> LobbyStore::answer(const RecordedRequest& request) { return impl_->answer(request); }

bool LobbyStore::force_card_status(const std::string& card_id, int status) {
  if (status < kCardUnregistered || status > kCardRetired || card_id.empty() || card_id.size() > kMaxCardId) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec("INSERT INTO cards(card_id, status, limit_count) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(card_id) DO UPDATE SET status = excluded.status",
                          {T(card_id), I(status), I(kDefaultCardUses)}) == 1;
  });
}

bool LobbyStore::set_card_uses(const std::string& card_id, int uses) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec("UPDATE cards SET limit_count = ?2 WHERE card_id = ?1", {T(card_id), I(uses)}) == 1;
  });
}

std::optional<CardRow> LobbyStore::card(const std::string& card_id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto row = impl_->db.one("SELECT card_id, old_card_id, status, limit_count, player_id FROM cards WHERE card_id = ?1",
                           {T(card_id)});
  if (!row) return std::nullopt;
  CardRow c;
  c.card_id = field(*row, "card_id");
  c.old_card_id = field(*row, "old_card_id");
  c.status = static_cast<int>(field_num(*row, "status"));
  c.limit_count = static_cast<int>(field_num(*row, "limit_count"));
  c.player_id = static_cast<int>(field_num(*row, "player_id"));
  return c;
}

bool LobbyStore::add_card(const std::string& card_id, int status, int uses) {
  if (status < kCardUnregistered || status > kCardRetired || card_id.empty() || card_id.size() > kMaxCardId) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec("INSERT INTO cards(card_id, status, limit_count) VALUES(?1, ?2, ?3)",
                          {T(card_id), I(status), I(uses)}) == 1;
  });
}

int LobbyStore::add_player(const PlayerSeed& seed) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Db& db = impl_->db;
  std::int64_t id = 0;
  const std::string d = impl_->date();
  const bool done = impl_->transaction([&] {
    if (seed.card_id.size() > kMaxCardId) return false;
    if (db.exec("INSERT INTO players(create_card_id, player_name, camp_id, create_date, modify_date) "
                "VALUES(?1, ?2, ?3, ?4, ?4)",
                {T(seed.card_id), B(seed.name), I(seed.camp_id), T(d)}) != 1) {
      return false;
    }
    id = db.last_id();
    db.exec("INSERT INTO characters(player_id, character_id, job_id, skin_id, class_id, level_id, custom_skin_id, "
            "custom_emblem_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            {I(id), I(seed.character_id), I(seed.job_id), I(seed.skin_id), I(seed.class_id), I(seed.level_id),
             I(seed.custom_skin_id), I(seed.custom_emblem_id)});
    if (!seed.card_id.empty()) {
      return db.exec("INSERT INTO cards(card_id, status, limit_count, player_id, create_date, modify_date) "
                     "VALUES(?1, 1, ?2, ?3, ?4, ?4)",
                     {T(seed.card_id), I(seed.card_uses), I(id), T(d)}) == 1;
    }
    return true;
  });
  return done ? static_cast<int>(id) : 0;
}

bool LobbyStore::set_battle_totals(int player_id, const BattleTotals& b, bool versus) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const std::string date = b.play_date.empty() ? impl_->date() : b.play_date;
  return impl_->transaction([&] {
    if (!impl_->player_exists(player_id)) return false;
    return impl_->db.exec(
               "INSERT OR REPLACE INTO battle_records(player_id, vs, play_date, battle_point, damage_point, win_num, "
               "lose_num, draw_num, winwin_num, max_winwin_num, defeat_num, tag_num, mvp_num, restart_num, "
               "comeback_num, monthly, month) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
               {I(player_id), I(versus ? 1 : 0), T(date), I(b.battle_point), I(b.damage_point), I(b.win_num),
                I(b.lose_num), I(b.draw_num), I(b.winwin_num), I(b.max_winwin_num), I(b.defeat_num), I(b.tag_num),
                I(b.mvp_num), I(b.restart_num), I(b.comeback_num), I(b.monthly), T(impl_->month())}) == 1;
  });
}

bool LobbyStore::set_character_loadout(int player_id, const CharacterLoadout& l) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    if (!impl_->player_exists(player_id) || l.flag_slot < 0 || l.flag_slot > kSlots ||
        l.messages.size() > static_cast<std::size_t>(kMessages)) {
      return false;
    }
    Db& db = impl_->db;
    if (db.exec("UPDATE characters SET flag_slot = ?2 WHERE player_id = ?1", {I(player_id), I(l.flag_slot)}) != 1) {
      return false;
    }
    db.exec("DELETE FROM character_slots WHERE player_id = ?1", {I(player_id)});
    for (int k = 1; k <= kSlots; ++k) {
      db.exec("INSERT INTO character_slots(player_id, slot, weapon_id, color_id) VALUES(?1, ?2, ?3, ?4)",
              {I(player_id), I(k), I(l.weapon_id[k - 1]), I(l.color_id[k - 1])});
    }
    db.exec("DELETE FROM character_messages WHERE player_id = ?1", {I(player_id)});
    for (std::size_t i = 0; i < l.messages.size(); ++i) {
      db.exec("INSERT INTO character_messages(player_id, message_no, text) VALUES(?1, ?2, ?3)",
              {I(player_id), I(static_cast<std::int64_t>(i + 1)), B(l.messages[i])});
    }
    return true;
  });
}

bool LobbyStore::set_event(const EventSeed& e) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec("INSERT OR REPLACE INTO events VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                          {I(e.event_id), B(e.name), T(e.entry_charajob), T(e.entry_skin), I(e.score_type),
                           T(e.image_url), I(e.register_unixtime), I(e.active ? 1 : 0)}) == 1;
  });
}

bool LobbyStore::end_event(int event_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction(
      [&] { return impl_->db.exec("UPDATE events SET active = 0 WHERE event_id = ?1", {I(event_id)}) == 1; });
}

bool LobbyStore::set_map_schedule(const MapScheduleSeed& s) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec("INSERT OR REPLACE INTO map_schedules VALUES(?1, ?2, ?3, ?4)",
                          {I(s.map_schedule_id), T(s.map_date), I(s.map_id), B(s.map_name)}) == 1;
  });
}

bool LobbyStore::set_game_server_version(const std::string& max, const std::string& min) {
  if (max.size() > 4 || min.size() > 4) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    impl_->set_meta("version_max", max);
    impl_->set_meta("version_min", min);
    return true;
  });
}

bool LobbyStore::set_battle_server(int world_id, const std::string& ip, int port) {
  if (ip.size() > 15 || port < 0 || port > 65535) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    impl_->set_meta("world_id", num_text(world_id));
    impl_->set_meta("server_ip", ip);
    impl_->set_meta("server_port", num_text(port));
    return true;
  });
}

bool LobbyStore::set_matching_rules(int check_time, int wait_timeout, int min_players) {
  if (check_time < 1 || wait_timeout < 1 || min_players < 1 || min_players > kSlots) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    impl_->set_meta("check_time", num_text(check_time));
    impl_->set_meta("wait_timeout", num_text(wait_timeout));
    impl_->set_meta("min_players", num_text(min_players));
    return true;
  });
}

void LobbyStore::set_clock(std::function<std::int64_t()> now) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->clock = std::move(now);
}

std::string LobbyStore::snapshot() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string out;
  // The table names are this file's own constants.
  for (const char* table : kTables) {
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    for (const Fields& row : impl_->db.query(sql.c_str())) {
      out += table;
      for (const auto& kv : row) {
        out += '|';
        for (unsigned char ch : kv.second) {
          if (ch >= 0x20 && ch < 0x7F && ch != '|' && ch != '\\') {
            out += static_cast<char>(ch);
          } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
          }
        }
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace svcsim

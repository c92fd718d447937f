// LobbyStore: the helpers every handler uses (the clock, the settings in
// meta, the calling store, the transaction a request runs in) and the
// public API, with the test controls and the snapshot.  The handlers, one
// file per program family, and the route table that leads to them are
// listed in lobby_store_internal.h.
#include "sim/service/lobby_store.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

// ------------------------------------------------------------------ helpers

std::int64_t LobbyStore::Impl::now() const { return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr)); }

// Adds nine hours and then formats as if the result were UTC, so the time zone of the host plays
// no part. With the date format, 0 gives "1970-01-01 09:00:00" and 54000 gives "1970-01-02
// 00:00:00": days and months change at midnight in Japan.
std::string LobbyStore::Impl::format_time(std::int64_t unix_seconds, const char* fmt) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds + 9 * 3600);  // Japan time
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::string();
  char buf[32];
  // strftime returns 0 when the text does not fit, and the caller then gets an empty string. The
  // longest format used here needs 19 characters of the 32.
  return std::strftime(buf, sizeof buf, fmt, &tm) ? std::string(buf) : std::string();
}

std::string LobbyStore::Impl::date() const { return format_time(now(), "%Y-%m-%d %H:%M:%S"); }

std::string LobbyStore::Impl::month() const { return format_time(now(), "%Y-%m"); }

std::string LobbyStore::Impl::meta(const char* key) {
  auto row = db.one("SELECT value FROM meta WHERE key = ?1", {T(key)});
  return row ? field(*row, "value") : std::string();
}

// A missing key reads as an empty string and so as 0. Base 10 is given outright, so a value with
// leading zeros such as "0014" is 14 and not octal.
std::int64_t LobbyStore::Impl::meta_num(const char* key) { return std::strtoll(meta(key).c_str(), nullptr, 10); }

// Returns nothing: a failed write shows in db.failed, which transaction() tests after the body.
// That is why the setters below can call this and then return true.
void LobbyStore::Impl::set_meta(const char* key, const std::string& value) {
  db.exec("INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          {T(key), T(value)});
}

bool LobbyStore::Impl::player_exists(std::int64_t id) {
  return id > 0 && db.one("SELECT 1 FROM players WHERE player_id = ?1", {I(id)}).has_value();
}

// The calling store, registered on first use by a request that writes.
std::int64_t LobbyStore::Impl::tenpo(Ctx& c) {
  // The id is looked up once per request and kept in the context. An id of 0, for a request
  // without a store name, is kept too, as the optional then holds a value.
  if (c.tenpo) return *c.tenpo;
  const std::string name = c.args.text("vetra_tenpo_name", kMaxStoreText, false);
  const std::string address = c.args.text("vetra_tenpo_addr", kMaxStoreText, false);
  std::int64_t id = 0;
  if (!name.empty()) {
    db.exec(
        "INSERT INTO tenpos(name, address) VALUES(?1, ?2) "
        "ON CONFLICT(name) DO UPDATE SET address = excluded.address",
        {B(name), B(address)});
    // The id is read back by name because the insert may have turned into an update of the
    // address, which creates no row and so gives no new row id.
    auto row = db.one("SELECT tenpo_id FROM tenpos WHERE name = ?1", {B(name)});
    if (row) id = field_num(*row, "tenpo_id");
  }
  c.tenpo = id;
  return id;
}

// Runs body between BEGIN and COMMIT and returns true when the commit succeeded. A body that
// returns false, throws, or leaves db.failed set is rolled back as a whole. The caller holds mu,
// and body must not call this again, since SQLite refuses a BEGIN inside a transaction.
bool LobbyStore::Impl::transaction(const std::function<bool()>& body) {
  db.failed = false;
  // IMMEDIATE takes the write lock at the start, so a database locked by another connection is
  // noticed here and not after the body has done half its work.
  if (db.exec("BEGIN IMMEDIATE") < 0) return false;
  bool ok = false;
  try {
    ok = body() && !db.failed;
  } catch (...) {
    ok = false;
  }
  // A COMMIT can fail as well; control then falls through to the ROLLBACK, so the connection is
  // not left inside an open transaction.
  if (ok && db.exec("COMMIT") >= 0) return true;
  db.exec("ROLLBACK");
  return false;
}

// ------------------------------------------------------------------ API

LobbyStore::LobbyStore(const std::string& path) : impl_(std::make_shared<Impl>()) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A failed open does not throw. The object stays usable as far as ok() and error(), which report
  // the failure.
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
  // The handler holds its own reference to the Impl and not to this object, so it keeps working if
  // the service outlives the LobbyStore.
  std::shared_ptr<Impl> impl = impl_;
  service.set_lobby_handler([impl](const RecordedRequest& r) { return impl->answer(r); });
}

// No lock is taken here: Impl::answer locks mu itself, and std::mutex cannot be locked twice by
// one thread.
std::optional<std::string> LobbyStore::answer(const RecordedRequest& request) { return impl_->answer(request); }

// A card not yet known is created with kDefaultCardUses; a known one gets the new status and keeps
// its remaining uses and its player.
bool LobbyStore::force_card_status(const std::string& card_id, int status) {
  if (status < kCardUnregistered || status > kCardRetired || card_id.empty() || card_id.size() > kMaxCardId) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->transaction([&] {
    return impl_->db.exec(
               "INSERT INTO cards(card_id, status, limit_count) VALUES(?1, ?2, ?3) "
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

// Unlike force_card_status this is a plain INSERT, so a card id that already exists makes it
// return false and leaves the old row as it was.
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
    // Read straight after the players insert, because the cards insert below creates a row with a
    // row id of its own.
    id = db.last_id();
    db.exec(
        "INSERT INTO characters(player_id, character_id, job_id, skin_id, class_id, level_id, custom_skin_id, "
        "custom_emblem_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {I(id), I(seed.character_id), I(seed.job_id), I(seed.skin_id), I(seed.class_id), I(seed.level_id),
         I(seed.custom_skin_id), I(seed.custom_emblem_id)});
    // A card id already in the table fails this insert, and the rollback then takes the new player
    // and character away too.
    if (!seed.card_id.empty()) {
      return db.exec(
                 "INSERT INTO cards(card_id, status, limit_count, player_id, create_date, modify_date) "
                 "VALUES(?1, 1, ?2, ?3, ?4, ?4)",
                 {T(seed.card_id), I(seed.card_uses), I(id), T(d)}) == 1;
    }
    return true;
  });
  // id may already be set when a later insert fails, so done decides; 0 means no player was added.
  return done ? static_cast<int>(id) : 0;
}

bool LobbyStore::set_battle_totals(int player_id, const BattleTotals& b, bool versus) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const std::string date = b.play_date.empty() ? impl_->date() : b.play_date;
  return impl_->transaction([&] {
    if (!impl_->player_exists(player_id)) return false;
    // REPLACE deletes the old row first, so the columns not listed, tenpo_id and the gold, silver
    // and bronze counts, go back to 0. The month comes from the store's clock, not from play_date.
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
    // The old rows go first: the inserts would otherwise hit the primary key, and a shorter
    // message list would leave old messages behind it.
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
  // The row stays in the table. Ending an event twice still returns true, as SQLite counts the
  // matched row even when active was already 0; an unknown id returns false.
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

// now() calls this function while mu is held, so it must not call back into the store, or the
// thread would deadlock. An empty function brings the system time back.
void LobbyStore::set_clock(std::function<std::int64_t()> now) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->clock = std::move(now);
}

std::string LobbyStore::snapshot() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string out;
  // The table names are the store's own constants.
  for (std::size_t k = 0; k < kTableCount; ++k) {
    const char* const table = kTables[k];
    // A fixed order makes dumps of the same content comparable. Replacing a row in a table with a
    // composite key can give it a new row id and so move it.
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    for (const Fields& row : impl_->db.query(sql.c_str())) {
      out += table;
      for (const auto& kv : row) {
        out += '|';
        for (unsigned char ch : kv.second) {
          // Separators, backslashes and bytes outside printable ASCII are written as hex, so "A|B"
          // becomes A\x7CB and a bare '|' or line break in the dump is always a separator. The
          // unsigned char matters: a negative char would print as more than two digits.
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

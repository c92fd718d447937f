// LobbyCard: the card check and get, registration of a new account on a
// card (entry), the use counted after a play (put), and the move of an
// account to a new card (renew, verup).
#include "sim/service/lobby_store_internal.h"

#include <cstring>

namespace svcsim {

using namespace lobby;

// Stands in for a database row when the card is unknown. The fields follow the column order of the
// SELECT in card_get, so both cases give a record of the same shape.
Fields LobbyStore::Impl::card_fields(const std::string& id) {
  Fields f;
  add(f, "card_id", id);
  add(f, "old_card_id", std::string());
  add(f, "status", std::int64_t{kCardUnregistered});
  for (const char* name : {"create_date", "create_tenpo_id", "last_play_date", "last_play_tenpo_id", "modify_date",
                           "modify_tenpo_id", "limit_count", "player_id"}) {
    // Columns with "date" in their name start empty; the ids and the count start as "0".
    add(f, name, std::strstr(name, "date") ? std::string() : std::string("0"));
  }
  return f;
}

// An unknown card is a successful answer, not an error; only a bad card id fails the call.
bool LobbyStore::Impl::card_get(Ctx& c) {
  const std::string id = c.args.card("card_id");
  if (c.args.bad) return false;
  auto row = db.one(
      "SELECT card_id, old_card_id, status, create_date, create_tenpo_id, last_play_date, last_play_tenpo_id, "
      "modify_date, modify_tenpo_id, limit_count, player_id FROM cards WHERE card_id = ?1",
      {T(id)});
  append_record(c.records, id, row ? *row : card_fields(id));  // unknown: status 0, not registered
  return true;
}

// Creates the player, then its character, then ties the card to the player. All arguments are read
// before bad is tested, so nothing is written for a malformed request.
bool LobbyStore::Impl::card_entry(Ctx& c) {
  const std::string id = c.args.card("card_id");
  const std::string name = c.args.text("player_name", kMaxName, true);
  const std::int64_t character = c.args.num("character_id", 0, 99);
  const std::int64_t job = c.args.num("job_id", 0, 99);
  const std::int64_t skin = c.args.num("skin_id", 0, 99);
  if (c.args.bad) return false;
  auto existing = db.one("SELECT status FROM cards WHERE card_id = ?1", {T(id)});
  // A row may already exist in the unregistered state; it passes here and is updated by the upsert
  // below instead of inserted.
  if (existing && field_num(*existing, "status") != kCardUnregistered) return false;  // already registered
  const std::string d = date();
  const std::int64_t store = tenpo(c);
  if (db.exec("INSERT INTO players(create_card_id, player_name, create_date, modify_date) VALUES(?1, ?2, ?3, ?3)",
              {T(id), B(name), T(d)}) != 1) {
    return false;
  }
  // Must be read before the next insert, which could replace the last id; the character and the
  // card are both linked through it.
  const std::int64_t player = db.last_id();
  db.exec("INSERT INTO characters(player_id, character_id, job_id, skin_id) VALUES(?1, ?2, ?3, ?4)",
          {I(player), I(character), I(job), I(skin)});
  // A card set up beforehand keeps the uses it was given.
  db.exec(
      "INSERT INTO cards(card_id, status, limit_count, player_id, create_date, create_tenpo_id, modify_date, "
      "modify_tenpo_id) VALUES(?1, 1, ?2, ?3, ?4, ?5, ?4, ?5) "
      "ON CONFLICT(card_id) DO UPDATE SET status = 1, player_id = excluded.player_id, "
      "create_date = excluded.create_date, create_tenpo_id = excluded.create_tenpo_id, "
      "modify_date = excluded.modify_date, modify_tenpo_id = excluded.modify_tenpo_id",
      {T(id), I(kDefaultCardUses), I(player), T(d), I(store)});
  return true;
}

// After a play: continue_flag 0 counts one use of the card.
bool LobbyStore::Impl::card_put(Ctx& c) {
  const std::string id = c.args.card("card_id");
  const std::int64_t keep = c.args.num("continue_flag", 0, 1);
  if (c.args.bad) return false;
  auto row = db.one("SELECT status, player_id FROM cards WHERE card_id = ?1", {T(id)});
  // A card row without a player has no play to count, so the call fails and nothing changes.
  if (!row || field_num(*row, "player_id") <= 0) return false;
  const std::int64_t status = field_num(*row, "status");
  if (status != kCardActive && status != kCardVersionUp) return false;
  // With continue_flag 0 a count of 5 becomes 4, and a count of 0 stays 0 rather than going
  // negative. With continue_flag 1 the count is kept, but the last play date and store are still
  // updated. The status is left alone even when the count reaches 0.
  return db.exec(
             "UPDATE cards SET limit_count = CASE WHEN ?2 = 0 AND limit_count > 0 THEN limit_count - 1 "
             "ELSE limit_count END, last_play_date = ?3, last_play_tenpo_id = ?4 WHERE card_id = ?1",
             {T(id), I(keep), T(date()), I(tenpo(c))}) == 1;
}

// renew and verup: the account moves from old_card_id to card_id, which
// starts with a full count of uses; the old card is retired.
bool LobbyStore::Impl::card_move(Ctx& c) {
  const std::string id = c.args.card("card_id");
  const std::string old = c.args.card("old_card_id");
  // Equal ids must be refused: the last UPDATE would otherwise retire the very card that the
  // account had just been moved to.
  if (c.args.bad || id == old) return false;
  auto from = db.one("SELECT status, player_id FROM cards WHERE card_id = ?1", {T(old)});
  if (!from || field_num(*from, "player_id") <= 0) return false;
  const std::int64_t status = field_num(*from, "status");
  if (status != kCardActive && status != kCardExpired && status != kCardVersionUp) return false;
  auto to = db.one("SELECT status FROM cards WHERE card_id = ?1", {T(id)});
  // The target may be unknown or present but unregistered; a card in any other state is refused,
  // so its account link is not overwritten.
  if (to && field_num(*to, "status") != kCardUnregistered) return false;
  const std::string d = date();
  const std::int64_t store = tenpo(c);
  // Unlike in card_entry, the conflict branch also sets limit_count, so a card prepared with its
  // own count loses it here. The player id is copied from the old card, so player and character
  // rows need no change.
  db.exec(
      "INSERT INTO cards(card_id, old_card_id, status, limit_count, player_id, create_date, create_tenpo_id, "
      "modify_date, modify_tenpo_id) VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?5, ?6) "
      "ON CONFLICT(card_id) DO UPDATE SET old_card_id = excluded.old_card_id, status = 1, "
      "limit_count = excluded.limit_count, player_id = excluded.player_id, create_date = excluded.create_date, "
      "create_tenpo_id = excluded.create_tenpo_id, modify_date = excluded.modify_date, "
      "modify_tenpo_id = excluded.modify_tenpo_id",
      {T(id), T(old), I(kDefaultCardUses), I(field_num(*from, "player_id")), T(d), I(store)});
  // Runs after the new card is linked. Only the status and modify columns change, so the old row
  // keeps its player_id as a trace of the account.
  return db.exec("UPDATE cards SET status = 6, modify_date = ?2, modify_tenpo_id = ?3 WHERE card_id = ?1",
                 {T(old), T(d), I(store)}) == 1;
}

}  // namespace svcsim

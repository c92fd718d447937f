// LobbyEntry, LobbyEntryVs and LobbyMatching: entering for a battle (a
// player without an account enters as a guest), the polls that form a
// matching once enough players wait, leaving, and the matching with its
// seated players.  c.arg is 1 for the versus programs.
#include "sim/service/lobby_store_internal.h"

#include <cstdio>

namespace svcsim {

using namespace lobby;

// Takes players from waiting to seated through the entries, matchings and matching_players tables.
// entry() stores a waiting row with matching_id 0, matching_poll() puts a new matching's id in its
// place, and entry_release() deletes the row; a poll without an earlier entry is refused. Both
// entry() and matching_poll() answer through entry_row() and entry_fields(). matching_get() and
// matching_del() share matching_answer(), which reads the seats and not the entries to learn who
// plays, so a seat outlives its player's entry.
Fields LobbyStore::Impl::entry_fields(const Fields& e) {
  return {{"player_id", field(e, "player_id")},
          {"nc_player_id", "0"},
          {"tenpo_id", field(e, "tenpo_id")},
          {"entry_time", field(e, "entry_time")},
          {"matching_id", field(e, "matching_id")},
          {"class_id", field(e, "class_id")},
          {"wait_time", "0"},
          {"check_time", meta("check_time")},
          {"wait_timeout", meta("wait_timeout")},
          {"leader_player_id", "0"}};
}

// Player and vs together are the key, so one player can hold a plain and a versus entry at once.
// The result is nullopt when the player has not entered in this mode.
std::optional<Fields> LobbyStore::Impl::entry_row(std::int64_t id, int vs) {
  return db.one(
      "SELECT player_id, tenpo_id, entry_time, matching_id, class_id FROM entries "
      "WHERE player_id = ?1 AND vs = ?2",
      {I(id), I(vs)});
}

// A player id below 1 enters as a guest under a new id the lobby gives.
bool LobbyStore::Impl::entry(Ctx& c) {
  const std::int64_t sent = c.args.num("player_id");
  const std::int64_t class_id = c.args.num("class_id", 0, 99);
  const std::int64_t team = c.args.num("team_id");
  const std::int64_t character = c.args.opt("character_id", 0, 99).value_or(0);
  const std::int64_t job = c.args.opt("job_id", 0, 99).value_or(0);
  const std::int64_t skin = c.args.opt("skin_id", 0, 99).value_or(0);
  // Bad arguments end the call here, before a guest id is spent or a row written.
  if (c.args.bad) return false;
  std::int64_t id = sent;
  if (sent < 1) {
    // The counter moves on with each guest: if it holds 900, this guest becomes 900 and 901 is
    // stored for the next.
    id = meta_num("next_guest_id");
    set_meta("next_guest_id", num_text(id + 1));
  } else if (!player_exists(sent)) {
    return false;
  }
  // Entering again overwrites the old row, with a new entry_time and matching_id back at 0, so the
  // player waits afresh. Seats in an earlier matching stay as they are.
  db.exec(
      "INSERT INTO entries(player_id, vs, tenpo_id, class_id, character_id, job_id, skin_id, team_id, "
      "entry_time, matching_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0) "
      "ON CONFLICT(player_id, vs) DO UPDATE SET tenpo_id = excluded.tenpo_id, class_id = excluded.class_id, "
      "character_id = excluded.character_id, job_id = excluded.job_id, skin_id = excluded.skin_id, "
      "team_id = excluded.team_id, entry_time = excluded.entry_time, matching_id = 0",
      {I(id), I(c.arg), I(tenpo(c)), I(class_id), I(character), I(job), I(skin), I(team), I(now())});
  auto e = entry_row(id, c.arg);
  if (!e) return false;
  // The record is named by the id that was sent, but its player_id field holds the stored one; a
  // guest finds the new id there.
  append_record(c.records, num_text(sent), entry_fields(*e));
  return true;
}

// A poll forms a matching once enough players wait: the polling player
// and up to seven others who entered within the time-out, oldest first,
// dealt to red and blue in turn.
bool LobbyStore::Impl::matching_poll(Ctx& c) {
  const std::int64_t id = c.args.num("player_id");
  if (c.args.bad) return false;
  auto e = entry_row(id, c.arg);
  if (!e) return false;
  // An entry that another player's poll has already seated skips the forming and only reports its
  // matching_id.
  if (field_num(*e, "matching_id") == 0) {
    // With the time 1000 and a time-out of 60, others must have entered at 940 or later. The
    // polling player is not held to this limit.
    const std::int64_t since = now() - meta_num("wait_timeout");
    std::vector<std::int64_t> members{id};
    for (const Fields& o : db.query("SELECT player_id FROM entries WHERE vs = ?1 AND matching_id = 0 "
                                    "AND player_id <> ?2 AND entry_time >= ?3 ORDER BY entry_time, player_id "
                                    "LIMIT 7",
                                    {I(c.arg), I(id), I(since)})) {
      members.push_back(field_num(o, "player_id"));
    }
    // With too few players the poll still succeeds and answers matching_id 0.
    if (static_cast<std::int64_t>(members.size()) >= meta_num("min_players")) {
      // The halves round in red's favour: five members give blue 2 and red 3. This agrees with the
      // dealing below, where even indexes are red.
      const std::int64_t blue = static_cast<std::int64_t>(members.size()) / 2;
      const std::int64_t red = static_cast<std::int64_t>(members.size()) - blue;
      db.exec(
          "INSERT INTO matchings(vs, matching_time, create_player_id, red_cnt, blue_cnt, world_id, ip_addr, "
          "port) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {I(c.arg), I(now()), I(id), I(red), I(blue), I(meta_num("world_id")), T(meta("server_ip")),
           I(meta_num("server_port"))});
      // The id has to be read before the seat inserts below, which would replace it with their own
      // row id.
      const std::int64_t matching = db.last_id();
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Red fills slots 1 to 4 and blue 5 to 8, so members 0, 1, 2 and 3 get slots 1, 5, 2 and
        // 6.
        const std::int64_t slot =
            i % 2 == 0 ? 1 + static_cast<std::int64_t>(i / 2) : 5 + static_cast<std::int64_t>(i / 2);
        db.exec("INSERT INTO matching_players(matching_id, slot, player_id) VALUES(?1, ?2, ?3)",
                {I(matching), I(slot), I(members[i])});
        db.exec("UPDATE entries SET matching_id = ?1 WHERE player_id = ?2 AND vs = ?3",
                {I(matching), I(members[i]), I(c.arg)});
      }
      // The copy in e still says matching_id 0, so the row is read again for the answer.
      e = entry_row(id, c.arg);
      if (!e) return false;
    }
  }
  append_record(c.records, num_text(id), entry_fields(*e));
  return true;
}

// Exactly one row must go, so a player with no entry in this mode is refused. The two optional
// arguments are read but their values play no part.
bool LobbyStore::Impl::entry_release(Ctx& c) {
  const std::int64_t id = c.args.num("player_id");
  c.args.opt("matching_id");
  c.args.opt("leader_player_id");
  if (c.args.bad) return false;
  return db.exec("DELETE FROM entries WHERE player_id = ?1 AND vs = ?2", {I(id), I(c.arg)}) == 1;
}

// The matching record, then one record per seated player who has an
// account: the character, the battle record and the history sums.
bool LobbyStore::Impl::matching_answer(Ctx& c, std::int64_t matching) {
  auto m = db.one(
      "SELECT matching_id, matching_time, create_player_id, red_cnt, blue_cnt, world_id, ip_addr, port, "
      "vs FROM matchings WHERE matching_id = ?1",
      {I(matching)});
  if (!m) return false;
  const int vs = static_cast<int>(field_num(*m, "vs"));
  // A seat without a row stays 0, which the loops below take as empty.
  std::int64_t seats[kSlots] = {};
  for (const Fields& s :
       db.query("SELECT slot, player_id FROM matching_players WHERE matching_id = ?1", {I(matching)})) {
    const std::int64_t n = field_num(s, "slot");
    if (n >= 1 && n <= kSlots) seats[n - 1] = field_num(s, "player_id");
  }
  // The answer depends on the order of the SELECT: the first five columns go before the seat ids,
  // the next three (world_id, ip_addr, port) after them, and vs is used here but not sent.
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
    // The entry can be gone while the seat remains, as after a release; the time is then 0.
    auto e = db.one("SELECT entry_time FROM entries WHERE player_id = ?1 AND vs = ?2", {I(seats[k - 1]), I(vs)});
    add(p, "entry_time", e ? field(*e, "entry_time") : std::string("0"));
    // Each history row carries the same sums, so the first will do; a player without battles has
    // no rows and gets zeros.
    std::vector<Fields> h = history(seats[k - 1]);
    for (const char* col :
         {"sum_damage_point", "sum_win_num", "sum_defeat_num", "sum_tag_num", "sum_restart_num", "history_num"}) {
      add(p, col, h.empty() ? std::string("0") : field(h.front(), col));
    }
    std::snprintf(name, sizeof name, "player%d_id", k);
    append_record(c.records, name, p);
  }
  return true;
}

// The value of vs_mode is not used: the vs stored with the matching decides which battle records
// are shown.
bool LobbyStore::Impl::matching_get(Ctx& c) {
  const std::int64_t id = c.args.num("matching_id", 1);
  c.args.opt("vs_mode", 0, 1);
  return !c.args.bad && matching_answer(c, id);
}

// Answers as get, then the matching and its entries are gone.
bool LobbyStore::Impl::matching_del(Ctx& c) {
  const std::int64_t id = c.args.num("matching_id", 1);
  // The answer is built first because it reads the rows that are deleted below.
  if (c.args.bad || !matching_answer(c, id)) return false;
  db.exec("DELETE FROM entries WHERE matching_id = ?1", {I(id)});
  db.exec("DELETE FROM matching_players WHERE matching_id = ?1", {I(id)});
  return db.exec("DELETE FROM matchings WHERE matching_id = ?1", {I(id)}) == 1;
}

}  // namespace svcsim

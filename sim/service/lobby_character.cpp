// LobbyPlayer and LobbyChara: a player's account and character as the
// cabinet reads them (LobbyChara adds the mission and story flags, the
// messages, the weapon slots and the prize money), and their updates after
// a play.
#include "sim/service/lobby_store_internal.h"

#include <cstdio>

namespace svcsim {

using namespace lobby;

// The inner join means that a player without a character row yields nullopt, just like an unknown
// id.
std::optional<Fields> LobbyStore::Impl::player_fields(std::int64_t id, bool with_wallet) {
  auto row = db.one(
      "SELECT p.player_id, p.create_card_id, p.player_name, c.character_id, c.job_id, c.skin_id, c.class_id, "
      "c.level_id, p.create_date, p.modify_date, p.web_modify_date, p.camp_id, p.wallet_id "
      "FROM players p JOIN characters c ON c.player_id = p.player_id WHERE p.player_id = ?1",
      {I(id)});
  // Drops wallet_id, which works only while it is the last column of the SELECT above.
  if (row && !with_wallet) row->pop_back();
  return row;
}

// Builds one flat record: the account fields, then missions, stories, messages and slots, and last
// the four columns taken straight from the character row. Fields are appended, so the order of
// these blocks is the order of the answer.
std::optional<Fields> LobbyStore::Impl::chara_fields(std::int64_t id) {
  std::optional<Fields> f = player_fields(id, false);
  auto row = db.one(
      "SELECT mission_flags, story_flags, flag_slot, custom_skin_id, custom_emblem_id, prize_money "
      "FROM characters WHERE player_id = ?1",
      {I(id)});
  if (!f || !row) return std::nullopt;
  char name[32];
  std::string missions = field(*row, "mission_flags");
  std::string stories = field(*row, "story_flags");
  // Each mission or story takes two characters. Padding with '0' makes a short or empty stored
  // string read as not played, and keeps every substr below within bounds.
  missions.resize(2 * kMissionFlags, '0');
  stories.resize(2 * kStoryRecords, '0');
  for (int i = 1; i <= kMissionFlags; ++i) {
    std::snprintf(name, sizeof name, "mission%02d", i);
    // Mission 3 is the pair at offsets 4 and 5: played first, cleared second.
    f->emplace_back(name, missions.substr(2 * (i - 1), 2));
  }
  for (int i = 1; i <= kStoryRecords; ++i) {
    std::snprintf(name, sizeof name, "story%02d", i);
    f->emplace_back(name, stories.substr(2 * (i - 1), 2));
  }
  std::vector<std::string> messages(kMessages);
  for (const Fields& m : db.query("SELECT message_no, text FROM character_messages WHERE player_id = ?1", {I(id)})) {
    const std::int64_t n = field_num(m, "message_no");
    // Rows are placed by number, so their order in the result does not matter. Numbers out of
    // range are ignored and messages without a row stay empty.
    if (n >= 1 && n <= kMessages) messages[n - 1] = field(m, "text");
  }
  for (int i = 1; i <= kMessages; ++i) {
    std::snprintf(name, sizeof name, "message%02d_message", i);
    f->emplace_back(name, messages[i - 1]);
  }
  // Starting from zero gives slots without a row the ids 0, so the record always holds all kSlots
  // pairs.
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

bool LobbyStore::Impl::player_get(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  if (c.args.bad) return false;
  // The handler serves both programs: a set c.arg selects the full character record, otherwise the
  // account with its wallet id is returned.
  std::optional<Fields> f = c.arg ? chara_fields(id) : player_fields(id, true);
  if (!f) return false;
  append_record(c.records, num_text(id), *f);
  return true;
}

bool LobbyStore::Impl::player_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t class_id = c.args.num("class_id", 0, 99);
  const std::int64_t level_id = c.args.num("level_id", 0, 9999);
  // The existence check comes first because the results of the updates below are not looked at; an
  // unknown player would otherwise be answered as a success.
  if (c.args.bad || !player_exists(id)) return false;
  db.exec("UPDATE characters SET class_id = ?2, level_id = ?3 WHERE player_id = ?1", {I(id), I(class_id), I(level_id)});
  db.exec("UPDATE players SET modify_date = ?2 WHERE player_id = ?1", {I(id), T(date())});
  return true;
}

// The character after a play (or a registration): class, level, slots,
// the mission or story just played with its flags, and the money earned.
bool LobbyStore::Impl::chara_put(Ctx& c) {
  const std::int64_t id = c.args.num("player_id", 1);
  const std::int64_t class_id = c.args.num("class_id", 0, 99);
  const std::int64_t level_id = c.args.num("level_id", 0, 9999);
  // Absent ids are fine and leave the flags alone, but a malformed or out-of-range one sets bad
  // and refuses the whole request. The bounds also keep the offsets in mark inside the strings.
  const std::optional<std::int64_t> mission = c.args.opt("mission_id", 1, kMissionFlags);
  const std::optional<std::int64_t> story = c.args.opt("story_id", 1, kStoryRecords);
  const std::int64_t play = c.args.num("play_flag", 0, 1);
  const std::int64_t clear = c.args.opt("clear_flag", 0, 1).value_or(0);  // a battle sends none
  const std::int64_t slots = c.args.num("flag_slot", 0, kSlots);
  // Money is a change to the balance, not a new balance, and may be negative.
  const std::int64_t money = c.args.opt("money").value_or(0);
  if (c.args.bad) return false;
  auto row = db.one("SELECT mission_flags, story_flags FROM characters WHERE player_id = ?1", {I(id)});
  if (!row) return false;
  std::string missions = field(*row, "mission_flags");
  std::string stories = field(*row, "story_flags");
  // Brings the stored strings to full length before mark writes to them by index; without this a
  // short string would be written past its end.
  missions.resize(2 * kMissionFlags, '0');
  stories.resize(2 * kStoryRecords, '0');
  // For n = 3, play sets offset 4 and clear sets offset 5. Neither flag is ever reset, so a later
  // play without a clear keeps the earlier one.
  const auto mark = [play, clear](std::string& flags, std::int64_t n) {
    if (play) flags[2 * (n - 1)] = '1';
    if (clear) flags[2 * (n - 1) + 1] = '1';  // a clear is never taken back
  };
  if (mission) mark(missions, *mission);
  if (story) mark(stories, *story);
  // The new balance is held between 0 and 2147483647: a balance of 100 with money -250 ends at 0,
  // not -150. Both flag strings are written back even if neither was marked, which stores them in
  // their padded form.
  db.exec(
      "UPDATE characters SET class_id = ?2, level_id = ?3, flag_slot = ?4, "
      "prize_money = MIN(MAX(prize_money + ?5, 0), 2147483647), mission_flags = ?6, story_flags = ?7 "
      "WHERE player_id = ?1",
      {I(id), I(class_id), I(level_id), I(slots), I(money), T(missions), T(stories)});
  db.exec("UPDATE players SET modify_date = ?2 WHERE player_id = ?1", {I(id), T(date())});
  return true;
}

}  // namespace svcsim

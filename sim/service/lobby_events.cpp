// LobbyEvent and LobbyMapSchedule: the current event (the active one with
// the highest id, or a record saying there is none) and the battle map
// that holds now.
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

bool LobbyStore::Impl::event_get(Ctx& c) {
  auto row = db.one(
      "SELECT event_id, event_name, entry_charajob, entry_skin, score_type, image_url, "
      "register_unixtime FROM events WHERE active = 1 ORDER BY event_id DESC LIMIT 1");
  Fields f;
  if (row) {
    f = *row;
    f.insert(f.begin() + 6, std::make_pair(std::string("register_date"),
                                           format_time(field_num(*row, "register_unixtime"), "%Y-%m-%d %H:%M:%S")));
    add(f, "event_flag", std::string("1"));
  } else {
    f = {{"event_id", "0"},     {"event_name", ""},         {"entry_charajob", "0000000000"},
         {"entry_skin", "00"},  {"score_type", "0"},        {"image_url", ""},
         {"register_date", ""}, {"register_unixtime", "0"}, {"event_flag", "0"}};
  }
  append_record(c.records, "event", f);
  return true;
}

// The newest schedule entry that has begun; before all of them, the first.
bool LobbyStore::Impl::map_get(Ctx& c) {
  auto row = db.one(
      "SELECT map_schedule_id, map_date, map_id, map_name FROM map_schedules "
      "ORDER BY map_date <= ?1 DESC, CASE WHEN map_date <= ?1 THEN map_date END DESC, map_date, "
      "map_schedule_id DESC LIMIT 1",
      {T(date())});
  if (!row) return false;
  append_record(c.records, "map", *row);
  return true;
}

}  // namespace svcsim

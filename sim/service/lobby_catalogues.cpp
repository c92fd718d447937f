// The lists the lobby keeps itself rather than per player: the chapter and
// mission catalogues (LobbyChapter, LobbyMission; getAll keyed by position,
// get by id), and the game server's version range (LobbyGameserver and
// LobbyWorldserver ver).
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

using namespace lobby;

bool LobbyStore::Impl::catalogue_all(Ctx& c) {
  const char* sql = c.arg ? "SELECT mission_id, mission_name, mission_name_e, useflag FROM missions ORDER BY mission_id"
                          : "SELECT chapter_id, chapter_name, chapter_name_e FROM chapters ORDER BY chapter_id";
  int n = 0;
  for (const Fields& row : db.query(sql)) append_record(c.records, num_text(++n), row);
  return true;
}

bool LobbyStore::Impl::catalogue_get(Ctx& c) {
  const std::int64_t id = c.args.num(c.arg ? "mission_id" : "chapter_id");
  if (c.args.bad) return false;
  auto row =
      c.arg ? db.one(
                  "SELECT mission_id, mission_name, mission_name_e, useflag FROM missions "
                  "WHERE mission_id = ?1",
                  {I(id)})
            : db.one("SELECT chapter_id, chapter_name, chapter_name_e FROM chapters WHERE chapter_id = ?1", {I(id)});
  if (!row) return false;
  append_record(c.records, num_text(id), *row);
  return true;
}

bool LobbyStore::Impl::version_get(Ctx& c) {
  append_record(c.records, "ver", {{"max", meta("version_max")}, {"min", meta("version_min")}});
  return true;
}

}  // namespace svcsim

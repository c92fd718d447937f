// The current event and the battle map schedule, as the player flows use
// them (the exports Vetra_CheckEvent and Vetra_GetMapSchedule call these).
#pragma once

#include <string>

#include "vetra/core/game_fields.h"

namespace events {

// Reads the current event from the lobby server into the attract
// display's event fields; false when the request failed.  Synchronous.
bool CheckEvent(const AttractFields& attract, const LobbyServerFields& lobby);

// The scheduled battle map, -1 when there is none or the request failed.
// Synchronous.
int GetMapSchedule(const LobbyServerFields& lobby);

// The event fields say an event runs and (character, job, skin) may take
// part in it; false for ids outside the table.
bool PlayerMayEnter(const AttractFields& attract, int character_id, int job_id, int skin_id);

// The event picture: refreshed when its file time differs from the
// server's register time (Unix seconds).  The file is replaced only by a
// complete download.  directory: where "zef/news/event.jpeg" lies.
bool RefreshImage(const std::string& directory, const char* url, long long register_unixtime);

// "event.jpeg" -> "event.ZEFg": the temporary name a download is written
// under, beside its target.
std::string TemporaryName(const std::string& target);

}  // namespace events

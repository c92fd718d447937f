// The current event and the battle map schedule, as the player flows use
// them (the exports Vetra_CheckEvent and Vetra_GetMapSchedule call these).
#pragma once

#include <string>

namespace events {

// Reads the current event into the game state; false when the request
// failed.  Synchronous.
bool CheckEvent();

// The scheduled battle map, -1 when there is none or the request failed.
// Synchronous.
int GetMapSchedule();

// The game state says an event runs and (character, job, skin) may take
// part in it; false for ids outside the table.
bool PlayerMayEnter(int character_id, int job_id, int skin_id);

// The event picture: refreshed when its file time differs from the
// server's register time (Unix seconds).  The file is replaced only by a
// complete download.  directory: where "zef/news/event.jpeg" lies.
bool RefreshImage(const std::string& directory, const char* url, long long register_unixtime);

// "event.jpeg" -> "event.ZEFg": the temporary name a download is written
// under, beside its target.
std::string TemporaryName(const std::string& target);

}  // namespace events

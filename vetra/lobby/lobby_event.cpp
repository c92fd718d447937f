// CLobbyEvent (LobbyEvent.cgi, get), CLobbyMapSchedule (LobbyMapSchedule.cgi,
// get), CLobbyGameserver (LobbyGameserver.cgi, ver).  Map in lobby_event.h.
#include "vetra/lobby/lobby_event.h"

#include <algorithm>
#include <cstring>

namespace {
using namespace lobby_fields;
const Field kEventFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_event.def"
#define LOBBY_BLOCK_TYPE CLobbyEvent::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kScheduleFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_map_schedule.def"
#define LOBBY_BLOCK_TYPE CLobbyMapSchedule::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kGameserverFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_gameserver.def"
#define LOBBY_BLOCK_TYPE CLobbyGameserver::Fields
#include "vetra/lobby/fields/table.inc"
};

// A flag character at pos of text: present and not '0'.
bool flag_at(const char* text, size_t pos) { return pos < std::strlen(text) && text[pos] != '0'; }
}  // namespace

LOBBY_TABLE(CLobbyEvent, kEventFields);
// The entry count comes from the array itself, so a line added to the .def needs no change here;
// block_size is the size of the whole Fields block.
const lobby_fields::Table CLobbyMapSchedule::kFields = {"CLobbyMapSchedule", kScheduleFields,
                                                        std::size(kScheduleFields), sizeof(CLobbyMapSchedule::Fields)};
const lobby_fields::Table CLobbyGameserver::kFields = {"CLobbyGameserver", kGameserverFields,
                                                       std::size(kGameserverFields), sizeof(CLobbyGameserver::Fields)};

// ------------------------------------------------------------------- event

bool CLobbyEvent::GetEntryFlag(int chara, int job) const {
  const int c = std::clamp(chara, 1, 2);
  const int j = std::clamp(job, 1, 5);
  // The flags lie in one string, five jobs for character 1 followed by five for character 2.
  // Character 2 with job 3 gives (2 - 1) * 5 + (3 - 1) = 7, the eighth flag, and the highest
  // position is 9. A string too short to reach the position counts as not allowed.
  return flag_at(event_.entry_charajob, static_cast<size_t>((c - 1) * 5 + (j - 1)));
}

bool CLobbyEvent::GetSkinFlag(int skin) const {
  // Skin 1 is position 0 and skin 2 position 1. Numbers outside the range take the nearer end, so
  // skin 0 answers for skin 1 and skin 7 for skin 2.
  return flag_at(event_.entry_skin, static_cast<size_t>(std::clamp(skin, 1, 2) - 1));
}

bool CLobbyEvent::GetEventFlag() const {
  // Text that does not start with a number converts to 0, so it reads as off, as do "0" and "-1";
  // "2" reads as on.
  return event_.event_flag[0] != '\0' && lobby_fields::ToInt(event_.event_flag) > 0;
}

int CLobbyEvent::Get() {
  if (!SendCommand(kProgram, "get")) return 0;
  // The record id is a fixed word and is not sent as an argument. Values absent from the answer
  // empty their fields, after which the flag getters return false.
  return lobby_fields::ParseAnswer(*this, {{"event", &kFields, &event_, lobby_fields::kGet}});
}

// ------------------------------------------------------------ map schedule

int CLobbyMapSchedule::Get() {
  // Returning here leaves the schedule of the previous successful read in place, so a 0 does not
  // mean that the fields are empty.
  if (!SendCommand(kProgram, "get")) return 0;
  return lobby_fields::ParseAnswer(*this, {{"map", &kFields, &schedule_, lobby_fields::kGet}});
}

// -------------------------------------------------------------- gameserver

int CLobbyGameserver::Ver() {
  if (!SendCommand(kProgram, "ver")) return 0;
  // This program's command and its record id are the same word, "ver".
  return lobby_fields::ParseAnswer(*this, {{"ver", &kFields, &gameserver_, lobby_fields::kGet}});
}

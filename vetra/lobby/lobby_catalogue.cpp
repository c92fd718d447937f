// CLobbyChapter (LobbyChapter.cgi) and CLobbyMission (LobbyMission.cgi):
// getAll with Select/Parse of the kept list, get.  Map in lobby_catalogue.h.
#include "vetra/lobby/lobby_catalogue.h"

namespace {
using namespace lobby_fields;
const Field kChapterFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_chapter.def"
#define LOBBY_BLOCK_TYPE CLobbyChapter::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kMissionFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_mission.def"
#define LOBBY_BLOCK_TYPE CLobbyMission::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyChapter, kChapterFields);
LOBBY_TABLE(CLobbyMission, kMissionFields);

// ----------------------------------------------------------------- chapter

int CLobbyChapter::GetAll() {
  if (!SendCommand(kProgram, "getAll")) return 0;
  // The empty read list takes the status alone. chapter_ keeps its values until Select or Parse
  // picks a record from the answer held by the request.
  return lobby_fields::ParseAnswer(*this, {});
}

// The temporary Decimal lives until the whole return expression is done, so its text stays valid
// throughout Parse. Index 3 reads record "3"; if the answer has no such record, the fields read
// are emptied rather than left as they were.
int CLobbyChapter::Select(int index) { return Parse(lobby_fields::Decimal(index).c_str()); }

int CLobbyChapter::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &chapter_, lobby_fields::kGet}});
}

int CLobbyChapter::Get(int chapter_id) {
  const lobby_fields::Decimal id(chapter_id);
  const char* args[] = {"chapter_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // The record is looked up under the same decimal text that was sent. A failed send returns
  // before this, so chapter_ then keeps its old values.
  return Parse(id.c_str());
}

// ----------------------------------------------------------------- mission

int CLobbyMission::GetAll() {
  if (!SendCommand(kProgram, "getAll")) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyMission::Select(int index) { return Parse(lobby_fields::Decimal(index).c_str()); }

int CLobbyMission::Parse(const char* id) {
  // Needs an answer from an earlier GetAll or Get, since nothing is sent here. A null id is looked
  // up as an empty one, because ParseAnswer substitutes that when it copies the ids.
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &mission_, lobby_fields::kGet}});
}

int CLobbyMission::Get(int mission_id) {
  // A named local, because both args and the later Parse point into its text.
  const lobby_fields::Decimal id(mission_id);
  const char* args[] = {"mission_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  return Parse(id.c_str());
}

// The record classes on LobbyRecord*.cgi: put, get, getAll with Select/Parse,
// getSum.  Map in lobby_record.h.
#include "vetra/lobby/lobby_record.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
using namespace lobby_fields;
// Sends and reads the play records. Each class holds one block of fields: Put sends from it, and
// Parse fills it from one record of the answer. Get and getSum parse at once, while getAll only
// checks the status and leaves the choice of a row to Select. The Field arrays here and the Send
// arrays below come from the same .def lists, and some share names with arrays of the rankings,
// which the unnamed namespace keeps apart.
const Field kBattleFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattle::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kEventFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_event.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleEvent::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kHistoryFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_history.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleHistory::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kSingleFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_single.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleSingle::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kMissionFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_mission.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordMission::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kStoryFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_story.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordStory::Fields
#include "vetra/lobby/fields/table.inc"
};
// These rows describe one class's Fields, so Sends must be given the block of that same class.
const Send kBattleSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattle::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kEventSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_event.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleEvent::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kHistorySends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_history.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleHistory::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kSingleSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_battle_single.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordBattleSingle::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kMissionSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_mission.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordMission::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kStorySends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_record_story.def"
#define LOBBY_BLOCK_TYPE CLobbyRecordStory::Fields
#include "vetra/lobby/fields/sends.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyRecordBattle, kBattleFields);
LOBBY_TABLE(CLobbyRecordBattleEvent, kEventFields);
LOBBY_TABLE(CLobbyRecordBattleHistory, kHistoryFields);
LOBBY_TABLE(CLobbyRecordBattleSingle, kSingleFields);
LOBBY_TABLE(CLobbyRecordMission, kMissionFields);
LOBBY_TABLE(CLobbyRecordStory, kStoryFields);

using lobby_fields::Decimal;
using lobby_fields::kGet;

// ------------------------------------------------------------------ battle

int CLobbyRecordBattle::Put() {
  // The request is built from battle_ as it stands, so the setters must run before Put. The
  // program name comes from Program(), where the other record classes here use kProgram.
  const lobby_fields::Args args = lobby_fields::Args().Sends(kBattleSends, "put", &battle_);
  if (!SendCommand(Program(), "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordBattle::Get(int player_id) {
  const Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  // A failed send returns 0 before anything is parsed, so battle_ keeps its earlier values.
  if (!SendCommand(Program(), "get", args)) return 0;
  return Parse(id.c_str());
}

int CLobbyRecordBattle::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &battle_, kGet}});
}

// ------------------------------------------------------------ event battle

int CLobbyRecordBattleEvent::Put() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kEventSends, "put", &event_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordBattleEvent::Get(int player_id, int event_id) {
  const Decimal id(player_id);
  const Decimal event(event_id);
  const char* args[] = {"player_id", id.c_str(), "event_id", event.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // The event id narrows the request but is not the key of the answer: Get(42, 7) sends both
  // numbers and reads record "42".
  return Parse(id.c_str());
}

int CLobbyRecordBattleEvent::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &event_, kGet}});
}

// ----------------------------------------------------------------- history

int CLobbyRecordBattleHistory::Put() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kHistorySends, "put", &history_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordBattleHistory::GetAll(int player_id) {
  const Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "getAll", args)) return 0;
  // Only the status is taken; history_ is unchanged until Select picks a row. Select works on the
  // answer the object holds, so it belongs after a successful GetAll, before another request is
  // sent.
  return lobby_fields::ParseAnswer(*this, {});
}

// An index out of range picks the nearest end, not an error: Select(0) reads record "1", and
// anything above kPositions reads the last position.
int CLobbyRecordBattleHistory::Select(int index) { return Parse(Decimal(std::clamp(index, 1, kPositions)).c_str()); }

int CLobbyRecordBattleHistory::Get(int player_id, int history_id) {
  const Decimal id(player_id);
  const Decimal history(history_id);
  const char* args[] = {"player_id", id.c_str(), "history_id", history.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // Keyed by the history id, not the player: Get(42, 5) reads record "5".
  return Parse(history.c_str());
}

int CLobbyRecordBattleHistory::GetSum(int player_id) {
  const Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "getSum", args)) return 0;
  // Here the record id is the player id, unlike Get. The sums land in the same history_ block as a
  // single row, so take what is needed from one before reading the other.
  return Parse(id.c_str());
}

int CLobbyRecordBattleHistory::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &history_, kGet}});
}

// ----------------------------------------------------------- single battle

int CLobbyRecordBattleSingle::Put() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kSingleSends, "put", &single_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordBattleSingle::GetAll(int player_id, int map_id) {
  const Decimal id(player_id);
  const Decimal map(map_id);
  const char* args[] = {"player_id", id.c_str(), "map_id", map.c_str(), nullptr};
  if (!SendCommand(kProgram, "getAll", args)) return 0;
  // Rows of this list are reached with Select, which needs the map again because the map is part
  // of the record id.
  return lobby_fields::ParseAnswer(*this, {});
}

// The list is keyed by map and level joined with a colon.
int CLobbyRecordBattleSingle::Select(int map_id, int level_id) {
  // Room for any pair: two non-negative 32-bit numbers take at most ten digits each, which with
  // the colon and the terminator makes 22 characters.
  char id[32];
  // Negative numbers become 0, so Select(-3, 0) reads record "0:0". The level is also capped at
  // kLastLevel, but the map has no upper limit here.
  std::snprintf(id, sizeof id, "%d:%d", std::max(map_id, 0), std::clamp(level_id, 0, kLastLevel));
  return Parse(id);
}

// The answer of get is keyed by the level alone.
int CLobbyRecordBattleSingle::Get(int player_id, int map_id, int level_id) {
  // Unlike Select, nothing is clamped: the three numbers are sent as given.
  const Decimal id(player_id);
  const Decimal map(map_id);
  const Decimal level(level_id);
  const char* args[] = {"player_id", id.c_str(), "map_id", map.c_str(), "level_id", level.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // Get(42, 3, 1) reads record "1", where the same row of a getAll list would be "3:1". The two
  // forms cannot be swapped, though both go through Parse.
  return Parse(level.c_str());
}

int CLobbyRecordBattleSingle::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &single_, kGet}});
}

// ----------------------------------------------------------------- mission

int CLobbyRecordMission::Put() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kMissionSends, "put", &mission_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordMission::GetAll(int player_id) {
  const Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "getAll", args)) return 0;
  // mission_ is not filled yet; a Select must follow to read a row.
  return lobby_fields::ParseAnswer(*this, {});
}

// Takes a position from 1 to kPositions, clamped, and uses it as the record id in the kept list
// without a new request.
int CLobbyRecordMission::Select(int index) { return Parse(Decimal(std::clamp(index, 1, kPositions)).c_str()); }

int CLobbyRecordMission::Get(int player_id, int mission_id) {
  const Decimal id(player_id);
  const Decimal mission(mission_id);
  const char* args[] = {"player_id", id.c_str(), "mission_id", mission.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // The mission id is the record id, so the player id matters only to the request.
  return Parse(mission.c_str());
}

int CLobbyRecordMission::Parse(const char* id) {
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &mission_, kGet}});
}

// ------------------------------------------------------------------- story

int CLobbyRecordStory::GetScore(int stage) const {
  // Stages count from 0, unlike the positions of Select, which start at 1. A negative stage reads
  // the first one, and kStages or more reads the last.
  return lobby_fields::ToInt(story_.score[std::clamp(stage, 0, kStages - 1)]);
}
int CLobbyRecordStory::GetTime(int stage) const {
  // Same clamping as GetScore, so one stage number always gives the score and time of the same
  // stage.
  return lobby_fields::ToInt(story_.time[std::clamp(stage, 0, kStages - 1)]);
}
void CLobbyRecordStory::SetScore(int stage, int value) {
  // A stage out of range is not ignored: SetScore(-1, 500) overwrites the score of stage 0.
  char* slot = story_.score[std::clamp(stage, 0, kStages - 1)];
  // The width is taken from an array element because slot is a plain char pointer and has lost the
  // size. Element 0 will do, as the elements share one type.
  lobby_fields::SetInt(slot, lobby_fields::WidthOf(story_.score[0]), value);
}
void CLobbyRecordStory::SetTime(int stage, int value) {
  // Clamped like SetScore, so a bad stage number changes the time of the first or last stage.
  char* slot = story_.time[std::clamp(stage, 0, kStages - 1)];
  lobby_fields::SetInt(slot, lobby_fields::WidthOf(story_.time[0]), value);
}

int CLobbyRecordStory::Put() {
  // Sends from story_, the block SetScore and SetTime write to, so the stages must be filled in
  // before this call.
  const lobby_fields::Args args = lobby_fields::Args().Sends(kStorySends, "put", &story_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyRecordStory::GetAll(int player_id) {
  const Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "getAll", args)) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

// Reads from the answer already held, so it needs a GetAll first; the position is clamped to
// 1..kPositions.
int CLobbyRecordStory::Select(int index) { return Parse(Decimal(std::clamp(index, 1, kPositions)).c_str()); }

int CLobbyRecordStory::Get(int player_id, int story_id) {
  const Decimal id(player_id);
  const Decimal story(story_id);
  const char* args[] = {"player_id", id.c_str(), "story_id", story.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  // Reads at the story id: Get(42, 3) looks for record "3".
  return Parse(story.c_str());
}

int CLobbyRecordStory::Parse(const char* id) {
  // Fills the block that Put sends from, so stage values set but not yet put can be replaced by a
  // Get or Select.
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &story_, kGet}});
}

// The nine rankings on LobbyRankingDemo*.cgi: getAll, Select/Parse of the kept
// list level by level, get.  Map in lobby_ranking.h.
#include "vetra/lobby/lobby_ranking.h"

namespace {
using namespace lobby_fields;
// Reads the ranking rows: a getAll or get request keeps its answer in the object, and Parse then
// copies one record of it into the blocks, one class level after another. Each level has its own
// Field table and block. There are no Send tables, since nothing here is put.
const Field kDemoFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_demo.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemo::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kBattleFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_battle.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoBattle::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kEventFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_battle_event.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoBattleEvent::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kSingleTotalFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_single_total.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoBattleSingleTotal::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kCampFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_camp.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoCampMonthlyBP::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kMissionFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_mission.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoMission::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kMissionTotalFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_mission_total.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoMissionTotal::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kStoryFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_story.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoStory::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kStoryTotalFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_ranking_story_total.def"
#define LOBBY_BLOCK_TYPE CLobbyRankingDemoStoryTotal::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyRankingDemo, kDemoFields);
// Serves the monthly battle ranking too, which declares no Fields of its own and inherits this
// table and Parse.
LOBBY_TABLE(CLobbyRankingDemoBattle, kBattleFields);
LOBBY_TABLE(CLobbyRankingDemoBattleEvent, kEventFields);
LOBBY_TABLE(CLobbyRankingDemoBattleSingleTotal, kSingleTotalFields);
LOBBY_TABLE(CLobbyRankingDemoCampMonthlyBP, kCampFields);
LOBBY_TABLE(CLobbyRankingDemoMission, kMissionFields);
LOBBY_TABLE(CLobbyRankingDemoMissionTotal, kMissionTotalFields);
LOBBY_TABLE(CLobbyRankingDemoStory, kStoryFields);
LOBBY_TABLE(CLobbyRankingDemoStoryTotal, kStoryTotalFields);

// -------------------------------------------------------------- common row

int CLobbyRankingDemo::SendGetAll(const char* arg_name, int arg, bool read_calc_date) {
  const lobby_fields::Decimal value(arg);
  // A null arg_name puts the terminator first, so the list is empty and value goes unused. That is
  // how GetAll() asks for the whole ranking.
  const char* args[] = {arg_name, value.c_str(), nullptr};
  if (!SendCommand(Program(), "getAll", args)) return 0;
  // The mission and story lists stop at the status here; demo_ is untouched until a row is parsed.
  if (!read_calc_date) return lobby_fields::ParseAnswer(*this, {});
  // Same table and same block as a row read; only the record id and the kCalc mode differ.
  return lobby_fields::ParseAnswer(*this, {{kCalcRecord, &kFields, &demo_, lobby_fields::kCalc}});
}

int CLobbyRankingDemo::SendGet(const char* rank_name, int rank, const char* arg_name, int arg) {
  const lobby_fields::Decimal id(rank);
  const lobby_fields::Decimal value(arg);
  // A null arg_name ends the list after the rank. An event Get(3, 7) sends rank=3 and event_id=7,
  // while the common Get(3) sends rank=3 alone.
  const char* args[] = {rank_name, id.c_str(), arg_name, value.c_str(), nullptr};
  if (!SendCommand(Program(), "get", args)) return 0;
  // Parse is virtual, so this shared sender fills the columns of the actual ranking class. The
  // record id is the rank, whatever name it was sent under.
  return Parse(id.c_str());
}

// The block arrives as void*, so the compiler cannot check it: table and block must belong to the
// same class.
int CLobbyRankingDemo::ParseOwn(const char* id, const lobby_fields::Table& table, void* block) {
  return lobby_fields::ParseAnswer(*this, {{id, &table, block, lobby_fields::kGet}});
}

int CLobbyRankingDemo::GetAll() { return SendGetAll(nullptr, 0, true); }
// The temporary Decimal lives until the end of the full expression, so its string stays valid
// through the whole Parse chain.
int CLobbyRankingDemo::Select(int row) { return Parse(lobby_fields::Decimal(row).c_str()); }
int CLobbyRankingDemo::Get(int rank) { return SendGet("rank", rank, nullptr, 0); }

int CLobbyRankingDemo::Parse(const char* id) {
  return lobby_fields::ParseAnswer(
      *this, {{id, &kFields, &demo_, lobby_fields::kGet}, {kCalcRecord, &kFields, &demo_, lobby_fields::kCalc}});
}

// ------------------------------------------------------------ own columns

int CLobbyRankingDemoBattle::Parse(const char* id) {
  // The qualified name matters: a plain Parse(id) would call this override again without end. The
  // common columns are read first, and the status returned is that of the second parse.
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &battle_);
}

int CLobbyRankingDemoBattleEvent::GetAll(int event_id) { return SendGetAll("event_id", event_id, true); }
int CLobbyRankingDemoBattleEvent::Get(int rank, int event_id) { return SendGet("rank", rank, "event_id", event_id); }
int CLobbyRankingDemoBattleEvent::Parse(const char* id) {
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &event_);
}

// Only the argument name differs from the common Get; the answer is still read at record rank.
int CLobbyRankingDemoBattleSingleTotal::Get(int rank) { return SendGet("rank_id", rank, nullptr, 0); }
int CLobbyRankingDemoBattleSingleTotal::Parse(const char* id) {
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &single_);
}

int CLobbyRankingDemoCampMonthlyBP::Parse(const char* id) {
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &camp_);
}

// The false skips the calculation record for the list, but a later Select still asks for it,
// because the common Parse lists kCalcRecord each time.
int CLobbyRankingDemoMission::GetAll(int mission_id) { return SendGetAll("mission_id", mission_id, false); }
int CLobbyRankingDemoMission::Get(int rank, int mission_id) { return SendGet("rank", rank, "mission_id", mission_id); }
int CLobbyRankingDemoMission::Parse(const char* id) {
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &mission_);
}

int CLobbyRankingDemoMissionTotal::Parse(const char* id) {
  // Goes through the mission level, not straight to the common one, so three parses run: common,
  // mission, total. Skipping a level would leave mission_ with the values of an earlier row.
  CLobbyRankingDemoMission::Parse(id);
  return ParseOwn(id, kFields, &total_);
}

int CLobbyRankingDemoStory::GetAll(int story_id) { return SendGetAll("story_id", story_id, false); }
int CLobbyRankingDemoStory::Get(int rank, int story_id) { return SendGet("rank", rank, "story_id", story_id); }
int CLobbyRankingDemoStory::Parse(const char* id) {
  CLobbyRankingDemo::Parse(id);
  return ParseOwn(id, kFields, &story_);
}

int CLobbyRankingDemoStoryTotal::Parse(const char* id) {
  // As with the mission total, the story level must run first, or story_ would not match the row
  // held in total_.
  CLobbyRankingDemoStory::Parse(id);
  return ParseOwn(id, kFields, &total_);
}

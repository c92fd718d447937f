// CLobbyMatching on LobbyMatching.cgi: get, del, and the player select of the
// kept answer.  Map in lobby_matching.h.
#include "vetra/lobby/lobby_matching.h"

#include <algorithm>
#include <cstdio>

namespace {
using namespace lobby_fields;
const Field kMatchingFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_matching.def"
#define LOBBY_BLOCK_TYPE CLobbyMatching::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyMatching, kMatchingFields);

int CLobbyMatching::GetSlotPlayerId(int slot) const {
  // Slots count from 1 and the array from 0. Slot 0 or below reads the first entry and anything
  // above kSlots the last; an empty entry gives 0.
  return lobby_fields::ToInt(matching_.slot_player_id[std::clamp(slot, 1, kSlots) - 1]);
}

int CLobbyMatching::Read(const char* command, int matching_id, bool send_mode) {
  const lobby_fields::Decimal id(matching_id);
  // The list ends at its first null name. Without send_mode that is the third element, so del
  // sends matching_id alone and the versus digit after it is not reached.
  const char* args[] = {"matching_id", id.c_str(), send_mode ? "vs_mode" : nullptr, versus_ != 0 ? "1" : "0", nullptr};
  if (!SendCommand(kProgram, command, args)) return 0;
  return lobby_fields::ParseAnswer(*this, {{id.c_str(), &kFields, &matching_, lobby_fields::kGet}});
}

int CLobbyMatching::Get(int matching_id) { return Read("get", matching_id, true); }
int CLobbyMatching::Del(int matching_id) { return Read("del", matching_id, false); }

int CLobbyMatching::SelectPlayer(int slot) {
  char id[32];
  // Slot 2 gives "player2_id", used here as the id of a record rather than as the name of a field.
  std::snprintf(id, sizeof id, "player%d_id", std::clamp(slot, 1, kSlots));
  ParseChara(id);
  // Reads the same record for the fields of the kPlayer group only. The status returned is this
  // read's; the result of ParseChara is not used.
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &matching_, lobby_fields::kPlayer}});
}

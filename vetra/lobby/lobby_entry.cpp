// CLobbyEntry on LobbyEntry.cgi / LobbyEntryVs.cgi: entry, matching, release.
// Map in lobby_entry.h.
#include "vetra/lobby/lobby_entry.h"

namespace {
using namespace lobby_fields;
const Field kEntryFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_entry.def"
#define LOBBY_BLOCK_TYPE CLobbyEntry::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyEntry, kEntryFields);

// The answer is keyed by the player id sent, "0" for a player without an
// account; the player_id read back is the one the server assigned.
int CLobbyEntry::Poll(const char* command, const char* id, const char* const* args) {
  if (!SendCommand(Program(), command, args)) {
    // The poll goes on with an empty answer: every field it reads is
    // emptied and the status is 0, whether the exchange failed or the query
    // was refused before it (which leaves the previous answer in place).
    return lobby_fields::ParseNothing(*this, {{id, &kFields, &entry_, lobby_fields::kGet}});
  }
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &entry_, lobby_fields::kGet}});
}

int CLobbyEntry::Entry(int player_id) {
  const lobby_fields::Decimal id(player_id);
  const char* with_account[] = {"player_id", id.c_str(),     "class_id", entry_.class_id,
                                "team_id",   entry_.team_id, nullptr};
  const char* without_account[] = {
      "player_id",         id.c_str(), "class_id",    entry_.class_id, "team_id",      entry_.team_id, "character_id",
      entry_.character_id, "job_id",   entry_.job_id, "skin_id",       entry_.skin_id, nullptr};
  return Poll("entry", id.c_str(), player_id < 1 ? without_account : with_account);
}

int CLobbyEntry::Matching(int player_id) {
  const lobby_fields::Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  return Poll("matching", id.c_str(), args);
}

int CLobbyEntry::Release() {
  const char* args[] = {"player_id",        entry_.player_id,        "matching_id", entry_.matching_id,
                        "leader_player_id", entry_.leader_player_id, nullptr};
  SendCommand(Program(), "release", args);
  return 0;
}

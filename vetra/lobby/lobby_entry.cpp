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
const Send kEntrySends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_entry.def"
#define LOBBY_BLOCK_TYPE CLobbyEntry::Fields
#include "vetra/lobby/fields/sends.inc"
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
  lobby_fields::Args args;
  args.Add("player_id", id.c_str()).Sends(kEntrySends, "entry", &entry_);
  if (player_id < 1) args.Sends(kEntrySends, "new_player", &entry_);
  return Poll("entry", id.c_str(), args.get());
}

int CLobbyEntry::Matching(int player_id) {
  const lobby_fields::Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  return Poll("matching", id.c_str(), args);
}

int CLobbyEntry::Release() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kEntrySends, "release", &entry_);
  SendCommand(Program(), "release", args.get());
  return 0;
}

// CLobbyCard on LobbyCard.cgi: put, renew, entry, verup, get, check.
// The map of each operation is in lobby_card.h.
#include "vetra/lobby/lobby_card.h"

namespace {
using namespace lobby_fields;
const Field kCardFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_card.def"
#define LOBBY_BLOCK_TYPE CLobbyCard::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyCard, kCardFields);

int CLobbyCard::Command(const char* command, const char* const* args) {
  if (!SendCommand(kProgram, command, args)) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyCard::Put() {
  const char* args[] = {"card_id", card_.card_id, "continue_flag", card_.continue_flag, nullptr};
  return Command("put", args);
}

int CLobbyCard::Renew() {
  const char* args[] = {"card_id", card_.card_id, "old_card_id", card_.old_card_id, nullptr};
  return Command("renew", args);
}

int CLobbyCard::Entry() {
  const char* args[] = {"card_id", card_.card_id, "player_name", card_.player_name, "character_id", card_.character_id,
                        "job_id",  card_.job_id,  "skin_id",     card_.skin_id,     nullptr};
  return Command("entry", args);
}

int CLobbyCard::Verup() {
  const char* args[] = {"card_id", card_.card_id, "old_card_id", card_.old_card_id, nullptr};
  return Command("verup", args);
}

// The answer is keyed by the card identifier sent.
int CLobbyCard::Read(const char* command, const char* card_id) {
  const char* id = card_id != nullptr ? card_id : "";
  const char* args[] = {"card_id", id, nullptr};
  if (!SendCommand(kProgram, command, args)) return 0;
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &card_, lobby_fields::kGet}});
}

int CLobbyCard::Get(const char* card_id) { return Read("get", card_id); }
int CLobbyCard::Check(const char* card_id) { return Read("check", card_id); }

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
const Send kCardSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_card.def"
#define LOBBY_BLOCK_TYPE CLobbyCard::Fields
#include "vetra/lobby/fields/sends.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyCard, kCardFields);

int CLobbyCard::Command(const char* command) {
  // Sends picks the kCardSends lines whose list name equals command, in their order in the .def.
  // The values are pointers into card_, not copies, so card_ must not change until SendCommand
  // returns.
  const lobby_fields::Args args = lobby_fields::Args().Sends(kCardSends, command, &card_);
  if (!SendCommand(kProgram, command, args.get())) return 0;
  // With no reads listed, only the status is taken from the answer and card_ keeps what the
  // setters put there.
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyCard::Put() { return Command("put"); }
int CLobbyCard::Renew() { return Command("renew"); }
int CLobbyCard::Entry() { return Command("entry"); }
int CLobbyCard::Verup() { return Command("verup"); }

// The answer is keyed by the card identifier sent.
int CLobbyCard::Read(const char* command, const char* card_id) {
  // A null card_id becomes an empty string, so the argument sent and the record id looked up are
  // the same text.
  const char* id = card_id != nullptr ? card_id : "";
  const char* args[] = {"card_id", id, nullptr};
  if (!SendCommand(kProgram, command, args)) return 0;
  // A caller may pass the card id held in card_ itself: ParseAnswer copies the ids before this
  // read overwrites the block.
  return lobby_fields::ParseAnswer(*this, {{id, &kFields, &card_, lobby_fields::kGet}});
}

int CLobbyCard::Get(const char* card_id) { return Read("get", card_id); }
int CLobbyCard::Check(const char* card_id) { return Read("check", card_id); }

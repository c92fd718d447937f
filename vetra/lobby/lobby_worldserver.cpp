// CLobbyWorldserver (LobbyWorldserver.cgi, ver).  Map in lobby_worldserver.h.
#include "vetra/lobby/lobby_worldserver.h"

#include <iterator>

namespace {
using namespace lobby_fields;
const Field kWorldserverFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_worldserver.def"
#define LOBBY_BLOCK_TYPE CLobbyWorldserver::Fields
#include "vetra/lobby/fields/table.inc"
};
}  // namespace

LOBBY_TABLE(CLobbyWorldserver, kWorldserverFields);

int CLobbyWorldserver::Ver() {
  // Returning 0 here looks the same to the caller as an answer whose status is 0; LastResult()
  // tells them apart, since only the answered case becomes kRefused through TakeAnswerStatus.
  if (!SendCommand(kProgram, "ver")) return 0;
  return lobby_fields::ParseAnswer(*this, {{"ver", &kFields, &worldserver_, lobby_fields::kGet}});
}

// CLobbyWorldserver: the version range of the battle (game) servers, asked
// of the lobby server's world server program.
//
//   CLobbyWorldserver  "LobbyWorldserver.cgi"  Ver()  cmd=ver  record id "ver" -> max, min, status
//
// The cabinet hands the max version to the game (Vetra_GetGameServerVersion),
// which joins only battle servers of that version.
//
// Fields: fields/lobby_worldserver.def.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyWorldserver : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyWorldserver.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_worldserver.def"
#define LOBBY_BLOCK worldserver_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  // The answer's status (0 when the exchange failed or the answer has no
  // usable status), with max and min read from the record "ver".  A failed
  // exchange leaves both as they were.
  int Ver();
};

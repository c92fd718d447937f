// CLobbyCard: a player card account on "LobbyCard.cgi".
//
//   Put()        cmd=put    card_id, continue_flag                     -> status
//   Renew()      cmd=renew  card_id, old_card_id                       -> status
//   Entry()      cmd=entry  card_id, player_name, character_id, job_id, skin_id -> status
//   Verup()      cmd=verup  card_id, old_card_id                       -> status
//   Get(id)      cmd=get    card_id=id    record id: the card id       -> fields (kGet), status
//   Check(id)    cmd=check  card_id=id    as Get
//
// Fields: fields/lobby_card.def.  Every operation returns the answer's
// status, 0 for a failed exchange (fields untouched) or an unusable answer.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyCard : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyCard.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_card.def"
#define LOBBY_BLOCK card_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int Renew();
  int Entry();
  int Verup();
  int Get(const char* card_id);
  int Check(const char* card_id);

 private:
  int Read(const char* command, const char* card_id);
  // Sends command with its SENDS list; the answer's status.
  int Command(const char* command);
};

// CLobbyEntry: the battle matching queue, "LobbyEntry.cgi", or
// "LobbyEntryVs.cgi" while the versus switch is set (chosen at each send).
//
//   Entry(id)     cmd=entry     player_id=id, class_id, team_id, and for an
//                               id below 1 (no account) character_id, job_id, skin_id
//                 record id: id in decimal -> player_id, nc_player_id, tenpo_id,
//                 entry_time, matching_id, class_id, wait_time, check_time,
//                 wait_timeout, leader_player_id; status
//   Matching(id)  cmd=matching  player_id=id   -> as Entry
//   Release()     cmd=release   player_id, matching_id, leader_player_id -> 0
//
// Entry and Matching are polls: a failed exchange empties the fields they
// read and returns 0 (the caller then polls again or gives up).  Release
// does not look at the answer and always returns 0.
//
// Fields: fields/lobby_entry.def.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyEntry : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyEntry.cgi";
  static constexpr const char* kProgramVs = "LobbyEntryVs.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_entry.def"
#define LOBBY_BLOCK entry_
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  // 0: LobbyEntry.cgi, anything else: LobbyEntryVs.cgi.
  void SetVersus(int versus) { versus_ = versus; }
  void SetVersusOn() { versus_ = 1; }
  void SetVersusOff() { versus_ = 0; }
  int GetVersus() const { return versus_; }

  int Entry(int player_id);
  int Matching(int player_id);
  int Release();

 private:
  const char* Program() const { return versus_ != 0 ? kProgramVs : kProgram; }
  int Poll(const char* command, const char* id, const char* const* args);

  int versus_ = 0;
};

// CLobbyMatching: a formed battle matching on "LobbyMatching.cgi".  It is a
// CLobbyChara whose player and character fields hold the matched player
// selected last.
//
//   Get(id)          cmd=get  matching_id=id, vs_mode=1|0 (the versus switch)
//                    record id: id in decimal -> matching_id, matching_time,
//                    create_player_id, red_cnt, blue_cnt, player1_id..player8_id,
//                    world_id, ip_addr, port; status
//   Del(id)          cmd=del  matching_id=id                        -> as Get
//   SelectPlayer(s)  no request: slot 1..8 (clamped), record id "player<s>_id" of
//                    the kept answer, parsed twice: the character read of
//                    CLobbyChara into the inherited fields, then play_date ..
//                    custom_emblem_id into this class's own; status
//
// Fields: fields/lobby_matching.def (and the inherited ones).
#pragma once

#include "vetra/lobby/lobby_player.h"

class CLobbyMatching : public CLobbyChara {
 public:
  static constexpr const char* kProgram = "LobbyMatching.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_matching.def"
#define LOBBY_BLOCK matching_
#include "vetra/lobby/fields/block.inc"

  using CLobbyChara::CLobbyChara;

  // Sent as vs_mode: "1" when set, "0" when clear.
  void SetVersus(int versus) { versus_ = versus; }
  int GetVersus() const { return versus_; }

  // The player id of slot 1..8 (clamped); red from slot 1, blue from slot 5.
  int GetSlotPlayerId(int slot) const;

  int Get(int matching_id);
  int Del(int matching_id);
  int SelectPlayer(int slot);

 private:
  int Read(const char* command, int matching_id, bool send_mode);

  int versus_ = 0;
};

// CLobbyPlayer ("LobbyPlayer.cgi") and CLobbyChara ("LobbyChara.cgi"): a
// player's account and character.
//
// CLobbyPlayer
//   Put()       cmd=put  player_id, class_id, level_id                   -> status
//   Get(id)     cmd=get  player_id=id   record id: id in decimal         -> all 13 fields, status
// CLobbyChara (the player fields, then its own)
//   Put()       cmd=put  player_id, class_id, level_id, mission_id, story_id,
//                        play_flag, clear_flag, flag_slot, money=prize_money -> status
//   Get(id)     cmd=get  player_id=id   record id: id in decimal
//               -> the player fields but wallet_id, mission01..12, story01..10,
//                  message01..24, slot1..8 weapon and colour, flag_slot,
//                  custom_skin_id, custom_emblem_id, prize_money; status
//
// Fields: fields/lobby_player.def, fields/lobby_chara.def.
#pragma once

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_request.h"

class CLobbyPlayer : public CLobbyRequest, public CLobbyFieldSet {
 public:
  static constexpr const char* kProgram = "LobbyPlayer.cgi";

#define LOBBY_DEF "vetra/lobby/fields/lobby_player.def"
#define LOBBY_BLOCK player_
#define LOBBY_BLOCK_PROTECTED
#include "vetra/lobby/fields/block.inc"

  using CLobbyRequest::CLobbyRequest;

  int Put();
  int Get(int player_id);
};

class CLobbyChara : public CLobbyPlayer {
 public:
  static constexpr const char* kProgram = "LobbyChara.cgi";
  static constexpr int kMissions = 12;
  static constexpr int kStories = 10;
  static constexpr int kMessages = 24;
  static constexpr int kSlots = 8;

#define LOBBY_DEF "vetra/lobby/fields/lobby_chara.def"
#define LOBBY_BLOCK chara_
#define LOBBY_BLOCK_PROTECTED
#define LOBBY_BLOCK_INIT = Initial()
#include "vetra/lobby/fields/block.inc"

  using CLobbyPlayer::CLobbyPlayer;

  // Mission 1..12 (clamped): the number in the entry's second character,
  // 0 when it has none.  Story 1..10 likewise.
  int GetMission(int mission) const;
  int GetStory(int story) const;
  // Message 0..23 (0 is message01); "" for any other index.
  const char* GetMessage(int index) const;
  // Weapon and colour ids by slot 1..8 (clamped).
  int GetWeaponId(int slot) const;
  int GetColorId(int slot) const;

  // At most two characters: a mission or story number is sent as written.
  void Set_mission_id(int value);
  void Set_story_id(int value);
  // 0 or 1; anything else is stored as 0.
  void Set_play_flag(int value);
  // 0 or 1 (anything else 0), and play_flag becomes 1.
  void Set_clear_flag(int value);

  int Put();
  int Get(int player_id);

 protected:
  // One parse of the held answer: the character read of record id.
  int ParseChara(const char* id);

 private:
  static Fields Initial();
};

// CLobbyPlayer on LobbyPlayer.cgi and CLobbyChara on LobbyChara.cgi: put, get;
// the character's entry, message and slot accessors.  Map in lobby_player.h.
#include "vetra/lobby/lobby_player.h"

#include <algorithm>
#include <cstring>

namespace {
using namespace lobby_fields;
// Builds the rows that read and send a player's account and character. Each array comes from
// including a .def list under a template: table.inc gives the Field rows ParseAnswer reads with,
// sends.inc the Send rows Put uses. The same .def lays out Fields in the header, so a column is
// changed there, not here.
const Field kPlayerFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_player.def"
#define LOBBY_BLOCK_TYPE CLobbyPlayer::Fields
#include "vetra/lobby/fields/table.inc"
};
const Field kCharaFields[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_chara.def"
#define LOBBY_BLOCK_TYPE CLobbyChara::Fields
#include "vetra/lobby/fields/table.inc"
};

// Used by CLobbyPlayer::Put and CLobbyChara::Put alike, so a change to the player's "put" rows
// alters both requests.
const Send kPlayerSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_player.def"
#define LOBBY_BLOCK_TYPE CLobbyPlayer::Fields
#include "vetra/lobby/fields/sends.inc"
};
const Send kCharaSends[] = {
#define LOBBY_DEF "vetra/lobby/fields/lobby_chara.def"
#define LOBBY_BLOCK_TYPE CLobbyChara::Fields
#include "vetra/lobby/fields/sends.inc"
};

// The number in the second character of a two-character entry.
int second_digit(const char* entry) {
  // The test on entry[0] keeps an empty entry from being read past its terminator. "07" passes "7"
  // on and "12" passes "2"; a lone "5" passes an empty string.
  const char second[2] = {entry[0] != '\0' ? entry[1] : '\0', '\0'};
  return ToInt(second);
}
}  // namespace

LOBBY_TABLE(CLobbyPlayer, kPlayerFields);
LOBBY_TABLE(CLobbyChara, kCharaFields);

// ------------------------------------------------------------------ player

int CLobbyPlayer::Put() {
  const lobby_fields::Args args = lobby_fields::Args().Sends(kPlayerSends, "put", &player_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  // No record is listed, so only the status is wanted and player_ is not refilled.
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyPlayer::Get(int player_id) {
  // The id serves twice: Get(42) sends player_id=42 and then reads record "42" of the answer.
  const lobby_fields::Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  return lobby_fields::ParseAnswer(*this, {{id.c_str(), &kFields, &player_, lobby_fields::kGet}});
}

// --------------------------------------------------------------- character

CLobbyChara::Fields CLobbyChara::Initial() {
  Fields f{};
  // Three bytes are two digits and the terminator. Entries start as "00", so GetMission and
  // GetStory give 0 before the first read.
  for (auto& e : f.mission) std::memcpy(e, "00", 3);
  for (auto& e : f.story) std::memcpy(e, "00", 3);
  return f;
}

int CLobbyChara::GetMission(int mission) const {
  // Clamped before the step to a zero-based index: mission 0 reads entry 0, mission 13 reads entry
  // 11.
  return second_digit(chara_.mission[std::clamp(mission, 1, kMissions) - 1]);
}

int CLobbyChara::GetStory(int story) const { return second_digit(chara_.story[std::clamp(story, 1, kStories) - 1]); }

// The index is not clamped: a wrong message is worse than none.
const char* CLobbyChara::GetMessage(int index) const {
  return (index >= 0 && index < kMessages) ? chara_.message[index] : "";
}

int CLobbyChara::GetWeaponId(int slot) const {
  return lobby_fields::ToInt(chara_.weapon_id[std::clamp(slot, 1, kSlots) - 1]);
}

int CLobbyChara::GetColorId(int slot) const {
  return lobby_fields::ToInt(chara_.color_id[std::clamp(slot, 1, kSlots) - 1]);
}

// Two characters: the numbers the flows send are 1 to 12 and 1 to 10.
void CLobbyChara::Set_mission_id(int value) { lobby_fields::SetInt(chara_.mission_id, 2, value); }
void CLobbyChara::Set_story_id(int value) { lobby_fields::SetInt(chara_.story_id, 2, value); }

void CLobbyChara::Set_play_flag(int value) {
  lobby_fields::SetInt(chara_.play_flag, lobby_fields::WidthOf(chara_.play_flag),
                       (value == 0 || value == 1) ? value : 0);
}

void CLobbyChara::Set_clear_flag(int value) {
  lobby_fields::SetInt(chara_.clear_flag, lobby_fields::WidthOf(chara_.clear_flag),
                       (value == 0 || value == 1) ? value : 0);
  // Runs whatever the value, so Set_clear_flag(0) also sets play_flag to 1. A caller that wants
  // play_flag 0 must set it afterwards.
  Set_play_flag(1);
}

// The player part first, as the player's own put sends it.
int CLobbyChara::Put() {
  const lobby_fields::Args args =
      lobby_fields::Args().Sends(kPlayerSends, "put", &player_).Sends(kCharaSends, "put", &chara_);
  if (!SendCommand(kProgram, "put", args.get())) return 0;
  return lobby_fields::ParseAnswer(*this, {});
}

int CLobbyChara::ParseChara(const char* id) {
  // One record fills two blocks. The block pointer carries no type, so each table must be paired
  // with the block of its own class.
  return lobby_fields::ParseAnswer(*this, {{id, &CLobbyPlayer::kFields, &player_, lobby_fields::kChara},
                                           {id, &CLobbyChara::kFields, &chara_, lobby_fields::kGet}});
}

int CLobbyChara::Get(int player_id) {
  const lobby_fields::Decimal id(player_id);
  const char* args[] = {"player_id", id.c_str(), nullptr};
  if (!SendCommand(kProgram, "get", args)) return 0;
  return ParseChara(id.c_str());
}

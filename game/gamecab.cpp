// The game module stand-in: g_Global, its methods and the callbacks.
#include "game/gamecab.h"

#include <cstdlib>
#include <cstring>

namespace {

// A null pointer means that nothing is registered. Registration and firing may happen on different
// threads, hence the atomics.
std::atomic<ZEF_CALLBACK> g_coin_callback{nullptr};
std::atomic<ZEF_CALLBACK> g_service_callback{nullptr};

// Copies an environment value into a text member, cut to fit.
template <size_t N>
void text_from_environment(char (&field)[N], const char* name) {
  const char* value = std::getenv(name);
  // An unset variable leaves the member as its zero initialiser made it, an empty text.
  if (value == nullptr) return;
  // n stops at N - 1 at the latest, which keeps room for the NUL: a 300-byte value for the
  // 256-byte certify_host is cut to 255 bytes.
  size_t n = 0;
  while (n + 1 < N && value[n] != '\0') ++n;
  std::memcpy(field, value, n);
  field[n] = '\0';
}

// Guards both per-class tables, so a negative id or one from 16 up is answered with 0 instead of
// an out-of-range read.
bool valid_class(int class_id) { return class_id >= 0 && class_id < CZEFGlobal::kClassCount; }

}  // namespace

// Every member starts zero; the stand-in's own tables get values a test can
// recognise.
CZEFGlobal::CZEFGlobal() {
  text_from_environment(certify_host, "ZEF_GAME_CERTIFY_HOST");
  text_from_environment(certify_path, "ZEF_GAME_CERTIFY_PATH");
  text_from_environment(base_dir, "ZEF_GAME_BASE_DIR");
  for (int c = 0; c < kClassCount; ++c) {
    // Classes 0 to 2 get 4 and class 12 gets 8; class 15 would reach 9, so the cap holds it at 8,
    // the length of the player's slot arrays.
    weapon_slot_max[c] = c / 3 + 4 > 8 ? 8 : c / 3 + 4;  // 4 slots, one more every third class
    default_emblem[c] = 100 + c;
  }
}

bool CZEFGlobal::IsStoryMode() const { return play_mode == kPlayStory; }
bool CZEFGlobal::IsMissionMode() const { return play_mode == kPlayMission; }
bool CZEFGlobal::IsBattleMode() const { return play_mode == kPlayBattle; }
bool CZEFGlobal::IsStageClear() const { return stage_clear; }

int CZEFGlobal::GetBattleMapID() const { return battle_map_id; }
void CZEFGlobal::SetBattleMapID_Schedule(int map_id) { battle_map_id = map_id; }

int CZEFGlobal::GetWeaponSlotMax_Class(int class_id) const {
  return valid_class(class_id) ? weapon_slot_max[class_id] : 0;
}

// Stand-in weapons: character, job and slot readable in the decimal digits
// (character 2, job 3, slot 4 gives 2305).
int CZEFGlobal::GetDefaultWeaponID_JobRaceSlot(int job_id, int character_id, int slot) const {
  if (job_id < 1 || job_id > 5 || character_id < 1 || character_id > 2 || slot < 0 || slot > 7) return 0;
  // With slot + 1 between 1 and 8 no digit carries over, and a valid result is never 0, which
  // stays free to mean a refused argument.
  return character_id * 1000 + job_id * 100 + slot + 1;
}

int CZEFGlobal::GetDefaultEmblemID(int class_id) const { return valid_class(class_id) ? default_emblem[class_id] : 0; }

// Clears the current player only; player records, line-ups and play results keep their values.
void CZEFGlobal::ResetUserData() {
  std::memset(card_id, 0, sizeof card_id);
  limit_count = 0;
  std::memset(player_name, 0, sizeof player_name);
  character_id = job_id = skin_id = custom_skin_id = class_id = level_id = emblem_id = player_id = 0;
  equipped_count = 0;
  std::memset(equipped_weapon_id, 0, sizeof equipped_weapon_id);
  std::memset(equipped_color_id, 0, sizeof equipped_color_id);
  slot_count = 0;
  std::memset(slot_weapon_id, 0, sizeof slot_weapon_id);
  std::memset(slot_color_id, 0, sizeof slot_color_id);
  std::memset(messages, 0, sizeof messages);
  std::memset(story_flags, 0, sizeof story_flags);
  // Counted after the clearing, so a thread that reads the new count also sees the members already
  // cleared.
  reset_user_data_calls.fetch_add(1);
}

extern "C" {

CZEFGlobal g_Global;

void SetCallback_InCoin(ZEF_CALLBACK callback) { g_coin_callback.store(callback); }
void SetCallback_InService(ZEF_CALLBACK callback) { g_service_callback.store(callback); }

bool GameSim_FireCoin(void) {
  // One load into a local makes the null test and the call use the same function, even if the
  // registration changes in between.
  const ZEF_CALLBACK callback = g_coin_callback.load();
  if (callback == nullptr) return false;
  callback();
  return true;
}

bool GameSim_FireService(void) {
  const ZEF_CALLBACK callback = g_service_callback.load();
  if (callback == nullptr) return false;
  callback();
  return true;
}

}  // extern "C"

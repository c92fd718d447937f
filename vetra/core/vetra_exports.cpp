// The service controller's exports (the card road, the attract display's
// rankings, event and map schedule, matching), and the game-state wrappers
// of the registration and the update after a play.
#include <vetra.h>

#include <cstring>

#include "vetra/core/card_poll.h"
#include "vetra/core/events.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/mission_lan.h"

namespace {

// The record the wrappers build from the game state: card id and name as
// 32 bytes each and the five ids.  The limit count is not read by the
// flows and stays 0.
VETRA_USER_DATA user_from_game_state() {
  const CardPlayerFields& player = g_Vetra.Game().player;
  VETRA_USER_DATA user{};
  static_assert(sizeof user.card_id == sizeof player.card_id, "copied as a whole");
  static_assert(sizeof user.player_name == sizeof player.player_name, "copied as a whole");
  std::memcpy(user.card_id, player.card_id, sizeof user.card_id);
  std::memcpy(user.player_name, player.player_name, sizeof user.player_name);
  user.card_id[sizeof user.card_id - 1] = '\0';
  user.player_name[sizeof user.player_name - 1] = '\0';
  user.character_id = player.character_id;
  user.job_id = player.job_id;
  user.skin_id = player.skin_id;
  user.class_id = player.class_id;
  user.level_id = player.level_id;
  return user;
}

}  // namespace

extern "C" {

VETRA_API int Vetra_GetState(void) { return g_Vetra.GetState(); }
VETRA_API int Vetra_GetError(void) { return g_Vetra.GetError(); }
VETRA_API int Vetra_GetEndState(void) { return g_Vetra.GetEndState(); }
VETRA_API void Vetra_SetState(int state) { g_Vetra.SetState(state); }
VETRA_API int Vetra_GetCardLimit(void) { return g_Vetra.GetCardLimit(); }

VETRA_API int Vetra_LoginUser(const char* card_id) { return g_Vetra.LoginUser(card_id); }
VETRA_API int Vetra_LogoutUser(void) { return g_Vetra.LogoutUser(); }
VETRA_API int Vetra_RequestUser(const char* card_id, VETRA_USER_DATA* out) { return g_Vetra.RequestUser(card_id, out); }
VETRA_API int Vetra_RequestUser_Mission(int player_id, MEMBER_RECORD_MISSION* out) {
  return g_Vetra.RequestUserMission(player_id, out);
}
VETRA_API int Vetra_RequestUser_Battle(int player_id, MEMBER_RECORD_BATTLE* out) {
  return g_Vetra.RequestUserBattle(player_id, out);
}
VETRA_API int Vetra_RegistUser(const VETRA_USER_DATA* data) { return g_Vetra.RegistUser(data); }
VETRA_API int Vetra_UpdateUser(const VETRA_USER_DATA* data) { return g_Vetra.UpdateUser(data); }
VETRA_API int Vetra_UpdateCard(const char* card_id, const char* old_card_id) {
  return g_Vetra.UpdateCard(card_id, old_card_id);
}
VETRA_API int Vetra_VerupCard(const char* card_id, const char* old_card_id) {
  return g_Vetra.VerupCard(card_id, old_card_id);
}
VETRA_API void Vetra_SetCardDecEnable(void) { g_Vetra.SetCardDecEnable(); }
VETRA_API void Vetra_SetCardDecDisable(void) { g_Vetra.SetCardDecDisable(); }

VETRA_API bool Vetra_GetRankingBattle(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingBattle); }
VETRA_API bool Vetra_GetRankingBattleMonthly(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingBattleMonthly); }
VETRA_API bool Vetra_GetRankingMission(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingMission); }
VETRA_API bool Vetra_GetRankingStory(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingStory); }
VETRA_API bool Vetra_GetRankingCamp(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingCamp); }
VETRA_API bool Vetra_GetRankingSingleBattle(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingSingleBattle); }
VETRA_API bool Vetra_GetRankingEvent(void) { return g_Vetra.StartRanking(CVetra::kCmdRankingEvent); }
VETRA_API bool Vetra_CheckEvent(void) { return events::CheckEvent(g_Vetra.Game().attract, g_Vetra.Game().lobby); }
VETRA_API int Vetra_GetMapSchedule(void) { return events::GetMapSchedule(g_Vetra.Game().lobby); }

VETRA_API bool Vetra_GetGameServerVersion(char* buffer) { return g_Vetra.GetGameServerVersion(buffer); }

VETRA_API bool Vetra_MatchingBattle(void) { return g_Vetra.MatchingBattle(); }
// No matching holds a lobby entry yet, so there is none to release.
VETRA_API bool Vetra_ReleaseEntry(void) { return g_Vetra.ReleaseEntry(); }
VETRA_API bool Vetra_IsBattleMatchingError(void) { return g_Vetra.IsBattleMatchingError(); }
VETRA_API void Vetra_ResetBattleMatchingError(void) { g_Vetra.ResetBattleMatchingError(); }
VETRA_API CMissionLan* Vetra_GetMissionLanCtrl(void) { return &g_MissionLan; }

VETRA_API int ZEFNET_GetState(void) { return g_CardPoll.GetStatus(); }
VETRA_API void ZEFNET_ClearState(void) { g_CardPoll.ClearStatus(); }

VETRA_API void ZEFNET_RegistUser(void) {
  const VETRA_USER_DATA user = user_from_game_state();
  g_Vetra.RegistUser(&user);
}

VETRA_API void ZEFNET_UpdateUser_Common(void) {
  const VETRA_USER_DATA user = user_from_game_state();
  g_Vetra.UpdateUser(&user);
}

// The play counts one use of the card.
VETRA_API void ZEFNET_UpdateUser(void) {
  g_Vetra.SetCardDecEnable();
  ZEFNET_UpdateUser_Common();
}

// A continued play: the card's use is spared.
VETRA_API void ZEFNET_UpdateUser_NoDec(void) {
  g_Vetra.SetCardDecDisable();
  ZEFNET_UpdateUser_Common();
}

}  // extern "C"

// ZEFNET_MissionLan_*: the game's side of the mission LAN.
//
// The session protocol is not part of the library yet.  Until it is, every
// function answers as it does on a cabinet that has no own member record
// (the LAN was never opened): it does nothing and returns false or 0.  Lock
// is the exception: it always returns true.
#include "vetra.h"

extern "C" {

VETRA_API void ZEFNET_MissionLan_InMissionMode(void) {}
VETRA_API void ZEFNET_MissionLan_OutMissionMode(void) {}
VETRA_API void ZEFNET_MissionLan_InBattleMode(void) {}
VETRA_API void ZEFNET_MissionLan_OutBattleMode(void) {}
VETRA_API void ZEFNET_MissionLan_SetPlayerDataNoCard(void) {}
VETRA_API bool ZEFNET_MissionLan_Lock(void) { return true; }

VETRA_API bool ZEFNET_MissionLan_IsLeader(void) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsAliveLeader(void) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsFullMember(void) { return false; }
VETRA_API int ZEFNET_MissionLan_GetTeamPlayerNum(void) { return 0; }
VETRA_API int ZEFNET_MissionLan_GetWaitTime(void) { return 0; }
VETRA_API bool ZEFNET_MissionLan_GetLeaderAddress(unsigned char* /*address*/) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsSessionError(void) { return false; }
VETRA_API void ZEFNET_MissionLan_ResetSessionError(void) {}

VETRA_API bool ZEFNET_MissionLan_IsSkinSelectEnd(void) { return false; }
VETRA_API void ZEFNET_MissionLan_SetMapAndDifficulty(int /*map*/, int /*difficulty*/) {}
VETRA_API bool ZEFNET_MissionLan_IsMissionSelectEnd(void) { return false; }
VETRA_API void ZEFNET_MissionLan_LotMissionStage(void) {}
VETRA_API void ZEFNET_MissionLan_OpenMission(void) {}
VETRA_API bool ZEFNET_MissionLan_SetMissionReady(void) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsMissionReady(void) { return false; }
VETRA_API void ZEFNET_MissionLan_FinishMissionMovie(void) {}
VETRA_API bool ZEFNET_MissionLan_IsFinishMissionMovie(void) { return false; }
VETRA_API void ZEFNET_MissionLan_ClearClientList(void) {}
VETRA_API void ZEFNET_MissionLan_PrintMember(void) {}

VETRA_API void ZEFNET_MissionLan_SetBattleTeam(int /*team*/) {}
VETRA_API int ZEFNET_MissionLan_GetBattleTeamPlayerNum(int /*team*/) { return 0; }
VETRA_API void ZEFNET_MissionLan_LotBattleTeam(void) {}
VETRA_API bool ZEFNET_MissionLan_IsLotBattleTeamEnd(void) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsRecvBattleTeamEnd(void) { return false; }
VETRA_API void ZEFNET_MissionLan_SetBattleMemberData(void) {}
VETRA_API void ZEFNET_MissionLan_SetBattleServer(const char* /*address*/, int /*port*/) {}
VETRA_API void ZEFNET_MissionLan_GetBattleServer(char* /*address*/, int* /*port*/) {}
VETRA_API bool ZEFNET_MissionLan_SetServerActivate(void) { return false; }
VETRA_API bool ZEFNET_MissionLan_IsServerActive(void) { return false; }
VETRA_API void ZEFNET_MissionLan_SendConnectCommand(void) {}

}  // extern "C"

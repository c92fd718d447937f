// ZEFNET_MissionLan_*: the game's side of the mission LAN, each a call on
// the library's one controller under its lock.  Before the controller is
// open there is no own record: the calls that need one do nothing and
// answer false or 0 (Lock answers true all the same).
#include "vetra.h"
#include "vetra/lan/mission_lan.h"

extern "C" {

// Joins or founds a session without reporting which. The game learns the outcome from IsLeader,
// GetTeamPlayerNum and the other queries below.
VETRA_API void ZEFNET_MissionLan_InMissionMode(void) { g_MissionLan.InMissionMode(); }
VETRA_API void ZEFNET_MissionLan_OutMissionMode(void) { g_MissionLan.OutMissionMode(); }
VETRA_API void ZEFNET_MissionLan_InBattleMode(void) { g_MissionLan.InBattleMode(); }
VETRA_API void ZEFNET_MissionLan_OutBattleMode(void) { g_MissionLan.OutBattleMode(); }
VETRA_API void ZEFNET_MissionLan_SetPlayerDataNoCard(void) { g_MissionLan.SetPlayerDataNoCard(); }
// The answer says nothing about the session. IsFullMember shows the effect: it is true once the
// session's leader is marked locked.
VETRA_API bool ZEFNET_MissionLan_Lock(void) { return g_MissionLan.LockOwnSession(); }

// Asks about the own role. IsAliveLeader below asks whether the table still lists some leader for
// the own session, which a plain member can answer true as well.
VETRA_API bool ZEFNET_MissionLan_IsLeader(void) { return g_MissionLan.IsLeader(); }
VETRA_API bool ZEFNET_MissionLan_IsAliveLeader(void) { return g_MissionLan.IsAliveLeader(); }
VETRA_API bool ZEFNET_MissionLan_IsFullMember(void) { return g_MissionLan.IsFullMember(); }
// The own cabinet counts too, so a player alone in a session gets 1, and 0 means no session.
VETRA_API int ZEFNET_MissionLan_GetTeamPlayerNum(void) { return g_MissionLan.GetTeamPlayerNum(); }
VETRA_API int ZEFNET_MissionLan_GetWaitTime(void) { return g_MissionLan.GetWaitTime(); }
// The buffer must take the bytes of an IPv4 address. It is written only when the answer is true.
VETRA_API bool ZEFNET_MissionLan_GetLeaderAddress(unsigned char* address) {
  return g_MissionLan.GetLeaderAddress(address);
}
VETRA_API bool ZEFNET_MissionLan_IsSessionError(void) { return g_MissionLan.IsSessionError(); }
VETRA_API void ZEFNET_MissionLan_ResetSessionError(void) { g_MissionLan.ResetSessionError(); }

VETRA_API bool ZEFNET_MissionLan_IsSkinSelectEnd(void) { return g_MissionLan.IsSkinSelectEnd(); }
// A negative map counts as no choice yet, and IsMissionSelectEnd stays false while a session
// member has one.
VETRA_API void ZEFNET_MissionLan_SetMapAndDifficulty(int map, int difficulty) {
  g_MissionLan.SetMapAndDifficulty(map, difficulty);
}
VETRA_API bool ZEFNET_MissionLan_IsMissionSelectEnd(void) { return g_MissionLan.IsMissionSelectEnd(); }
VETRA_API void ZEFNET_MissionLan_LotMissionStage(void) { g_MissionLan.LotMissionStage(); }
VETRA_API void ZEFNET_MissionLan_OpenMission(void) { g_MissionLan.OpenMission(); }
VETRA_API bool ZEFNET_MissionLan_SetMissionReady(void) { return g_MissionLan.SetMissionReady(); }
VETRA_API bool ZEFNET_MissionLan_IsMissionReady(void) { return g_MissionLan.IsMissionReady(); }
VETRA_API void ZEFNET_MissionLan_FinishMissionMovie(void) { g_MissionLan.FinishMissionMovie(); }
VETRA_API bool ZEFNET_MissionLan_IsFinishMissionMovie(void) { return g_MissionLan.IsFinishMissionMovie(); }
// Clears the game's mission member records only. The LAN table and the own session stay as they
// are.
VETRA_API void ZEFNET_MissionLan_ClearClientList(void) { g_MissionLan.ClearClientList(); }
VETRA_API void ZEFNET_MissionLan_PrintMember(void) { g_MissionLan.PrintMember(); }

VETRA_API void ZEFNET_MissionLan_SetBattleTeam(int team) { g_MissionLan.SetBattleTeam(team); }
VETRA_API int ZEFNET_MissionLan_GetBattleTeamPlayerNum(int team) { return g_MissionLan.GetBattleTeamPlayerNum(team); }
// Gives no result of its own. The game polls the two queries below for the progress of the draw.
VETRA_API void ZEFNET_MissionLan_LotBattleTeam(void) { g_MissionLan.RequestTeamDraw(); }
VETRA_API bool ZEFNET_MissionLan_IsLotBattleTeamEnd(void) { return g_MissionLan.IsTeamDrawDone(); }
VETRA_API bool ZEFNET_MissionLan_IsRecvBattleTeamEnd(void) { return g_MissionLan.IsTeamDrawReceived(); }
VETRA_API void ZEFNET_MissionLan_SetBattleMemberData(void) { g_MissionLan.SetBattleMemberData(); }
VETRA_API void ZEFNET_MissionLan_SetBattleServer(const char* address, int port) {
  g_MissionLan.SetBattleServer(address, port);
}
// The call cannot report failure: without a leader neither output is written, so the caller should
// set both beforehand. Either pointer may be null when only the other value is wanted.
VETRA_API void ZEFNET_MissionLan_GetBattleServer(char* address, int* port) {
  g_MissionLan.GetBattleServer(address, port);
}
// True means a leader was found in the table and marked, not that another cabinet has seen the
// mark.
VETRA_API bool ZEFNET_MissionLan_SetServerActivate(void) { return g_MissionLan.SetServerActivate(); }
VETRA_API bool ZEFNET_MissionLan_IsServerActive(void) { return g_MissionLan.IsServerActive(); }
// The battle server is reached through its address and port: nothing to send.
VETRA_API void ZEFNET_MissionLan_SendConnectCommand(void) {}

}  // extern "C"

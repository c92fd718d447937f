/*
 * vetra: the cabinet's service library.
 *
 * The link to the operator's network service (attestation, player cards and
 * their records on the lobby server, rankings and events, battle matching,
 * income reports, configuration and news downloads), play between the
 * cabinets of one store over the LAN, and the battle server's report to the
 * world server.
 *
 * Calls return at once.  A function that starts slow work records its
 * arguments, starts a thread and returns 0 (or true); the outcome appears in
 * the state getters, which the game polls.  The functions marked
 * "synchronous" block the calling thread for their request.  Texts are
 * NUL-terminated Shift_JIS; texts the library returns stay valid for the
 * library's life.  Records cross by pointer into the caller's memory.
 */
#ifndef VETRA_H
#define VETRA_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#if defined(VETRA_BUILD)
#define VETRA_API __declspec(dllexport)
#else
#define VETRA_API __declspec(dllimport)
#endif
#else
#define VETRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define VETRA_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VETRA_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records (caller-owned, fixed layout; int is 32 bits) ------------- */

/* The player behind a card. */
typedef struct VETRA_USER_DATA {
  char card_id[32];     /* 16 characters in use */
  int limit_count;      /* remaining uses of the card */
  char player_name[32]; /* at most 12 characters in use */
  int character_id;     /* also called race */
  int job_id;
  int skin_id;
  int class_id;
  int level_id;
} VETRA_USER_DATA;

/* Another player's mission record.  player_id is the input: whose record
 * to read. */
typedef struct MEMBER_RECORD_MISSION {
  int player_id;
  char player_name[16];
  int character_id;
  int job_id;
  int skin_id;
  int custom_skin_id;
  int class_id;
  int level_id;
  int emblem_id;             /* the class's default when the player has none */
  int clear_count_single[9]; /* missions 1 to 9 */
  int clear_count_multi[9];
  int play_count_multi[9];
  int top_count[9];
} MEMBER_RECORD_MISSION;

/* Another player's battle record.  player_id is the input. */
typedef struct MEMBER_RECORD_BATTLE {
  int player_id;
  char player_name[16];
  int character_id;
  int job_id;
  int skin_id;
  int custom_skin_id;
  int class_id;
  int level_id;
  int emblem_id;
  char play_date[20]; /* "YYYY-MM-DD hh:mm:ss" */
  int battle_point;
  int damage_point;
  int win_count;
  int lose_count;
  int draw_count;
  int win_streak;
  int best_win_streak;
  int defeat_count;
  int tag_count;
  int mvp_count;
  int restart_count;
  int comeback_count;
  int monthly;
} MEMBER_RECORD_BATTLE;

VETRA_STATIC_ASSERT(sizeof(int) == 4, "the records count in 32-bit ints");
VETRA_STATIC_ASSERT(sizeof(VETRA_USER_DATA) == 88, "VETRA_USER_DATA is shared by layout");
VETRA_STATIC_ASSERT(offsetof(VETRA_USER_DATA, limit_count) == 32, "VETRA_USER_DATA is shared by layout");
VETRA_STATIC_ASSERT(offsetof(VETRA_USER_DATA, player_name) == 36, "VETRA_USER_DATA is shared by layout");
VETRA_STATIC_ASSERT(offsetof(VETRA_USER_DATA, character_id) == 68, "VETRA_USER_DATA is shared by layout");
VETRA_STATIC_ASSERT(offsetof(VETRA_USER_DATA, level_id) == 84, "VETRA_USER_DATA is shared by layout");

/* The mission LAN addresses this record as 48 ints: 0 player id, 1..4 the
 * name, 5..11 the ids, 12..47 the four count arrays. */
VETRA_STATIC_ASSERT(sizeof(MEMBER_RECORD_MISSION) == 48 * 4, "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, player_name) == 1 * 4, "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, character_id) == 5 * 4,
                    "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, emblem_id) == 11 * 4, "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, clear_count_single) == 12 * 4,
                    "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, clear_count_multi) == 21 * 4,
                    "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, play_count_multi) == 30 * 4,
                    "MEMBER_RECORD_MISSION is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_MISSION, top_count) == 39 * 4, "MEMBER_RECORD_MISSION is shared by layout");

VETRA_STATIC_ASSERT(sizeof(MEMBER_RECORD_BATTLE) == 120, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, player_name) == 4, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, character_id) == 20, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, emblem_id) == 44, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, play_date) == 48, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, battle_point) == 68, "MEMBER_RECORD_BATTLE is shared by layout");
VETRA_STATIC_ASSERT(offsetof(MEMBER_RECORD_BATTLE, monthly) == 116, "MEMBER_RECORD_BATTLE is shared by layout");

/* The mission LAN controller, opaque to the game. */
#ifdef __cplusplus
class CMissionLan;
#else
typedef struct CMissionLan CMissionLan;
#endif

/* ---- Service states and error codes ----------------------------------- */

/* Vetra_GetState */
enum {
  VETRA_STATE_IDLE = 0,
  VETRA_STATE_LOGIN = 1,   /* login running */
  VETRA_STATE_READING = 2, /* user data, another player's record, a ranking or a matching */
  VETRA_STATE_REGISTERING = 3,
  VETRA_STATE_UPDATING = 4,
  VETRA_STATE_CARD_UPDATE = 5,  /* card renewal or version-up running */
  VETRA_STATE_SUCCEEDED = 6,    /* the last command succeeded */
  VETRA_STATE_FAILED = 7,       /* the last command failed: Vetra_GetError */
  VETRA_STATE_USER_COPIED = 11, /* the player's data is in the game state */
  VETRA_STATE_REGIST_SEEN = 12,
  VETRA_STATE_UPDATE_SEEN = 13,
  VETRA_STATE_CARD_UPDATE_SEEN = 14
};

/* Vetra_GetError */
enum {
  VETRA_ERROR_CARD_UNKNOWN = -1,  /* card check answered status 0 */
  VETRA_ERROR_CARD_REFUSED = -2,  /* card check answered status 2, 5 or 6 */
  VETRA_ERROR_NO_USES_LEFT = -3,  /* card limit <= 0; the data was delivered all the same */
  VETRA_ERROR_CARD_STATUS_3 = -4, /* card check answered status 3 */
  VETRA_ERROR_COMMUNICATION = -5, /* a request could not be sent or answered */
  VETRA_ERROR_CARD_STATUS_4 = -6  /* card check answered status 4 */
};

/* ---- Service controller ----------------------------------------------- */

VETRA_API int Vetra_GetState(void);
VETRA_API int Vetra_GetError(void);
/* The state code of the command last started (1..5, 2 for rankings and
 * matching). */
VETRA_API int Vetra_GetEndState(void);
VETRA_API void Vetra_SetState(int state);
VETRA_API int Vetra_GetCardLimit(void);

VETRA_API int Vetra_LoginUser(const char* card_id);
VETRA_API int Vetra_LogoutUser(void);
VETRA_API int Vetra_RequestUser(const char* card_id, VETRA_USER_DATA* out);
VETRA_API int Vetra_RequestUser_Mission(int player_id, MEMBER_RECORD_MISSION* out);
VETRA_API int Vetra_RequestUser_Battle(int player_id, MEMBER_RECORD_BATTLE* out);
VETRA_API int Vetra_RegistUser(const VETRA_USER_DATA* data);
VETRA_API int Vetra_UpdateUser(const VETRA_USER_DATA* data);
VETRA_API int Vetra_UpdateCard(const char* card_id, const char* old_card_id);
VETRA_API int Vetra_VerupCard(const char* card_id, const char* old_card_id);
VETRA_API void Vetra_SetCardDecEnable(void);
VETRA_API void Vetra_SetCardDecDisable(void);

VETRA_API bool Vetra_GetRankingBattle(void);
VETRA_API bool Vetra_GetRankingBattleMonthly(void);
VETRA_API bool Vetra_GetRankingMission(void);
VETRA_API bool Vetra_GetRankingStory(void);
VETRA_API bool Vetra_GetRankingCamp(void);
VETRA_API bool Vetra_GetRankingSingleBattle(void);
VETRA_API bool Vetra_GetRankingEvent(void);
/* Synchronous: reads the current event into the game state. */
VETRA_API bool Vetra_CheckEvent(void);
/* Synchronous: map id of the battle map schedule, -1 when none. */
VETRA_API int Vetra_GetMapSchedule(void);
/* Synchronous: writes the game server version (4 characters and a NUL)
 * into buffer, which holds at least 5 bytes. */
VETRA_API bool Vetra_GetGameServerVersion(char* buffer);

VETRA_API bool Vetra_MatchingBattle(void);
/* Synchronous: withdraws the lobby entry held since the last matching. */
VETRA_API bool Vetra_ReleaseEntry(void);
VETRA_API bool Vetra_IsBattleMatchingError(void);
VETRA_API void Vetra_ResetBattleMatchingError(void);
VETRA_API CMissionLan* Vetra_GetMissionLanCtrl(void);

/* ---- Attestation and store identity (synchronous) --------------------- */

VETRA_API bool Vetra_Attestation(void);
VETRA_API const char* Vetra_StoreName(void);
VETRA_API const char* Vetra_StoreAddress(void);
VETRA_API bool Vetra_GetNews(void);

/* ---- Card reader ------------------------------------------------------ */

/* VetraCard_GetState: the reader as the service sees it.  A test card the
 * game has set reads as ready. */
enum {
  VETRA_CARD_STATE_NONE = 0,
  VETRA_CARD_STATE_DRAWING_IN = 1,
  VETRA_CARD_STATE_EJECTING = 2,
  VETRA_CARD_STATE_READING = 3, /* drawn in or being read; 4 is never returned */
  VETRA_CARD_STATE_READY = 5,   /* the identifier is available: VetraCard_GetID */
  VETRA_CARD_STATE_FAILED = 6   /* stuck, or a read that failed: VetraCard_GetError */
};

/* VetraCard_GetError: the reader reports one kind of failure. */
enum { VETRA_CARD_ERROR_READER = -1 };

VETRA_API int VetraCard_GetState(void);
VETRA_API int VetraCard_GetError(void);
/* buffer holds at least 32 bytes. */
VETRA_API bool VetraCard_GetID(char* buffer);
VETRA_API bool VetraCard_Eject(void);

/* ---- Configuration download ------------------------------------------- */

/* State: 2 idle or finished, 1 running, 3 failed.  Error: 0, -1 no answer,
 * -2 a file could not be written. */
VETRA_API int VetraCfg_GetCfg(const char* unused);
VETRA_API int VetraCfg_GetState(void);
VETRA_API int VetraCfg_GetError(void);

/* ---- Income reports --------------------------------------------------- */

/* Synchronous: reports event 19..39 (1), anything else does nothing (0). */
VETRA_API int VetraIncome(int event, const char* unused);
VETRA_API bool VetraIncomeOpen(void);
VETRA_API bool VetraIncomeClose(void);

/* ---- News images ------------------------------------------------------ */

/* State and error as for the configuration download. */
VETRA_API int VetraNews_GetImage(const char* directory);
VETRA_API int VetraNews_GetState(void);
VETRA_API int VetraNews_GetError(void);

/* ---- Card flow and play results from the game state ------------------- */

/* ZEFNET_GetState: the card flow status, written by the card poll every
 * 16 ms.  Without a ready card it follows the reader; with one, the service
 * state and the outcome of the last command. */
enum {
  VETRA_CARD_FLOW_NONE = 0, /* a card is ready and nothing runs or needs showing */
  VETRA_CARD_FLOW_NO_CARD = 1,
  VETRA_CARD_FLOW_DRAWING_IN = 2,
  VETRA_CARD_FLOW_EJECTING = 3,
  VETRA_CARD_FLOW_READING_CARD = 4,
  /* A command runs for the card in the reader. */
  VETRA_CARD_FLOW_LOGIN = 5,
  VETRA_CARD_FLOW_READING_PLAYER = 6,
  VETRA_CARD_FLOW_REGISTERING = 7,
  VETRA_CARD_FLOW_UPDATING = 8,
  VETRA_CARD_FLOW_CARD_UPDATE = 9, /* card renewal or version-up */
  /* A command has ended and the poll has seen it (service states 11..14). */
  VETRA_CARD_FLOW_PLAYER_READY = 10, /* the player's data is in the game state */
  VETRA_CARD_FLOW_REGISTERED = 11,
  VETRA_CARD_FLOW_UPDATED = 12,
  VETRA_CARD_FLOW_CARD_UPDATED = 13,
  /* A command failed (service state 7), by its error. */
  VETRA_CARD_FLOW_CARD_UNKNOWN = -1,  /* VETRA_ERROR_CARD_UNKNOWN: the game offers registration */
  VETRA_CARD_FLOW_CARD_REFUSED = -2,  /* VETRA_ERROR_CARD_REFUSED */
  VETRA_CARD_FLOW_NO_USES_LEFT = -3,  /* VETRA_ERROR_NO_USES_LEFT: the player's data is there */
  VETRA_CARD_FLOW_CARD_STATUS_3 = -4, /* VETRA_ERROR_CARD_STATUS_3 */
  /* The reader failed, or the card is of a kind the service does not take. */
  VETRA_CARD_FLOW_CARD_ERROR = -5,
  VETRA_CARD_FLOW_COMMUNICATION = -7, /* VETRA_ERROR_COMMUNICATION */
  VETRA_CARD_FLOW_CARD_STATUS_4 = -8  /* VETRA_ERROR_CARD_STATUS_4, for one cycle: the read follows */
};

VETRA_API int ZEFNET_GetState(void);
VETRA_API void ZEFNET_ClearState(void);
VETRA_API void ZEFNET_RegistUser(void);
VETRA_API void ZEFNET_UpdateUser(void);
VETRA_API void ZEFNET_UpdateUser_NoDec(void);
VETRA_API void ZEFNET_UpdateUser_Common(void);
VETRA_API void ZEFNET_EjectCard(void);

/* ---- Battle server report (battle server process only) ---------------- */

VETRA_API bool ZEFNET_StartReport(const char* world_address, int world_port, const char* second_address, int game_port);

/* ---- Mission LAN ------------------------------------------------------ */

VETRA_API void ZEFNET_MissionLan_InMissionMode(void);
VETRA_API void ZEFNET_MissionLan_OutMissionMode(void);
VETRA_API void ZEFNET_MissionLan_InBattleMode(void);
VETRA_API void ZEFNET_MissionLan_OutBattleMode(void);
VETRA_API void ZEFNET_MissionLan_SetPlayerDataNoCard(void);
VETRA_API bool ZEFNET_MissionLan_Lock(void);

VETRA_API bool ZEFNET_MissionLan_IsLeader(void);
VETRA_API bool ZEFNET_MissionLan_IsAliveLeader(void);
VETRA_API bool ZEFNET_MissionLan_IsFullMember(void);
VETRA_API int ZEFNET_MissionLan_GetTeamPlayerNum(void);
VETRA_API int ZEFNET_MissionLan_GetWaitTime(void);
/* address: 4 bytes, network order. */
VETRA_API bool ZEFNET_MissionLan_GetLeaderAddress(unsigned char* address);
VETRA_API bool ZEFNET_MissionLan_IsSessionError(void);
VETRA_API void ZEFNET_MissionLan_ResetSessionError(void);

VETRA_API bool ZEFNET_MissionLan_IsSkinSelectEnd(void);
VETRA_API void ZEFNET_MissionLan_SetMapAndDifficulty(int map, int difficulty);
VETRA_API bool ZEFNET_MissionLan_IsMissionSelectEnd(void);
VETRA_API void ZEFNET_MissionLan_LotMissionStage(void);
VETRA_API void ZEFNET_MissionLan_OpenMission(void);
VETRA_API bool ZEFNET_MissionLan_SetMissionReady(void);
VETRA_API bool ZEFNET_MissionLan_IsMissionReady(void);
VETRA_API void ZEFNET_MissionLan_FinishMissionMovie(void);
VETRA_API bool ZEFNET_MissionLan_IsFinishMissionMovie(void);
VETRA_API void ZEFNET_MissionLan_ClearClientList(void);
VETRA_API void ZEFNET_MissionLan_PrintMember(void);

/* team: 0 blue, 1 red, 2 either. */
VETRA_API void ZEFNET_MissionLan_SetBattleTeam(int team);
VETRA_API int ZEFNET_MissionLan_GetBattleTeamPlayerNum(int team);
VETRA_API void ZEFNET_MissionLan_LotBattleTeam(void);
VETRA_API bool ZEFNET_MissionLan_IsLotBattleTeamEnd(void);
VETRA_API bool ZEFNET_MissionLan_IsRecvBattleTeamEnd(void);
VETRA_API void ZEFNET_MissionLan_SetBattleMemberData(void);
/* address: at most 31 characters are kept. */
VETRA_API void ZEFNET_MissionLan_SetBattleServer(const char* address, int port);
/* address holds at least 32 bytes. */
VETRA_API void ZEFNET_MissionLan_GetBattleServer(char* address, int* port);
VETRA_API bool ZEFNET_MissionLan_SetServerActivate(void);
VETRA_API bool ZEFNET_MissionLan_IsServerActive(void);
VETRA_API void ZEFNET_MissionLan_SendConnectCommand(void);

/* ---- Lobby server check-in -------------------------------------------- */

VETRA_API bool Lobby_Checkin(int player_count, int rank);
VETRA_API bool Lobby_Checkout(void);
VETRA_API bool Lobby_Lock(void);
VETRA_API bool Lobby_IsComplete(void);
VETRA_API int Lobby_GetError(void);
VETRA_API char* Lobby_GetGameServerAddress(void);
VETRA_API int Lobby_GetGameServerPort(void);
VETRA_API int Lobby_GetGameServerTeam(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VETRA_H */

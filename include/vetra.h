/**
 * @file vetra.h
 * @brief vetra: the cabinet's service library.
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
 *
 * Threads.  Every export may be called from any thread of the game; the
 * library's threads (command worker, card poll every 16 ms, configuration
 * and news downloads, the mission LAN's receive thread and 100 ms tick, the
 * check-in request, the world report) write their outcome into state
 * fields and into the game module's state (g_Global), never call the game.
 * One command runs at a time: see Vetra_GetState.
 *
 * Failures are return values (0, false), small negative error codes and
 * state numbers read through the getters; nothing throws.  The lobby
 * protocol carries EUC-JP on the wire; the library converts, so the game
 * only ever sees Shift_JIS.
 */
#ifndef VETRA_H
#define VETRA_H

/**
 * @name Version
 * The version of this header, which is the version of the vetra package it
 * came with (the libraries' file names, pkg-config, the CMake package and
 * the release archives carry the same).  The major version changes when
 * the ABI does.  A game that needs a minimum version compares
 * VETRA_VERSION_NUMBER with VETRA_VERSION_NUM(major, minor, patch).
 * @{
 */
#define VETRA_VERSION_MAJOR 1
#define VETRA_VERSION_MINOR 0
#define VETRA_VERSION_PATCH 0
/** "major.minor.patch". */
#define VETRA_VERSION_STRING "1.0.0"
/** One number that orders versions: major * 10000 + minor * 100 + patch. */
#define VETRA_VERSION_NUM(major, minor, patch) ((major)*10000 + (minor)*100 + (patch))
/** This header's version as one number. */
#define VETRA_VERSION_NUMBER VETRA_VERSION_NUM(VETRA_VERSION_MAJOR, VETRA_VERSION_MINOR, VETRA_VERSION_PATCH)
/** @} */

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

/**
 * The player behind a card: filled by Vetra_RequestUser, read by
 * Vetra_RegistUser and Vetra_UpdateUser.  Texts are NUL-terminated
 * Shift_JIS.
 */
typedef struct VETRA_USER_DATA {
  char card_id[32];     /**< 16 characters in use */
  int limit_count;      /**< remaining uses of the card */
  char player_name[32]; /**< at most 12 characters in use */
  int character_id;     /**< also called race */
  int job_id;
  int skin_id;
  int class_id;
  int level_id;
} VETRA_USER_DATA;

/**
 * Another player's mission record (Vetra_RequestUser_Mission).  player_id
 * is the input: whose record to read.  The name is Shift_JIS.
 */
typedef struct MEMBER_RECORD_MISSION {
  int player_id;
  char player_name[16];
  int character_id;
  int job_id;
  int skin_id;
  int custom_skin_id;
  int class_id;
  int level_id;
  int emblem_id;             /**< the class's default when the player has none */
  int clear_count_single[9]; /**< missions 1 to 9 */
  int clear_count_multi[9];
  int play_count_multi[9];
  int top_count[9];
} MEMBER_RECORD_MISSION;

/**
 * Another player's battle record (Vetra_RequestUser_Battle).  player_id is
 * the input.  The name is Shift_JIS.
 */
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
  char play_date[20]; /**< "YYYY-MM-DD hh:mm:ss" */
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

/** The mission LAN controller, opaque to the game (Vetra_GetMissionLanCtrl). */
#ifdef __cplusplus
class CMissionLan;
#else
typedef struct CMissionLan CMissionLan;
#endif

/* ---- Service states and error codes ----------------------------------- */

/**
 * Service states (Vetra_GetState).  A command sets its running state (1..5)
 * when it starts and ends in 6 or 7; the card poll thread moves 6 on to
 * 11..14 once it has copied or seen the outcome (see ZEFNET_GetState).
 */
enum {
  VETRA_STATE_IDLE = 0,
  VETRA_STATE_LOGIN = 1,   /**< login running */
  VETRA_STATE_READING = 2, /**< user data, another player's record, a ranking or a matching */
  VETRA_STATE_REGISTERING = 3,
  VETRA_STATE_UPDATING = 4,
  VETRA_STATE_CARD_UPDATE = 5,  /**< card renewal or version-up running */
  VETRA_STATE_SUCCEEDED = 6,    /**< the last command succeeded */
  VETRA_STATE_FAILED = 7,       /**< the last command failed: Vetra_GetError */
  VETRA_STATE_USER_COPIED = 11, /**< the player's data is in the game state */
  VETRA_STATE_REGIST_SEEN = 12,
  VETRA_STATE_UPDATE_SEEN = 13,
  VETRA_STATE_CARD_UPDATE_SEEN = 14
};

/** Error codes of the last failed command (Vetra_GetError, with state 7). */
enum {
  VETRA_ERROR_CARD_UNKNOWN = -1,  /**< card check answered status 0 */
  VETRA_ERROR_CARD_REFUSED = -2,  /**< card check answered status 2, 5 or 6 */
  VETRA_ERROR_NO_USES_LEFT = -3,  /**< card limit <= 0; the data was delivered all the same */
  VETRA_ERROR_CARD_EXPIRED = -4,  /**< card check answered status 3: the card has expired */
  VETRA_ERROR_COMMUNICATION = -5, /**< a request could not be sent or answered */
  VETRA_ERROR_CARD_OLD_KIND = -6, /**< card check answered status 4: a card of an old kind, still
                                       playable (the game offers a version-up) */
  /* The earlier names of the two, kept for games built with them. */
  VETRA_ERROR_CARD_STATUS_3 = VETRA_ERROR_CARD_EXPIRED,
  VETRA_ERROR_CARD_STATUS_4 = VETRA_ERROR_CARD_OLD_KIND
};

/* ---- Service controller ----------------------------------------------- */

/**
 * @return the service state (VETRA_STATE_*).  Any thread.
 */
VETRA_API int Vetra_GetState(void);
/**
 * @return the error code of the last failed command (VETRA_ERROR_*), valid
 * while the state is 7; 0 before any failure.  Any thread.
 */
VETRA_API int Vetra_GetError(void);
/**
 * @return the state code of the command last started (1..5, 2 for rankings
 * and matching): which command the outcome in Vetra_GetState belongs to.
 * Any thread.
 */
VETRA_API int Vetra_GetEndState(void);
/**
 * Overwrites the service state (the card poll thread moves 6 on to 11..14
 * with it; a game may set 0 to show it has taken the outcome).  Any thread.
 */
VETRA_API void Vetra_SetState(int state);
/**
 * @return the card's remaining uses as the last read of the player's data
 * found them.  Any thread.
 */
VETRA_API int Vetra_GetCardLimit(void);

/**
 * @name Commands
 * Each starts one command on the library's command worker and returns 0 (or
 * true) at once; the game polls Vetra_GetState for 6 (succeeded) or 7
 * (failed: Vetra_GetError), and for a card in the reader ZEFNET_GetState.
 * The arguments are copied when the call is made; the out records must stay
 * valid until the command has ended.  One command runs at a time: a command
 * started while another runs is not queued, unless the running one has
 * already shown its outcome, in which case the last one started runs as soon
 * as it ends.  Card ids are 16 characters (identifiers the service takes
 * begin with 4410, 4411, 4420 or 4421).  Any thread.
 * @{
 */

/**
 * Login: checks the card on the lobby server (state 1).  A known card ends
 * in 6, and the card poll thread then reads the player's data by itself;
 * an unknown card ends in 7 with VETRA_ERROR_CARD_UNKNOWN.
 * @return 0.
 */
VETRA_API int Vetra_LoginUser(const char* card_id);
/**
 * Sets the state to 0; nothing is sent.
 * @return 0.
 */
VETRA_API int Vetra_LogoutUser(void);
/**
 * Reads the player's data (profile, characters, records) into out and the
 * game state (state 2).  The remaining uses appear in Vetra_GetCardLimit; none
 * left ends in 7 with VETRA_ERROR_NO_USES_LEFT, the data delivered all the
 * same.
 * @return 0.
 */
VETRA_API int Vetra_RequestUser(const char* card_id, VETRA_USER_DATA* out);
/**
 * Reads another player's mission record into out (state 2); writes
 * player_id into out->player_id at once.
 * @return 0.
 */
VETRA_API int Vetra_RequestUser_Mission(int player_id, MEMBER_RECORD_MISSION* out);
/**
 * Reads another player's battle record into out (state 2); writes
 * player_id into out->player_id at once.
 * @return 0.
 */
VETRA_API int Vetra_RequestUser_Battle(int player_id, MEMBER_RECORD_BATTLE* out);
/**
 * Registers a new card and its player (state 3), from a copy of data taken
 * now.
 * @return 0.
 */
VETRA_API int Vetra_RegistUser(const VETRA_USER_DATA* data);
/**
 * Stores the results of the play just ended (state 4), from a copy of data
 * taken now; counts one use of the card unless Vetra_SetCardDecDisable was
 * called.
 * @return 0.
 */
VETRA_API int Vetra_UpdateUser(const VETRA_USER_DATA* data);
/**
 * Card renewal: moves the account of old_card_id to card_id (state 5).
 * @return 0.
 */
VETRA_API int Vetra_UpdateCard(const char* card_id, const char* old_card_id);
/**
 * Card version-up: moves the account of old_card_id to card_id, a card of a
 * new version (state 5).
 * @return 0.
 */
VETRA_API int Vetra_VerupCard(const char* card_id, const char* old_card_id);
/** The next update after a play counts one use of the card (the default). */
VETRA_API void Vetra_SetCardDecEnable(void);
/** The next update after a play spares the card's uses. */
VETRA_API void Vetra_SetCardDecDisable(void);

/**
 * Starts fetching the battle ranking.  The seven rankings of the attract
 * display: each fetches the whole ranking
 * from the lobby server (state 2, on the worker at below-normal priority so
 * the display keeps its frame rate) and copies its top 30 rows and update
 * time into the game state's table.  A failure (7, -5) leaves the table as
 * it was.  The event ranking with no event running ends in 6 at once.
 * @return true.
 */
VETRA_API bool Vetra_GetRankingBattle(void);
/** Starts fetching the monthly battle ranking, as Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingBattleMonthly(void);
/** Starts fetching the mission ranking, as Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingMission(void);
/** Starts fetching the story ranking, as Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingStory(void);
/** Starts fetching the camp (monthly battle point) ranking, as Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingCamp(void);
/** Starts fetching the single battle ranking, as Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingSingleBattle(void);
/** Starts fetching the current event's ranking; with no event running it ends in 6 at once, the table unchanged, as
 * Vetra_GetRankingBattle.  @return true. */
VETRA_API bool Vetra_GetRankingEvent(void);
/**
 * Synchronous: reads the current event into the game state (its fields
 * cleared first) and refreshes its picture, zef/news/event.jpeg under the
 * working directory, downloading it only when the server's time stamp
 * differs from the file's.
 * @return true when the lobby server answered, whether or not an event
 * runs; false when the request failed.  The picture's own outcome is the
 * game state's "event image ready".  Blocks the calling thread.
 */
VETRA_API bool Vetra_CheckEvent(void);
/**
 * Synchronous: the battle map schedule.
 * @return the map id of the schedule, -1 when none or when the request
 * failed.  Blocks the calling thread.
 */
VETRA_API int Vetra_GetMapSchedule(void);
/**
 * Synchronous: writes the game server version (4 characters and a NUL)
 * into buffer, which holds at least 5 bytes.
 * @return true with the version written; false with buffer empty when the
 * lobby server did not answer with one.  Blocks the calling thread.
 */
VETRA_API bool Vetra_GetGameServerVersion(char* buffer);

/**
 * Battle matching against the lobby (state 2): enters the cabinet and polls
 * for a matching; clears the matching error first.
 * @return true.
 */
VETRA_API bool Vetra_MatchingBattle(void);
/**
 * Synchronous: withdraws the lobby entry held since the last matching.
 * @return false when no entry is held; true otherwise, the entry dropped
 * whatever the lobby answered.  Blocks the calling thread.
 */
VETRA_API bool Vetra_ReleaseEntry(void);
/**
 * @return true when the last battle matching failed.  Any thread.
 */
VETRA_API bool Vetra_IsBattleMatchingError(void);
/**
 * Clears the matching error.  Any thread.
 */
VETRA_API void Vetra_ResetBattleMatchingError(void);
/** @return the library's mission LAN controller (one for the process). */
VETRA_API CMissionLan* Vetra_GetMissionLanCtrl(void);
/** @} */

/* ---- Attestation and store identity (synchronous) --------------------- */

/**
 * @name Attestation and store identity
 * Synchronous: each blocks the calling thread for its HTTP request.  Do not
 * overlap Vetra_Attestation and Vetra_GetNews.
 * @{
 */

/**
 * Attests the cabinet to the operator's service (its adapter's hardware
 * address and a digest) and reads the store's identity and the lobby
 * server's host and port, which it writes into the game state; every lobby
 * request reads them there.
 * @return true on a good answer; false when the service is unreachable or
 * refuses, leaving the game state as it was.
 */
VETRA_API bool Vetra_Attestation(void);
/**
 * @return the store's name from the last good attestation (Shift_JIS, spaces
 * dropped); "" before one.  Valid for the library's life.
 */
VETRA_API const char* Vetra_StoreName(void);
/**
 * @return the store's address from the last good attestation (Shift_JIS);
 * "" before one.  Valid for the library's life.
 */
VETRA_API const char* Vetra_StoreAddress(void);
/**
 * Downloads the store's news image named by the last attestation answer into
 * zef/news/news.jpeg under the working directory (which must exist), in
 * one write.
 * @return true when the image was downloaded whole and written; false
 * before any attestation, when the request failed or arrived cut (the old
 * file then stays as it was), or when the file cannot be written.
 */
VETRA_API bool Vetra_GetNews(void);
/** @} */

/* ---- Card reader ------------------------------------------------------ */

/**
 * Card reader states (VetraCard_GetState): the I/O library's card state as
 * the service sees it.  A test card the game has set reads as ready.
 */
enum {
  VETRA_CARD_STATE_NONE = 0,
  VETRA_CARD_STATE_DRAWING_IN = 1,
  VETRA_CARD_STATE_EJECTING = 2,
  VETRA_CARD_STATE_READING = 3, /**< drawn in or being read; 4 is never returned */
  VETRA_CARD_STATE_READY = 5,   /**< the identifier is available: VetraCard_GetID */
  VETRA_CARD_STATE_FAILED = 6   /**< stuck, or a read that failed: VetraCard_GetError */
};

/** VetraCard_GetError: the reader reports one kind of failure. */
enum { VETRA_CARD_ERROR_READER = -1 };

/**
 * @return the reader's state (VETRA_CARD_STATE_*).  Any thread.
 */
VETRA_API int VetraCard_GetState(void);
/**
 * @return VETRA_CARD_ERROR_READER, always.  Any thread.
 */
VETRA_API int VetraCard_GetError(void);
/**
 * Copies the card's identifier (16 characters and a NUL), or the test
 * card's.
 * @param buffer at least 32 bytes.
 * @return true in state 5; false, nothing written, otherwise.  Any thread.
 */
VETRA_API bool VetraCard_GetID(char* buffer);
/**
 * Starts ejecting the card (nothing with a test card); returns at once.
 * @return true.  Any thread.
 */
VETRA_API bool VetraCard_Eject(void);

/* ---- Configuration download ------------------------------------------- */

/**
 * Starts the configuration download on a thread of its own: the five
 * configuration files from the lobby host's port 80 into the base directory.
 * A cut or silent answer is never saved as a file.
 * State: 2 idle or finished, 1 running, 3 failed.  Error: 0, -1 no answer,
 * -2 a file could not be written.
 * @param unused not read.
 * @return 0.  Any thread; while a download runs, only the state is set
 * to 1 again.
 */
VETRA_API int VetraCfg_GetCfg(const char* unused);
/**
 * @return the configuration download's state: 2 idle or finished, 1 running,
 * 3 failed.  Any thread.
 */
VETRA_API int VetraCfg_GetState(void);
/**
 * @return the configuration download's last error: 0, -1 no answer, -2 a file
 * could not be written.  Any thread.
 */
VETRA_API int VetraCfg_GetError(void);

/* ---- Income reports --------------------------------------------------- */

/**
 * Synchronous: reports income event 19..39 (coins, plays) to the income
 * server and the income log.
 * @param unused not read.
 * @return 1 for events 19..39; 0, nothing done, for any other number.
 * Blocks the calling thread for its request.
 */
VETRA_API int VetraIncome(int event, const char* unused);
/**
 * Registers the game module's coin and service callbacks and opens the
 * income log ("d:\income.log"; the setting income.log names another).
 * @return whether the log opened.  Any thread.
 */
VETRA_API bool VetraIncomeOpen(void);
/**
 * Closes the income log.
 * @return false when it was not open.  Any thread.
 */
VETRA_API bool VetraIncomeClose(void);

/* ---- News images ------------------------------------------------------ */

/**
 * Starts fetching the rotating news pictures on a thread of its own: the
 * news server's list of up to eight pictures, starting with the one the
 * registry value "FastVetraImage" names, saved in turn as news.jpg,
 * event.jpg and eventmenu.jpg in directory.  A cut answer is never saved.
 * State and error as for the configuration download (-1: list or picture
 * server unreachable, or the registry value missing; -2: a file could not
 * be written).
 * @param directory where the pictures go; copied.  While a download runs,
 * it takes the new directory for the pictures it has not saved yet.
 * @return 0.  Any thread.
 */
VETRA_API int VetraNews_GetImage(const char* directory);
/**
 * @return the news pictures' state: 2 idle or finished, 1 running, 3 failed.
 * Any thread.
 */
VETRA_API int VetraNews_GetState(void);
/**
 * @return the news pictures' last error: 0, -1, -2 (see VetraNews_GetImage).
 * Any thread.
 */
VETRA_API int VetraNews_GetError(void);

/* ---- Card flow and play results from the game state ------------------- */

/**
 * Card flow status (ZEFNET_GetState), written by the card poll thread every
 * 16 ms.  Without a ready card it follows the reader; with one, the service
 * state and the outcome of the last command.  An outcome is never erased
 * by a later poll: it stays until the game clears it (ZEFNET_ClearState) or
 * starts the next command.
 */
enum {
  VETRA_CARD_FLOW_NONE = 0, /**< a card is ready and nothing runs or needs showing */
  VETRA_CARD_FLOW_NO_CARD = 1,
  VETRA_CARD_FLOW_DRAWING_IN = 2,
  VETRA_CARD_FLOW_EJECTING = 3,
  VETRA_CARD_FLOW_READING_CARD = 4,
  /** A command runs for the card in the reader. */
  VETRA_CARD_FLOW_LOGIN = 5,
  VETRA_CARD_FLOW_READING_PLAYER = 6,
  VETRA_CARD_FLOW_REGISTERING = 7,
  VETRA_CARD_FLOW_UPDATING = 8,
  VETRA_CARD_FLOW_CARD_UPDATE = 9, /**< card renewal or version-up */
  /** A command has ended and the poll has seen it (service states 11..14). */
  VETRA_CARD_FLOW_PLAYER_READY = 10, /**< the player's data is in the game state */
  VETRA_CARD_FLOW_REGISTERED = 11,
  VETRA_CARD_FLOW_UPDATED = 12,
  VETRA_CARD_FLOW_CARD_UPDATED = 13,
  /** A command failed (service state 7), by its error. */
  VETRA_CARD_FLOW_CARD_UNKNOWN = -1,  /**< VETRA_ERROR_CARD_UNKNOWN: the game offers registration */
  VETRA_CARD_FLOW_CARD_REFUSED = -2,  /**< VETRA_ERROR_CARD_REFUSED */
  VETRA_CARD_FLOW_NO_USES_LEFT = -3,  /**< VETRA_ERROR_NO_USES_LEFT: the player's data is there */
  VETRA_CARD_FLOW_CARD_STATUS_3 = -4, /**< VETRA_ERROR_CARD_STATUS_3 */
  /** The reader failed, or the card is of a kind the service does not take. */
  VETRA_CARD_FLOW_CARD_ERROR = -5,
  VETRA_CARD_FLOW_COMMUNICATION = -7, /**< VETRA_ERROR_COMMUNICATION */
  VETRA_CARD_FLOW_CARD_STATUS_4 = -8  /**< VETRA_ERROR_CARD_STATUS_4, for one cycle: the read follows */
};

/**
 * @return the card flow status (VETRA_CARD_FLOW_*).  Any thread.
 */
VETRA_API int ZEFNET_GetState(void);
/**
 * Sets the card flow status to 0 (the game has shown the outcome).  Any
 * thread.
 */
VETRA_API void ZEFNET_ClearState(void);
/**
 * Vetra_RegistUser with the player's data in the game state (name,
 * character, job, skin of the card in the reader).  Returns at once; the
 * outcome appears as for Vetra_RegistUser.  Any thread.
 */
VETRA_API void ZEFNET_RegistUser(void);
/**
 * Vetra_UpdateUser with the play results in the game state, counting one use
 * of the card.  Returns at once.  Any thread.
 */
VETRA_API void ZEFNET_UpdateUser(void);
/**
 * As ZEFNET_UpdateUser, sparing the card's uses.  Returns at once.  Any
 * thread.
 */
VETRA_API void ZEFNET_UpdateUser_NoDec(void);
/**
 * As ZEFNET_UpdateUser, with the use counted or spared as
 * Vetra_SetCardDecEnable / Vetra_SetCardDecDisable last chose.  Returns at
 * once.  Any thread.
 */
VETRA_API void ZEFNET_UpdateUser_Common(void);
/**
 * Ejects the card (VetraCard_Eject) and resets the game state's user data.
 * Any thread.
 */
VETRA_API void ZEFNET_EjectCard(void);

/* ---- Battle server report (battle server process only) ---------------- */

/**
 * Battle server process only: reports this battle server to the world
 * server over UDP (32-byte packets) on a thread of its own, with a 150 ms
 * watchdog thread, and obeys the commands that come back (restart through
 * the launcher or the start script, or stop through the engine's
 * StopServer).  A second call only replaces the addresses and ports.
 * @param world_address the world server's IPv4 address text (at most 31
 * characters are kept).
 * @param world_port its UDP port.
 * @param second_address this server's address as reported (at most 31
 * characters).
 * @param game_port this server's game port.
 * @return true.  A session that cannot bind its socket ends the report for
 * the life of the process.
 */
VETRA_API bool ZEFNET_StartReport(const char* world_address, int world_port, const char* second_address, int game_port);

/* ---- Mission LAN ------------------------------------------------------ */

/**
 * @name Mission LAN
 * Play between the cabinets of one store without a server: every cabinet
 * broadcasts its own 200-byte member record on UDP port 30001 every 100 ms
 * and all derive the same sessions from what they hear.  The calls read or
 * change the local member table under the controller's lock and return at
 * once; what they change reaches the other cabinets with the next
 * broadcast.  "The leader" is the leader of this cabinet's session: calls
 * that need one do nothing, or return false, without it.  Any thread.
 * @{
 */

/**
 * Enters mission mode: this cabinet looks for or opens a mission session.
 */
VETRA_API void ZEFNET_MissionLan_InMissionMode(void);
/**
 * Leaves mission mode; every session field is cleared.
 */
VETRA_API void ZEFNET_MissionLan_OutMissionMode(void);
/**
 * Enters LAN battle mode (nothing while the game state's LAN battle flag is 0).
 */
VETRA_API void ZEFNET_MissionLan_InBattleMode(void);
/**
 * Leaves LAN battle mode (nothing while the game state's LAN battle flag is 0).
 */
VETRA_API void ZEFNET_MissionLan_OutBattleMode(void);
/**
 * Publishes this cabinet's player as a guest without a card.
 */
VETRA_API void ZEFNET_MissionLan_SetPlayerDataNoCard(void);
/**
 * Locks this cabinet's session: no member joins any more (the leader and the own record become locked).
 * @return true.
 */
VETRA_API bool ZEFNET_MissionLan_Lock(void);

/**
 * @return true when this cabinet is in a session and leads it.
 */
VETRA_API bool ZEFNET_MissionLan_IsLeader(void);
/**
 * @return true when this cabinet is in a session that has a leader.
 */
VETRA_API bool ZEFNET_MissionLan_IsAliveLeader(void);
/**
 * @return true when the leader has locked the session, or the session holds as many members as it takes.
 */
VETRA_API bool ZEFNET_MissionLan_IsFullMember(void);
/**
 * @return the number of members of this cabinet's session; 0 outside a session.
 */
VETRA_API int ZEFNET_MissionLan_GetTeamPlayerNum(void);
/**
 * @return whole seconds since the leader entered its mode; 0 without a leader.
 */
VETRA_API int ZEFNET_MissionLan_GetWaitTime(void);
/**
 * Copies the leader's IPv4 address.
 * @param address 4 bytes, network order.
 * @return false, nothing copied, without a leader.
 */
VETRA_API bool ZEFNET_MissionLan_GetLeaderAddress(unsigned char* address);
/**
 * @return the session error flag, which nothing raises: false.
 */
VETRA_API bool ZEFNET_MissionLan_IsSessionError(void);
/**
 * Clears the session error flag.
 */
VETRA_API void ZEFNET_MissionLan_ResetSessionError(void);

/**
 * @return true when every member has chosen a character.
 */
VETRA_API bool ZEFNET_MissionLan_IsSkinSelectEnd(void);
/**
 * Publishes this cabinet's map and difficulty choice (each kept in one byte; a negative map means not chosen yet).
 */
VETRA_API void ZEFNET_MissionLan_SetMapAndDifficulty(int map, int difficulty);
/**
 * @return true when every member has chosen a map.
 */
VETRA_API bool ZEFNET_MissionLan_IsMissionSelectEnd(void);
/**
 * Draws the session's stage from the members' votes (every cabinet draws the same).
 */
VETRA_API void ZEFNET_MissionLan_LotMissionStage(void);
/**
 * Unlocks the missions the session's members have cleared between them, in the game state.
 */
VETRA_API void ZEFNET_MissionLan_OpenMission(void);
/**
 * Marks the leader's mission ready in the local table.
 * @return false without a leader.
 */
VETRA_API bool ZEFNET_MissionLan_SetMissionReady(void);
/**
 * @return the leader's mission ready mark; false without a leader.
 */
VETRA_API bool ZEFNET_MissionLan_IsMissionReady(void);
/**
 * Publishes that this cabinet has finished the mission's movie.
 */
VETRA_API void ZEFNET_MissionLan_FinishMissionMovie(void);
/**
 * @return true when every member has finished the movie, or when the game plays no multi-player mission.
 */
VETRA_API bool ZEFNET_MissionLan_IsFinishMissionMovie(void);
/**
 * Clears the game state's four mission member records (not the LAN's member table).
 */
VETRA_API void ZEFNET_MissionLan_ClearClientList(void);
/**
 * Writes the game state's mission member records to the debug output.
 */
VETRA_API void ZEFNET_MissionLan_PrintMember(void);

/**
 * Publishes this cabinet's wish for a battle team.
 * @param team 0 blue, 1 red, 2 either.
 */
VETRA_API void ZEFNET_MissionLan_SetBattleTeam(int team);
/**
 * @return the number of members whose battle team is team (0 blue, 1 red, 2 either).
 */
VETRA_API int ZEFNET_MissionLan_GetBattleTeamPlayerNum(int team);
/**
 * Asks for the team draw; the leader draws, the others receive its result.
 */
VETRA_API void ZEFNET_MissionLan_LotBattleTeam(void);
/**
 * @return true when the team draw is done.
 */
VETRA_API bool ZEFNET_MissionLan_IsLotBattleTeamEnd(void);
/**
 * @return true when this cabinet has received the leader's team draw.
 */
VETRA_API bool ZEFNET_MissionLan_IsRecvBattleTeamEnd(void);
/**
 * Writes the battle members (names, teams, records) into the game state.
 */
VETRA_API void ZEFNET_MissionLan_SetBattleMemberData(void);
/**
 * Sets the leader's battle server in the local table; nothing without a
 * leader.
 * @param address IPv4 address text; at most 31 characters are kept.
 * @param port its port.
 */
VETRA_API void ZEFNET_MissionLan_SetBattleServer(const char* address, int port);
/**
 * Copies the leader's battle server; nothing without a leader.
 * @param address at least 32 bytes; gets the address text and its NUL.
 * @param port gets the port.
 */
VETRA_API void ZEFNET_MissionLan_GetBattleServer(char* address, int* port);
/** @} */
/**
 * Marks the leader's battle server active in the local table.
 * @return false without a leader.
 */
VETRA_API bool ZEFNET_MissionLan_SetServerActivate(void);
/**
 * @return the leader's battle server active mark; false without a leader.
 */
VETRA_API bool ZEFNET_MissionLan_IsServerActive(void);
/**
 * Does nothing; kept for the game's import table.
 */
VETRA_API void ZEFNET_MissionLan_SendConnectCommand(void);

/* ---- Lobby server check-in -------------------------------------------- */

/**
 * @name Lobby server check-in
 * One request line over TCP to the lobby server's check-in program, on a
 * thread of its own, one request at a time.  Each starter returns at once;
 * the game polls Lobby_IsComplete and Lobby_GetError: an answered request
 * completes with error 0; a failed one (address not resolved, connection
 * refused, send failed) sets error -1 and never completes.  A start while a
 * request runs returns false and reads as complete at once, the running
 * request going on.  Any thread.
 * @{
 */

/**
 * Checks the cabinet in with its player count and rank; the answer names
 * the game server (Lobby_GetGameServerAddress, _Port, _Team).
 * @return true when the request started; false while one runs.
 */
VETRA_API bool Lobby_Checkin(int player_count, int rank);
/**
 * Checks the cabinet out.
 * @return true when the request started.
 */
VETRA_API bool Lobby_Checkout(void);
/**
 * Locks the cabinet's entry.
 * @return true when the request started.
 */
VETRA_API bool Lobby_Lock(void);
/**
 * @return true once the last request was answered (or a start was refused
 * while one ran).
 */
VETRA_API bool Lobby_IsComplete(void);
/**
 * @return 0 when the last request was answered; -1 when it failed.
 */
VETRA_API int Lobby_GetError(void);
/**
 * @return the game server's address text from the last check-in answer (at
 * most 31 characters); valid for the library's life.
 */
VETRA_API char* Lobby_GetGameServerAddress(void);
/**
 * @return the game server's port from the last check-in answer.
 */
VETRA_API int Lobby_GetGameServerPort(void);
/** @return the team from the last check-in answer. */
VETRA_API int Lobby_GetGameServerTeam(void);
/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VETRA_H */

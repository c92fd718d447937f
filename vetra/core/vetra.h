// CVetra: the service controller.
//
// The game starts slow commands (login, reading a player's data, storing
// results, card moves, rankings, battle matching) through the exported
// functions; each records its arguments, sets the service state and, when
// the controller is idle, hands the command to a worker thread of its own.
// The game polls the state, error and end state; the worker publishes the
// command's outcome when it ends.
//
// Start of a command, for every starter:
//   1. state := the command's state code;
//   2. record the arguments (even while a worker runs: a running worker
//      keeps what it took over, the next one sees the new values);
//   3. busy: return (nothing is queued; the running worker's outcome will
//      overwrite the state);
//   4. otherwise end state := the state code, command := its code, mark
//      busy, start the worker;
//   5. ranking starters run their worker below normal priority;
//   6. return 0 (int starters) or true (bool starters).
//
// Busy runs from step 4 to the worker's last step, in which it clears the
// mark and publishes its final state together, under the controller's lock:
// whoever reads 6 or 7 may start the next command at once.
//
// One flow publishes its outcome before it ends: the registration shows 6
// as soon as the card entry exists and goes on loading the new player's
// records.  A command the game starts on that 6 (or on the 12 the card poll
// makes of it) finds the controller busy; it is not dropped but held, and
// starts when the loading ends.  Should the loading fail, the held command
// is refused instead (state 7, error -5, end state its own): the game state
// may then lack the new player's id, and nothing is written in a player's
// name that the lobby has not confirmed.  While nothing was published early
// a busy controller queues nothing, as above.
#pragma once

#include <vetra.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/module.h"
#include "vetra/core/game_fields.h"

class CMissionLan;
class CLobbyEntry;
class CLobbyMatching;
namespace plat {
class Clock;
}

class CVetra {
 public:
  // Command codes: what a worker runs.
  enum Command : int32_t {
    kCmdLogin = 0,
    kCmdRegistUser = 1,
    kCmdRequestUser = 2,
    kCmdUpdateUser = 3,
    kCmdUpdateCard = 4,
    kCmdRankingMission = 5,
    kCmdRankingBattle = 7,
    kCmdRankingBattleMonthly = 9,
    kCmdRequestUserMission = 10,
    kCmdRequestUserBattle = 11,
    kCmdMatchingBattle = 12,
    kCmdRankingStory = 13,
    kCmdRankingCamp = 15,
    kCmdRankingSingleBattle = 16,
    kCmdRankingEvent = 17,
    kCmdVerupCard = 18,
  };

  static constexpr size_t kCardIdBytes = 32;

  // Holds the card id text (login, user request, card moves) or a copy of
  // the caller's VETRA_USER_DATA (registration, update).
  union RequestBuffer {
    char card_id[sizeof(VETRA_USER_DATA)];
    VETRA_USER_DATA user;
  };

  // The command last started (step 4), for whoever has to tell whose
  // outcome the state shows.
  struct StartedCommand {
    uint64_t serial = 0;  // counts the commands started; 0 before the first
    int32_t command = -1;
    // The card it was started for: the card id it took over (login, reads,
    // card moves) or its record's card id (registration, update).
    char card_id[kCardIdBytes] = {};
  };

  // A command's arguments as recorded by its starter.
  struct Arguments {
    int32_t command = 0;
    RequestBuffer request{};
    char old_card_id[kCardIdBytes] = {};
    VETRA_USER_DATA* user_out = nullptr;
    MEMBER_RECORD_MISSION* mission_out = nullptr;
    MEMBER_RECORD_BATTLE* battle_out = nullptr;
    // Whose record the read of another player's record fetches, as its
    // starter wrote it into the record: the worker does not read it back
    // from a record other threads write (the mission LAN's member records).
    int32_t member_player_id = 0;
  };

  // Opens lan at once; closes it at destruction.  game: the game state the
  // flows read and write (the library's is g_Global's, bound at load); it
  // outlives the controller.
  CVetra(CMissionLan& lan, const VetraGameFields& game);
  virtual ~CVetra();
  CVetra(const CVetra&) = delete;
  CVetra& operator=(const CVetra&) = delete;

  // Starters.  Null texts read as empty; texts are cut to their buffers.
  int LoginUser(const char* card_id);
  int RequestUser(const char* card_id, VETRA_USER_DATA* out);
  int RequestUserMission(int player_id, MEMBER_RECORD_MISSION* out);
  int RequestUserBattle(int player_id, MEMBER_RECORD_BATTLE* out);
  int RegistUser(const VETRA_USER_DATA* data);
  int UpdateUser(const VETRA_USER_DATA* data);
  int UpdateCard(const char* card_id, const char* old_card_id);
  int VerupCard(const char* card_id, const char* old_card_id);
  // command: one of the seven ranking codes.
  bool StartRanking(Command command);
  bool MatchingBattle();

  int LogoutUser();
  void SetState(int32_t state);
  int32_t GetState() const { return state_.load(); }
  int32_t GetError() const { return error_.load(); }
  int32_t GetEndState() const { return end_state_.load(); }
  int32_t GetCardLimit() const { return card_limit_.load(); }

  void SetCardDecEnable() { no_card_use_.store(0); }
  void SetCardDecDisable() { no_card_use_.store(1); }
  int32_t GetNoCardUse() const { return no_card_use_.load(); }

  bool IsBattleMatchingError() const { return matching_error_.load(); }
  void ResetBattleMatchingError() { matching_error_.store(false); }
  // Synchronous: withdraws the entry a battle matching holds in the lobby
  // server's queue; false when none is held.
  bool ReleaseEntry();

  // The clock the flows wait on (the battle matching's countdowns and
  // polls); the system clock unless a test sets another before the first
  // command.
  void SetClock(plat::Clock& clock) { clock_ = &clock; }

  // Synchronous, on the caller's thread: the game server version into a
  // buffer of at least 5 bytes.
  bool GetGameServerVersion(char* buffer);

  StartedCommand LastStarted() const;

  // The game state this controller's flows touch, for the exports that read
  // it on the game's thread.
  const VetraGameFields& Game() const { return game_; }

  // The reads of another player's record (commands 10 and 11).  The mission
  // LAN starts them on its own threads whenever its player enters a mode or
  // a repair move enters it again, whatever the card in the reader does: a
  // command they overtake (one that ended before they started) stays the
  // one the card poll acts on, once they have ended.
  static bool IsMemberRead(int32_t command) {
    return command == kCmdRequestUserMission || command == kCmdRequestUserBattle;
  }

  // The state with the command last started, read together: the state is
  // that command's (its code, its outcome or an acknowledgement of it)
  // unless the game wrote the state itself since.
  struct Progress {
    int32_t state = 0;
    int32_t error = 0;
    bool busy = false;
    StartedCommand started;
    // The last command started that is not a read of another player's
    // record: started itself unless such reads were started since.  Once
    // it has ended, what the game saw of it last: its outcome, the card
    // poll's acknowledgement of it, or what the game wrote over it.
    StartedCommand foreground;
    bool foreground_ended = false;
    int32_t foreground_state = 0;
    int32_t foreground_error = 0;
  };
  Progress GetProgress() const;

  // The card poll's writes.  Each acts only while the command with this
  // serial is still the one last started, so a command the game starts
  // meanwhile never has its state or its arguments replaced by the poll:
  // an outcome is never erased or overwritten by a later background write.
  //
  // A command overtaken only by reads of another player's record counts as
  // still the last one once those reads have ended: the read of the
  // player's data a login chains, and the acknowledgement the game waits
  // for, follow them instead of being lost.
  //
  // Starts the read of the player's data (command 2) after the command with
  // after_serial, once that has ended and while nothing runs: the serial of
  // the read started, 0 when nothing was started (and nothing written).
  uint64_t ChainRequestUser(uint64_t after_serial, const char* card_id, VETRA_USER_DATA* out);
  // Replaces the success (6) shown after the command with this serial by
  // the acknowledgement ack (11 to 14); true when it did.
  bool Acknowledge(uint64_t serial, int32_t ack);

  bool IsBusy() const;
  // true once the destructor has begun: every start is refused from then on.
  bool IsStopping() const;
  // Blocks until no worker runs.
  void WaitUntilIdle();
  // The arguments as the starters last recorded them.
  Arguments RecordedArguments() const;

  // Test seam: called on each worker after it has taken over its command and
  // before it runs it, with what it took over.  MAY block (the controller
  // stays busy meanwhile); MUST NOT destroy this controller.  An empty
  // function removes it.
  using WorkerHook = std::function<void(const Arguments& taken_over)>;
  void SetWorkerHookForTesting(WorkerHook hook);

 private:
  // What a command leaves behind: a state and, with state 7, an error;
  // either left out keeps what the game sees now.
  struct Outcome {
    std::optional<int32_t> state;
    std::optional<int32_t> error;
  };

  // Steps 1 to 6 of a command start; record() runs under the lock.  The
  // serial of the command launched; 0 when none was (busy, held, or the
  // controller stops).
  template <typename Record>
  uint64_t Start(int32_t state_code, Command command, bool below_normal, Record record);
  // Start with mutex_ held.
  template <typename Record>
  uint64_t StartLocked(int32_t state_code, Command command, bool below_normal, Record record);
  // Step 4 and the worker's start, mutex_ held: the recorded arguments
  // become the running command.
  void LaunchLocked(int32_t state_code, Command command, bool below_normal);
  void WorkerMain();
  // A flow's outcome, shown while the flow goes on (the controller stays
  // busy).
  void PublishEarly(int32_t state);
  Outcome Run(const Arguments& args);
  Outcome MoveCard(const Arguments& args);
  // The flows (player_flows.cpp, rankings.cpp).
  Outcome Login(const Arguments& args);
  Outcome ReadUser(const Arguments& args);
  Outcome ReadMemberMission(const Arguments& args);
  Outcome ReadMemberBattle(const Arguments& args);
  Outcome Regist(const Arguments& args);
  Outcome Update(const Arguments& args);
  Outcome Ranking(const Arguments& args);
  // Battle matching (battle_matching.cpp).
  Outcome MatchBattle(const Arguments& args);
  Outcome MatchOffline();
  Outcome MatchOnline();
  Outcome MatchLan();
  void FillDummy();
  Outcome MatchingFailed();
  bool EnterQueue(bool versus);
  bool SendEntry();
  int PollMatching();
  void DropEntry(bool release);
  int EnterAndWaitForMatching(bool versus, bool* stopped);
  // The formed matching, read; null after a failure (the entry released).
  std::unique_ptr<CLobbyMatching> ReadMatching(int matching_id, bool versus);
  // Waits ms on the clock; false when the library unloads meanwhile.
  bool PauseMs(int ms);
  int64_t NowSeconds();
  // Steps of the flows above; false when a request failed.
  bool LoadRecords(int character_id, int job_id, int skin_id);
  bool LoadStory();
  void UnlockMissions();
  bool PutVersusBattle();
  bool PutSingleBattle();
  void Publish(const Outcome& outcome);
  // The foreground command (Progress) has ended and shows state and error;
  // mutex_ held.
  void EndForegroundLocked(int32_t state, int32_t error);
  // The game or the poll wrote state over what the foreground command
  // showed; mutex_ held.
  void ForegroundShowsLocked(int32_t state);

  CMissionLan& lan_;
  // What the flows read and write of the game state; written without a
  // lock, as the game module's object expects.
  VetraGameFields game_;

  // Guards the recorded arguments, the busy mark, the held command and the
  // worker objects.
  mutable std::mutex mutex_;
  plat::ExitSafeCondition idle_;
  Arguments recorded_;
  StartedCommand started_;
  // The last command started that is not a read of another player's
  // record, and what it showed once it ended (Progress).
  StartedCommand foreground_;
  bool foreground_ended_ = false;
  int32_t foreground_state_ = 0;
  int32_t foreground_error_ = 0;
  bool busy_ = false;
  bool published_early_ = false;  // the running flow has shown its outcome
  // A command started after the running flow published early.
  struct HeldCommand {
    bool held = false;
    int32_t state_code = 0;
    Command command = kCmdLogin;
    bool below_normal = false;
  } held_command_;
  bool stopping_ = false;  // the destructor runs: nothing more is started
  std::thread worker_;
  // A worker that started its successor (the held command) on its way out;
  // joined by the next start or the destructor.
  std::thread retired_worker_;
  WorkerHook worker_hook_;

  std::atomic<bool> matching_error_{false};
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> error_{0};
  std::atomic<int32_t> end_state_{0};
  std::atomic<int32_t> card_limit_{0};
  std::atomic<int32_t> no_card_use_{0};  // 1: the next update spares the card's use

  // The lobby entry kept from a battle matching until it is released; the
  // worker and Vetra_ReleaseEntry (the game's thread) reach it under
  // entry_mutex_.
  std::mutex entry_mutex_;
  std::unique_ptr<CLobbyEntry> held_entry_;
  plat::Clock* clock_;
  // Wakes the battle matching's waits when the library unloads.
  plat::ExitSafeCondition stop_wake_;
  bool net_started_ = false;  // this object's start of the socket layer
};

// The library's service controller.
extern VETRA_API CVetra g_Vetra;

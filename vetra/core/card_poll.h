// CCardPoll: the card poll thread.
//
// Every 16 ms it combines the card reader's state with the service state
// into one card flow status for the game (ZEFNET_GetState), chains a
// finished login into the reading of the player's data, copies finished
// reads into the game state and acknowledges finished commands with the
// states 11 to 14.
//
// The card flow statuses are named in vetra.h (VETRA_CARD_FLOW_*): without
// a ready card they follow the reader's state, a card of a foreign kind is a
// card error, and with a ready card they follow the service state (the
// command running, its acknowledgement, or its error).
//
// An outcome is never erased.  The poll writes the service state only to
// acknowledge a success (11 to 14), and only while that success is still
// the one shown; every command the game started ends with the 6 or 7 its
// worker published, or the acknowledgement of it.
//
// A card's commands are the login and the read of the player's data (by
// their command codes: end state 2 also ends every ranking, the battle
// matching and the read of another player's record, which the reader has
// nothing to do with).  They belong to the card that was ready in the
// reader when they started.  A card has left once the poll has seen the
// reader without a ready card, or with another card's id, since then.  When
// a card's command ends after its card has left, the poll withholds what it
// would chain or copy: a login whose card left is never chained into a read
// (the next card starts from the beginning and never gets another player's
// data), a read whose card left is never copied into the game state, and
// the next card's status does not show their outcome.  The service state
// keeps that outcome all the same.  Reads are always started for the
// login's own card, whatever the game state holds by then, and only the
// read the poll started itself is copied into the game state.
//
// The reads of another player's record (CVetra::IsMemberRead) are not the
// card's: the mission LAN starts them on its own threads, also between the
// end of a card's command and the poll's next cycle.  A command they
// overtake that way is still the one the poll acts on once they have
// ended: the login is chained (while its card has not left), the read is
// copied and acknowledged, so no step the game waits for is lost.
//
// A card of a foreign kind shows a card error while it stays in, and
// nothing else changes: a login the game starts for an id of its own still
// chains its read.
//
// The thread starts with the library and is stopped and joined when the
// library unloads; the unload then waits for a read it started, which
// delivers into this object.
//
// Time: the thread waits out its period on a plat::Clock and nowhere else.
// On a clock that steps (plat::ManualClock) it takes part in the steps: a
// step of kPeriodMs is exactly one cycle, and between two steps the thread
// waits on the clock, so what the game writes meanwhile (its test card, its
// player) the next cycle reads, without a race.  The command workers the
// poll starts do not take part: they block in HTTP, not on the clock, and
// run across steps unless the one who steps waits for them
// (CVetra::WaitUntilIdle) or holds them.
#pragma once

#include <vetra.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/module.h"
#include "vetra/core/vetra.h"

class CCardPoll {
 public:
  static constexpr int kPeriodMs = 16;

  // Starts the thread on clock: its first cycle runs at once, each next one
  // kPeriodMs of the clock's time after the one before.  The poll follows
  // vetra's commands, runs lan's Update every cycle and copies the player's
  // data it read into game; all three outlive it.
  CCardPoll(CVetra& vetra, CMissionLan& lan, const CardPollFields& game, plat::Clock& clock = plat::system_clock());
  // Stops and joins it.
  ~CCardPoll();
  CCardPoll(const CCardPoll&) = delete;
  CCardPoll& operator=(const CCardPoll&) = delete;

  int32_t GetStatus() const { return status_.load(); }
  // The next cycle writes it again.
  void ClearStatus() { status_.store(VETRA_CARD_FLOW_NONE); }

  // Moves the thread onto clock: the running thread is stopped and joined,
  // and a new one started on clock (enrolled in its steps when it steps)
  // whose first cycle runs at once; on a ManualClock, advance(0) returns
  // once that cycle is done.  What the poll has seen so far is kept.  Not
  // from the poll thread.  The clock must outlive the thread (move it back
  // before the clock goes).
  void SetClock(plat::Clock& clock);

  // Ends the thread (also done by the destructor).
  void Stop();

 private:
  void Main(plat::Clock* clock, plat::ClockThread on_clock);
  // Stop and Start, life_mutex_ held.
  void StopLocked();
  void StartLocked(plat::Clock& clock);
  void Cycle();
  // Commands up to serial were started for a card that has left since.
  void NoteCardLeft(uint64_t serial);
  // Starts the read of the player's data for the card the login was for.
  void ChainRead(const CVetra::StartedCommand& login);
  // Copies the delivered record into the game state, once per read.
  void Deliver();

  CVetra& vetra_;
  CMissionLan& lan_;
  // Written by the poll thread alone, without a lock (as the game module's
  // object expects): the player's data of the read it chained.
  const CardPollFields game_;

  std::atomic<int32_t> status_{VETRA_CARD_FLOW_NONE};

  // Held while the thread is stopped or started.
  std::mutex life_mutex_;
  // Guards stop_; the thread waits out its period on wake_.
  std::mutex mutex_;
  plat::ExitSafeCondition wake_;
  bool stop_ = false;
  std::thread thread_;

  // Owned by the poll thread alone (and by whoever holds life_mutex_ while
  // no thread runs).
  char seen_card_id_[32] = {};
  // The id of the card ready at the last cycle; empty when none was.
  char ready_card_id_[32] = {};
  // The serial of the last command started before the card last left (see
  // above): commands up to it were started for a card that has left.
  uint64_t left_after_serial_ = 0;
  // The serial of the last login chained into a read (or whose read was
  // withheld), so that each login is acted on once.
  uint64_t chained_login_serial_ = 0;
  // The serial of the read the poll started last (0: none), and of the last
  // read copied into the game state.
  uint64_t read_serial_ = 0;
  uint64_t delivered_serial_ = 0;
  // Written by the command worker that reads the player's data, read here
  // only after that worker has published its end.
  VETRA_USER_DATA poll_user_{};
};

extern CCardPoll g_CardPoll;

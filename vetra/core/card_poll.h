// CCardPoll: the card poll thread.
//
// Every 16 ms it combines the card reader's state with the service state
// into one card flow status for the game (ZEFNET_GetState), chains a
// finished login into the reading of the player's data, copies finished
// reads into the game state and acknowledges finished commands with the
// states 11 to 14.
//
// Card flow status by reader state: 1 no card, 2 drawing in, 3 ejecting,
// 4 reading, -5 card error or a card of a foreign kind; with a card ready,
// by service state: 5 login, 6 reading, 7 registering, 8 updating, 9 card
// move, 10..13 the acknowledgements 11..14, and the errors -1, -2, -3, -4,
// -7 (communication), -8 (card status 4); 0 otherwise.
//
// A login belongs to the card it was started for.  Its outcome is acted on
// (the read chained, an error shown) only while that card is still the one
// in the reader and has not left it since the login started; the outcome
// of a login or a read whose card has left is ended as a logout ends it
// (state 0), so the next card starts from the beginning and never gets
// another player's data.  Reads are always started for the login's own
// card, whatever the game state holds by then.
//
// The thread starts with the library and is stopped and joined when the
// library unloads; the unload then waits for a read it started, which
// delivers into this object.
#pragma once

#include <vetra.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/module.h"
#include "vetra/core/vetra.h"

namespace plat {
class Clock;
}

class CCardPoll {
 public:
  static constexpr int kPeriodMs = 16;

  // Starts the thread.
  CCardPoll();
  // Stops and joins it.
  ~CCardPoll();
  CCardPoll(const CCardPoll&) = delete;
  CCardPoll& operator=(const CCardPoll&) = delete;

  int32_t GetStatus() const { return status_.load(); }
  // The next cycle writes it again.
  void ClearStatus() { status_.store(0); }

  // Test seam: the clock the 16 ms period is measured on (null: real
  // time).  Returns once the thread no longer uses the previous clock.
  void SetClockForTesting(plat::Clock* clock);
  // Test seam: holds the thread between two cycles (returns once it is
  // held) and lets it go on.  A test writes the game state's test card
  // while the thread is held, as the game does before the library runs.
  void PauseForTesting();
  void ResumeForTesting();
  // Cycles completed so far.
  uint64_t CyclesForTesting() const { return cycles_.load(); }
  // Test seam: called on the poll thread with each status that differs
  // from the one before (so a status shown for one cycle is not missed).
  // MUST NOT block for long or call back into this object.
  using StatusObserver = std::function<void(int32_t status)>;
  void SetStatusObserverForTesting(StatusObserver observer);

  // Ends the thread (also done by the destructor).
  void Stop();

 private:
  void Main();
  void Cycle();
  // Starts the read of the player's data for the card a login was for.
  void StartRead(const char* card_id);
  // Copies the delivered record into the game state, once per read.
  void Deliver();
  // The outcome of the login or read last started (*started), with
  // card_id in the reader: true when it belongs to that card (the card was
  // in when the command started, has not left since, and is the one it was
  // started for); otherwise the outcome is ended and false returned.
  bool OutcomeBelongsToCard(const char* card_id, CVetra::StartedCommand* started);

  std::atomic<int32_t> status_{0};
  std::atomic<uint64_t> cycles_{0};

  // Guards the flags below and clock_.
  std::mutex mutex_;
  plat::ExitSafeCondition wake_;
  bool stop_ = false;
  bool paused_ = false;
  bool parked_ = false;      // the thread is held by paused_
  bool clock_swap_ = false;  // a new clock: the running wait ends
  bool clock_in_use_ = false;
  plat::Clock* clock_ = nullptr;
  std::thread thread_;

  std::mutex observer_mutex_;
  StatusObserver observer_;

  // Owned by the poll thread alone.
  int32_t last_status_ = 0;
  char seen_card_id_[32] = {};
  // The serial of the last command started before the reader was last seen
  // without a ready card: commands up to it were started for a card that
  // has left since.
  uint64_t left_after_serial_ = 0;
  bool delivered_ = false;
  // Written by the command worker that reads the player's data, read here
  // only after that worker has published its end.
  VETRA_USER_DATA poll_user_{};
};

extern CCardPoll g_CardPoll;

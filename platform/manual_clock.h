// ManualClock: time that moves only when a test steps it.
//
// now_ms() starts at 0 and moves only by advance(ms).  Every wait on the
// clock (sleep_ms, wait_ms, wait) ends when its predicate holds, as on any
// clock, or, for a timed one, when advance() has moved the time to its
// deadline.
//
// advance(ms) moves the time in steps, to each deadline that falls inside
// the ms in turn: a step wakes the waits whose deadline it reaches (waits
// with the same deadline together) and then waits until the threads that
// take part are quiescent, each waiting on this clock again with its time
// not up and its predicate false.  So a test steps the code under it
// exactly: one advance of a polling period is one polling cycle, with all
// the work that cycle caused done when advance returns.  advance(0) moves
// no time; it only waits for quiescence.
//
// Who takes part: the threads enrolled with enrol() (see ClockThread in
// clock.h), from the moment they are enrolled until their part is
// destroyed.  Other threads may wait on the clock too; a step wakes them at
// their deadlines but does not wait for them.
//
// The contract that keeps advance from hanging:
//  - every blocking wait of a thread that takes part goes through this
//    clock; otherwise it blocks only for moments (a mutex held briefly, a
//    few milliseconds of real time);
//  - the mutex of a wait_ms or wait is held only for moments, by anyone:
//    advance locks it to look at the waiter's predicate and to wake it;
//  - advance is called by no thread that takes part, and with no lock held
//    that such a thread may need.
// A thread that breaks it (blocked somewhere else for good, say) makes
// advance give up after its patience, real time that nothing in the
// contract comes near, and return false: a failed test, never a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace plat {

class ManualClock : public Clock {
 public:
  ManualClock() = default;
  // Every thread that takes part must have ended its part, and no wait may
  // be under way.
  ~ManualClock() override = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t now_ms() override;
  void sleep_ms(int ms) override;
  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
               const std::function<bool()>& stop) override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& stop) override;
  ClockThread enrol() override;

  // Moves the time ms forward (ms < 0 counts as 0), step by step as above.
  // true once the time has moved and the threads that take part are
  // quiescent; false when they did not come back to the clock within the
  // patience (the time may then have moved part of the way), or when a
  // thread that takes part calls it.
  bool advance(int ms);

  // Ends the stepping for good, for taking down what ran on the clock, whose
  // shutdown may wait for time nobody will step (a read's time-out): every
  // timed wait under way ends now, timed out, and every later one at once,
  // as on a ScaledClock of scale 0.  Waits without a time limit still wait
  // for their predicate.  The time jumps to the end of every timed wait
  // (never back), so a loop that waits until a point in time also ends.
  void release();

  // Real time advance waits for the threads to come back before it gives up.
  void set_patience(std::chrono::milliseconds patience);

  // Threads that take part (enrolled, part not yet ended); for tests.
  int threads_taking_part();

 private:
  struct Waiter;
  class Part;
  // A thread that takes part: counted from its enrolment, known by its id
  // once it has attached.
  struct Member {
    bool attached = false;
    std::thread::id thread;
  };

  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  bool park(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
            const std::function<bool()>& stop);
  void leave(Waiter& w, std::unique_lock<std::mutex>& caller_lock);
  bool wait_for_quiescence();
  // Wakes the waiters (pinned, marked expired) in `due` (none of the
  // clock's lock held).
  void wake(const std::vector<Waiter*>& due);
  void unpin(const std::vector<Waiter*>& pinned);
  void changed_locked();

  std::mutex mutex_;
  // Signalled on every change advance waits for: a waiter came, parked or
  // left, a member came or went, a pin was dropped, a sleeper's time came.
  std::condition_variable changed_;
  int64_t now_ = 0;
  uint64_t changes_ = 0;
  bool released_ = false;
  std::chrono::milliseconds patience_{std::chrono::minutes(2)};
  std::vector<Waiter*> waiters_;
  std::list<Member> members_;
};

}  // namespace plat

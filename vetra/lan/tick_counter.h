// The mission LAN clock: a tick every 100 ms, counted from library load.
//
// CTickTimer calls OnTimer every period.  On the cabinet the beat comes from
// the platform's periodic timer (the multimedia timer on Windows, which
// raises the system timer resolution while it runs).  Given a clock instead,
// a thread of the timer's own waits each period on that clock and takes part
// in its steps: on a plat::ManualClock, advance(100) is exactly one tick,
// with the tick's work done when advance returns.
//
// CTickCounter counts the ticks.  Every time field of the member records
// (last heard, mode entry, wait ticks) is in this count, and "now" in the
// LAN rules means it.
//
// Threads: the count is written by the timer's thread and read by any
// thread (an atomic).  Start and Stop belong to the thread that owns the
// object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/timer.h"

class CTickTimer {
 public:
  // clock: null for the platform's periodic timer, else the clock whose
  // time the ticks follow (a test's ManualClock).
  explicit CTickTimer(plat::Clock* clock = nullptr);
  // Stops the timer.  A derived class whose OnTimer uses its own members
  // MUST call Stop() in its own destructor: by the time this one runs, the
  // derived part is gone.
  virtual ~CTickTimer();
  CTickTimer(const CTickTimer&) = delete;
  CTickTimer& operator=(const CTickTimer&) = delete;

  // Starts calling OnTimer every period_ms, the first time one period from
  // now.  false, and the timer stays inactive, when it already runs, the
  // period is 0 or longer than the timer service offers, or the OS refuses.
  bool Start(unsigned period_ms);
  // Stops the timer; when it returns, no OnTimer runs or will run.  Does
  // nothing when the timer is not active.
  void Stop();
  bool IsActive() const { return active_; }

 protected:
  // Called every period on the timer's thread.  MUST return quickly and
  // MUST NOT call Start or Stop; MAY touch state that is itself thread-safe.
  virtual void OnTimer() {}

 private:
  void ClockMain(plat::ClockThread part, unsigned period_ms);

  plat::Clock* clock_;
  plat::PeriodicTimer timer_;  // the beat without a clock
  // The beat on a clock: its thread, and the stop request it waits for.
  std::thread thread_;
  std::mutex mutex_;
  plat::ExitSafeCondition wake_;
  bool stopping_ = false;  // guarded by mutex_
  bool active_ = false;
};

class CTickCounter : public CTickTimer {
 public:
  static constexpr unsigned kTickMs = 100;

  explicit CTickCounter(plat::Clock* clock = nullptr) : CTickTimer(clock) {}
  ~CTickCounter() override { Stop(); }

  // Ticks since the start (0 before the first); wraps at 2^32.
  uint32_t Now() const { return ticks_.load(std::memory_order_relaxed); }
  // Moves the count by hand: for a counter that was never started, whose
  // owner steps the time itself with no thread (a fuzz harness).
  void Advance(uint32_t ticks) { ticks_.fetch_add(ticks, std::memory_order_relaxed); }

 protected:
  void OnTimer() override { ticks_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> ticks_{0};
};

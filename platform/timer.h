// Periodic timer: a callback every period on a thread that the timer service
// owns.
//
// On Windows this is the multimedia timer: the system timer resolution is
// raised to the finest the timer service offers for as long as the timer
// runs, and the callback comes on the service's own thread.  Elsewhere a
// thread of the timer's own keeps the beat on a steady clock (a late tick
// does not shift the ticks after it).
//
// Contract of the callback: it MUST return quickly and MUST NOT call stop()
// or destroy the timer; it MAY read and write state that other threads use
// as long as that state is itself thread-safe (an atomic counter is the
// usual case).  The timer object itself belongs to one thread: start, stop
// and active are not to be called concurrently.
#pragma once

#include <functional>
#include <memory>

namespace plat {

class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();  // stops the timer
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts calling on_tick every period_ms milliseconds, the first time one
  // period from now.  false, and nothing runs, when the timer already runs,
  // the period is 0 or beyond what the timer service offers, or the OS
  // refuses.
  bool start(unsigned period_ms, std::function<void()> on_tick);
  // Stops the timer; when it returns, no callback runs or will run.  Does
  // nothing when the timer does not run.
  void stop();
  bool active() const;

  // The longest period the timer takes, on every OS: what every multimedia
  // timer service offers (Windows itself goes to 1,000,000 ms, Wine's stops
  // at 65,535 ms).
  static constexpr unsigned kMaxPeriodMs = 65535;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat

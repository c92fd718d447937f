// Time facility.
//
// Library code never sleeps on the OS directly: it asks a Clock, so tests can
// run the flows that wait seconds (a 1 s bus reset, a 180 s watchdog) in
// virtual time.  Three clocks:
//  - system_clock(): real time, for the cabinet;
//  - ScaledClock: real time stretched (scale 0: every wait only yields);
//  - ManualClock (platform/manual_clock.h): time that moves only when a test
//    steps it, and a step returns once the threads it woke wait again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

// The wall clock in the machine's time zone, field by field as Windows'
// SYSTEMTIME has it (day_of_week 0 is Sunday).
struct LocalTime {
  int year, month, day, hour, minute, second;
  int day_of_week = 0;
  int millisecond = 0;
};
LocalTime local_time();

// A thread's part in the steps of a clock that steps (ManualClock): such a
// clock's advance() returns only once every thread that takes part waits on
// it again.  The thread that starts a thread asks the clock for its part
// (Clock::enrol) before the start, so no step can slip in between, and moves
// it onto the new thread, which calls attach() first.  The part ends when the
// object is destroyed (at the latest when the thread ends).  A clock that
// does not step hands out an empty part.
class ClockThread {
 public:
  // The clock's side of the part.
  class Part {
   public:
    virtual ~Part() = default;  // the thread takes part no more
    virtual void attach() = 0;  // called on the thread that takes part
  };

  ClockThread() = default;
  explicit ClockThread(std::unique_ptr<Part> part) : part_(std::move(part)) {}
  void attach() {
    if (part_) part_->attach();
  }

 private:
  std::unique_ptr<Part> part_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of this clock's time since a start of its own; never goes back.
  virtual int64_t now_ms() = 0;
  // Sleeps ms milliseconds of this clock's time (ms <= 0: only yields).
  virtual void sleep_ms(int ms) = 0;
  // Waits on cv (lock held by the caller) for at most ms of this clock's time
  // or until stop() holds; returns stop().  ms <= 0 only checks stop().
  // stop MUST be cheap and without side effects: a stepping clock also calls
  // it, with the lock held, from the thread that steps it.
  virtual bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
                       const std::function<bool()>& stop) = 0;
  // Waits on cv (lock held) until stop() holds, however long that takes.
  // Threads that take part in a stepping clock's steps wait this way instead
  // of on the cv directly, so the clock knows they are waiting.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    const std::function<bool()>& stop) {
    cv.wait(lock, stop);
  }
  // The part of a thread about to be started in this clock's steps (see
  // ClockThread); empty for a clock that does not step.
  virtual ClockThread enrol() { return ClockThread(); }
};

// Real time.
Clock& system_clock();

class ScaledClock : public Clock {
 public:
  // real_ms_per_ms: real milliseconds one millisecond of this clock lasts.
  explicit ScaledClock(double real_ms_per_ms) : scale_(real_ms_per_ms), start_(std::chrono::steady_clock::now()) {}
  // Real time since the clock was made, divided by the scale.  With a scale
  // of 0 (or below) every wait ends at once and the time stands still.
  int64_t now_ms() override;
  void sleep_ms(int ms) override;
  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
               const std::function<bool()>& stop) override;

 private:
  std::chrono::microseconds real(int ms) const;
  double scale_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace plat

// Time facility.
//
// Library code never sleeps on the OS directly: it asks a Clock, so tests can
// run the flows that wait seconds (a 1 s bus reset, a 180 s watchdog) in a
// fraction of the time.  ScaledClock stretches every millisecond; with a scale
// of 0 every sleep only yields.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace plat {

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime local_time();

class Clock {
 public:
  virtual ~Clock() = default;
  // Sleeps ms milliseconds of this clock's time.
  virtual void sleep_ms(int ms) = 0;
  // Waits on cv (lock held by the caller) for at most ms of this clock's time
  // or until stop() holds; returns stop().
  virtual bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       int ms, const std::function<bool()>& stop) = 0;
};

// Real time.
Clock& system_clock();

class ScaledClock : public Clock {
 public:
  explicit ScaledClock(double real_ms_per_ms) : scale_(real_ms_per_ms) {}
  void sleep_ms(int ms) override;
  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
               const std::function<bool()>& stop) override;

 private:
  std::chrono::microseconds real(int ms) const;
  double scale_;
};

}  // namespace plat

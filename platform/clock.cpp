// Clocks: real time for the cabinet, scaled time for tests and the simulator.
// The manual clock, time that tests step, is in manual_clock.cpp.
#include "platform/clock.h"

#include <cmath>
#include <thread>

namespace plat {

namespace {

class SystemClock : public Clock {
 public:
  int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void sleep_ms(int ms) override {
    if (ms <= 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
               const std::function<bool()>& stop) override {
    if (ms <= 0) return stop();
    return cv.wait_for(lock, std::chrono::milliseconds(ms), stop);
  }
};

// With a scale of 0 a wait still hands the lock over briefly, so a thread
// that is about to make the predicate true gets its chance.
constexpr std::chrono::microseconds kInstantWait{50};

// The longest real wait one call makes (a day); keeps the conversion far
// from overflow whatever scale a test passes.
constexpr double kMaxRealUs = 86400.0 * 1e6;

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::chrono::microseconds ScaledClock::real(int ms) const {
  if (ms <= 0 || !(scale_ > 0.0)) return std::chrono::microseconds(0);  // also NaN
  double us = static_cast<double>(ms) * scale_ * 1000.0;
  if (!(us < kMaxRealUs)) us = kMaxRealUs;
  return std::chrono::microseconds(static_cast<long long>(std::llround(us)));
}

int64_t ScaledClock::now_ms() {
  if (!(scale_ > 0.0)) return 0;  // also NaN
  const auto real = std::chrono::steady_clock::now() - start_;
  const auto real_us = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(real).count());
  const double ms = real_us / (scale_ * 1000.0);
  // A scale so small that the time leaves int64's range: held at its end.
  constexpr double kLatestMs = 9.0e18;
  return ms < kLatestMs ? static_cast<int64_t>(ms) : static_cast<int64_t>(kLatestMs);
}

void ScaledClock::sleep_ms(int ms) {
  const auto us = real(ms);
  if (us.count() == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(us);
}

bool ScaledClock::wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
                          const std::function<bool()>& stop) {
  if (stop()) return true;
  const auto us = real(ms);
  if (us.count() == 0) return cv.wait_for(lock, kInstantWait, stop);
  return cv.wait_for(lock, us, stop);
}

}  // namespace plat

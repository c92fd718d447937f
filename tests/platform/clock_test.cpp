// Clocks.  A ScaledClock at scale 0 lets tests run flows that wait minutes;
// it must never block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace {

TEST(ScaledClock, ZeroScaleWaitsReturnWithThePredicate) {
  plat::ScaledClock clock(0.0);
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  // A three-minute watchdog wait comes back at once, timed out.
  EXPECT_FALSE(clock.wait_ms(lock, cv, 180000, [] { return false; }));
  EXPECT_TRUE(clock.wait_ms(lock, cv, 180000, [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
  clock.sleep_ms(180000);
  clock.sleep_ms(-5);
}

// A wait ends as soon as another thread makes the predicate true and
// notifies, whatever the clock.  The timeouts are an hour of clock time, so
// only the notification can end these waits.
TEST(Clock, WaitEndsWhenPredicateBecomesTrue) {
  plat::ScaledClock fast(0.5);
  plat::Clock* clocks[] = {&plat::system_clock(), &fast};
  for (plat::Clock* clock : clocks) {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::thread setter([&] {
      std::lock_guard<std::mutex> lock(mu);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(clock->wait_ms(lock, cv, 3600 * 1000, [&] { return ready; }));
    lock.unlock();
    setter.join();
  }
}

TEST(Clock, ZeroOrNegativeWaitOnlyChecksThePredicate) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  for (int ms : {0, -1}) {
    EXPECT_FALSE(plat::system_clock().wait_ms(lock, cv, ms, [] { return false; }));
    EXPECT_TRUE(plat::system_clock().wait_ms(lock, cv, ms, [] { return true; }));
  }
}

TEST(LocalTime, FieldsAreCalendarValues) {
  const plat::LocalTime t = plat::local_time();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 60);
}

}  // namespace

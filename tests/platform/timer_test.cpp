// Periodic timer: ticks while it runs, never after stop() or destruction,
// and refuses what the timer service cannot do.  Waits have generous
// limits only so that a broken timer fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/timer.h"

namespace {

using namespace std::chrono_literals;

bool wait_for_ticks(const std::atomic<int>& ticks, int at_least) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (ticks.load() < at_least) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PeriodicTimer, TicksWhileRunningAndNeverAfterStop) {
  plat::PeriodicTimer timer;
  std::atomic<int> ticks{0};
  EXPECT_FALSE(timer.active());
  ASSERT_TRUE(timer.start(5, [&] { ticks.fetch_add(1); }));
  EXPECT_TRUE(timer.active());
  ASSERT_TRUE(wait_for_ticks(ticks, 3));
  timer.stop();
  EXPECT_FALSE(timer.active());
  const int at_stop = ticks.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), at_stop);
  timer.stop();  // a second stop does nothing

  // Started again, it ticks again.
  ASSERT_TRUE(timer.start(5, [&] { ticks.fetch_add(1); }));
  EXPECT_TRUE(wait_for_ticks(ticks, at_stop + 2));
}

TEST(PeriodicTimer, DestructionStopsIt) {
  auto ticks = std::make_shared<std::atomic<int>>(0);
  {
    plat::PeriodicTimer timer;
    ASSERT_TRUE(timer.start(2, [ticks] { ticks->fetch_add(1); }));
    ASSERT_TRUE(wait_for_ticks(*ticks, 2));
  }
  const int at_end = ticks->load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks->load(), at_end);
}

TEST(PeriodicTimer, RefusedStartsLeaveNothingRunning) {
  std::atomic<int> ticks{0};
  auto count = [&] { ticks.fetch_add(1); };
  const struct {
    const char* what;
    unsigned period_ms;
  } refused[] = {
      {"no period", 0},
      {"beyond the longest period", plat::PeriodicTimer::kMaxPeriodMs + 1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    plat::PeriodicTimer timer;
    EXPECT_FALSE(timer.start(c.period_ms, count));
    EXPECT_FALSE(timer.active());
  }
  plat::PeriodicTimer timer;
  EXPECT_FALSE(timer.start(5, nullptr));
  EXPECT_FALSE(timer.active());

  // A running timer is not started a second time; the first goes on.
  ASSERT_TRUE(timer.start(plat::PeriodicTimer::kMaxPeriodMs, count));
  EXPECT_FALSE(timer.start(5, count));
  EXPECT_TRUE(timer.active());
  timer.stop();
  EXPECT_EQ(ticks.load(), 0);  // its first period never came
}

}  // namespace

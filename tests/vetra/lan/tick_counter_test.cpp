// The mission LAN clock: one tick per period on a stepped clock, none after
// Stop, refused starts; and on the platform's periodic timer, real ticks
// (generous limits only so that a broken timer fails instead of hanging).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/manual_clock.h"
#include "vetra/lan/tick_counter.h"

namespace {

TEST(TickCounter, CountsOneTickPerPeriodOfTheClock) {
  plat::ManualClock clock;
  CTickCounter counter(&clock);
  EXPECT_FALSE(counter.IsActive());
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(counter.Now(), 0u);  // not started: the clock stands still

  ASSERT_TRUE(counter.Start(CTickCounter::kTickMs));
  EXPECT_TRUE(counter.IsActive());
  struct Step {
    int ms;
    uint32_t now;
  };
  // From the start: a tick at 100, 200, ...; several in one step all count.
  const Step steps[] = {{99, 0}, {1, 1}, {100, 2}, {50, 2}, {1049, 12}, {1, 13}, {0, 13}};
  for (const Step& s : steps) {
    ASSERT_TRUE(clock.advance(s.ms));
    EXPECT_EQ(counter.Now(), s.now) << "after " << s.ms << " ms more";
  }

  counter.Stop();
  EXPECT_FALSE(counter.IsActive());
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(counter.Now(), 13u);
  counter.Stop();  // again: nothing

  // Started again, it counts on from where it stood.
  ASSERT_TRUE(counter.Start(CTickCounter::kTickMs));
  ASSERT_TRUE(clock.advance(300));
  EXPECT_EQ(counter.Now(), 16u);
}

TEST(TickCounter, RefusedStartsLeaveItInactive) {
  plat::ManualClock clock;
  const struct {
    const char* what;
    unsigned period_ms;
  } cases[] = {{"no period", 0}, {"beyond the timer service", plat::PeriodicTimer::kMaxPeriodMs + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CTickCounter stepped(&clock);
    EXPECT_FALSE(stepped.Start(c.period_ms));
    EXPECT_FALSE(stepped.IsActive());
    CTickCounter timed;
    EXPECT_FALSE(timed.Start(c.period_ms));
    EXPECT_FALSE(timed.IsActive());
  }
  ASSERT_TRUE(clock.advance(500));
  EXPECT_EQ(clock.threads_taking_part(), 0);

  // A second start while running is refused and changes nothing.
  CTickCounter counter(&clock);
  ASSERT_TRUE(counter.Start(CTickCounter::kTickMs));
  EXPECT_FALSE(counter.Start(10));
  ASSERT_TRUE(clock.advance(100));
  EXPECT_EQ(counter.Now(), 1u);
}

// The destructor stops the beat: the clock's thread is gone.
TEST(TickCounter, DestructionEndsItsPartInTheClock) {
  plat::ManualClock clock;
  {
    CTickCounter counter(&clock);
    ASSERT_TRUE(counter.Start(CTickCounter::kTickMs));
    ASSERT_TRUE(clock.advance(100));
    EXPECT_EQ(clock.threads_taking_part(), 1);
  }
  EXPECT_EQ(clock.threads_taking_part(), 0);
  EXPECT_TRUE(clock.advance(1000));
}

TEST(TickCounter, TicksOnThePlatformTimer) {
  CTickCounter counter;
  ASSERT_TRUE(counter.Start(5));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (counter.Now() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(counter.Now(), 3u);
  counter.Stop();
  const uint32_t at_stop = counter.Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(counter.Now(), at_stop);
}

}  // namespace

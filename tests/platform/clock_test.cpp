// Clocks.  A ScaledClock at scale 0 lets tests run flows that wait minutes;
// it must never block.  A ManualClock moves only when a test steps it, and a
// step returns once the threads that take part wait on it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/manual_clock.h"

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
  plat::ManualClock manual;
  plat::Clock* clocks[] = {&plat::system_clock(), &fast, &manual};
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
  plat::ManualClock manual;
  plat::Clock* clocks[] = {&plat::system_clock(), &manual};
  for (plat::Clock* clock : clocks) {
    for (int ms : {0, -1}) {
      EXPECT_FALSE(clock->wait_ms(lock, cv, ms, [] { return false; }));
      EXPECT_TRUE(clock->wait_ms(lock, cv, ms, [] { return true; }));
    }
    clock->sleep_ms(0);
  }
}

// Real clocks count real time; a scaled one counts it divided by its scale;
// at scale 0 its time stands still.  Only lower bounds: the machine may be
// slow, never fast.
TEST(Clock, NowCountsTheClocksOwnMilliseconds) {
  plat::Clock& real = plat::system_clock();
  const int64_t real_before = real.now_ms();
  real.sleep_ms(5);
  EXPECT_GE(real.now_ms() - real_before, 5);

  plat::ScaledClock half(0.5);  // a clock millisecond lasts half a real one
  const int64_t half_before = half.now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(half.now_ms() - half_before, 20);

  plat::ScaledClock instant(0.0);
  instant.sleep_ms(180000);
  EXPECT_EQ(instant.now_ms(), 0);
}

// ------------------------------------------------------------- ManualClock

// Starts f on a thread that takes part in the clock's steps: enrolled before
// it starts, its part ending when f returns.
std::thread start_taking_part(plat::ManualClock& clock, std::function<void()> f) {
  return std::thread([part = clock.enrol(), f = std::move(f)]() mutable {
    plat::ClockThread mine = std::move(part);
    mine.attach();
    f();
  });
}

TEST(ManualClock, TimeMovesOnlyByAdvanceAndNobodyWaitingDoesNotHoldItUp) {
  plat::ManualClock clock;
  EXPECT_EQ(clock.now_ms(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(clock.now_ms(), 0);
  EXPECT_TRUE(clock.advance(0));
  EXPECT_EQ(clock.now_ms(), 0);
  EXPECT_TRUE(clock.advance(180000));
  EXPECT_EQ(clock.now_ms(), 180000);
  EXPECT_TRUE(clock.advance(-5));
  EXPECT_EQ(clock.now_ms(), 180000);
  EXPECT_EQ(clock.threads_taking_part(), 0);
}

// Each waiter wakes at its own deadline, in deadline order, and does what
// it does then before the time moves on; a deadline beyond the step waits
// for the next one.
TEST(ManualClock, WaitersWakeInDeadlineOrderEachAtItsTime) {
  plat::ManualClock clock;
  struct Wake {
    int deadline;
    int64_t at;
  };
  std::mutex log_mutex;
  std::vector<Wake> log;
  const auto note = [&](int deadline) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log.push_back({deadline, clock.now_ms()});
  };
  struct Sleeper {
    int deadline;
    bool sleeps;  // sleep_ms; else wait_ms on a predicate that stays false
  };
  const Sleeper sleepers[] = {{30, true}, {10, false}, {20, true}, {10, true}, {50, false}, {40, false}};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> threads;
  for (const Sleeper& s : sleepers) {
    threads.push_back(start_taking_part(clock, [&, s] {
      if (s.sleeps) {
        clock.sleep_ms(s.deadline);
      } else {
        std::unique_lock<std::mutex> lock(mu);
        EXPECT_FALSE(clock.wait_ms(lock, cv, s.deadline, [] { return false; }));
      }
      note(s.deadline);
    }));
  }
  ASSERT_TRUE(clock.advance(40));
  EXPECT_EQ(clock.now_ms(), 40);
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].at, log[i].deadline) << i;
      if (i > 0) {
        EXPECT_GE(log[i].deadline, log[i - 1].deadline) << i;
      }
    }
  }
  EXPECT_EQ(clock.threads_taking_part(), 1);  // the one due at 50
  ASSERT_TRUE(clock.advance(10));
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(log_mutex);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log.back().deadline, 50);
  EXPECT_EQ(log.back().at, 50);
}

// A periodic thread hands work to a second one through a condition
// variable, as a polling thread releases a link worker: each step returns
// only once the work the step caused is done, on both threads.
TEST(ManualClock, AStepReturnsOnceTheWorkItCausedIsDone) {
  constexpr int kPeriodMs = 16;
  plat::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  int released = 0, handled = 0;
  bool done = false;
  std::thread periodic = start_taking_part(clock, [&] {
    std::unique_lock<std::mutex> lock(mu);
    while (!clock.wait_ms(lock, cv, kPeriodMs, [&] { return done; })) {
      ++released;
      cv.notify_all();
    }
  });
  std::thread worker = start_taking_part(clock, [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      clock.wait(lock, cv, [&] { return done || handled < released; });
      if (done) return;
      ++handled;
    }
  });
  for (int cycle = 1; cycle <= 200; ++cycle) {
    ASSERT_TRUE(clock.advance(kPeriodMs));
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(released, cycle);
    ASSERT_EQ(handled, cycle);
  }
  // Less than a period: nothing due, nothing done.
  ASSERT_TRUE(clock.advance(kPeriodMs - 1));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(released, 200);
    done = true;
  }
  cv.notify_all();
  periodic.join();
  worker.join();
  EXPECT_EQ(clock.threads_taking_part(), 0);
}

// Many threads with their own periods, woken over and over, while other
// threads that do not take part wait on the same clock and a meddler wakes
// everybody for no reason in real time.  A wake-up lost between a waiter's
// look at its deadline and its wait would leave a waiter behind: advance
// would give up, or a count would fall short.
TEST(ManualClock, NoWakeUpIsLostUnderManyThreads) {
  constexpr int kTakingPart = 12;
  constexpr int kBystanders = 4;
  constexpr int kTotalMs = 1200;
  plat::ManualClock clock;
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    int period_ms = 1;
    int wakes = 0;
  };
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<std::thread> threads;
  for (int i = 0; i < kTakingPart; ++i) {
    waiters.push_back(std::make_unique<Waiter>());
    Waiter& w = *waiters.back();
    w.period_ms = 1 + i % 7;
    threads.push_back(start_taking_part(clock, [&clock, &w] {
      std::unique_lock<std::mutex> lock(w.mu);
      for (int n = 0; n < kTotalMs / w.period_ms; ++n) {
        EXPECT_FALSE(clock.wait_ms(lock, w.cv, w.period_ms, [] { return false; }));
        ++w.wakes;
      }
    }));
  }
  std::atomic<bool> stop{false};
  std::mutex bystander_mu;
  std::condition_variable bystander_cv;
  for (int i = 0; i < kBystanders; ++i) {
    threads.emplace_back([&, i] {
      std::unique_lock<std::mutex> lock(bystander_mu);
      while (!clock.wait_ms(lock, bystander_cv, 1 + i, [&] { return stop.load(); })) {
      }
    });
  }
  std::thread meddler([&] {
    while (!stop.load()) {
      for (auto& w : waiters) w->cv.notify_all();
      bystander_cv.notify_all();
      std::this_thread::yield();
    }
  });

  std::mt19937 random(20240917);
  int advanced = 0;
  while (advanced < kTotalMs) {
    const int step = std::min(kTotalMs - advanced, static_cast<int>(random() % 5));
    ASSERT_TRUE(clock.advance(step)) << "at " << advanced;
    advanced += step;
    for (auto& w : waiters) {
      std::lock_guard<std::mutex> lock(w->mu);
      ASSERT_EQ(w->wakes, advanced / w->period_ms) << "period " << w->period_ms;
    }
  }
  {
    std::lock_guard<std::mutex> lock(bystander_mu);
    stop.store(true);
  }
  bystander_cv.notify_all();
  meddler.join();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clock.threads_taking_part(), 0);
}

// A waiter that stops before its time (its predicate came true) no longer
// holds the clock up, whether it was told or not; neither does a thread
// whose part has ended.
TEST(ManualClock, AWaiterThatStopsNoLongerCounts) {
  plat::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool told = false, untold = false;
  int64_t told_at = -1, untold_at = -1;
  std::thread told_waiter = start_taking_part(clock, [&] {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(clock.wait_ms(lock, cv, 3600 * 1000, [&] { return told; }));
    told_at = clock.now_ms();
  });
  std::thread untold_waiter = start_taking_part(clock, [&] {
    std::unique_lock<std::mutex> lock(mu);
    clock.wait(lock, cv, [&] { return untold; });
    untold_at = clock.now_ms();
    // It goes on taking part: its next wait is one the clock steps.
    lock.unlock();
    clock.sleep_ms(100);
  });
  ASSERT_TRUE(clock.advance(5));
  {
    std::lock_guard<std::mutex> lock(mu);
    told = true;
  }
  cv.notify_all();
  told_waiter.join();
  EXPECT_EQ(told_at, 5);
  {
    // Made true without a word: the next step finds it and wakes it before
    // it moves the time.
    std::lock_guard<std::mutex> lock(mu);
    untold = true;
  }
  ASSERT_TRUE(clock.advance(50));
  EXPECT_EQ(untold_at, 5);
  EXPECT_EQ(clock.threads_taking_part(), 1);
  ASSERT_TRUE(clock.advance(49));  // its sleep from 5 ends at 105
  EXPECT_EQ(clock.threads_taking_part(), 1);
  ASSERT_TRUE(clock.advance(1));
  untold_waiter.join();
  EXPECT_EQ(clock.threads_taking_part(), 0);
  EXPECT_TRUE(clock.advance(1000));
}

// A thread that takes part but blocks outside the clock (here on a mutex
// the test holds) breaks the contract: advance gives up, it does not hang.
TEST(ManualClock, AThreadBlockedOutsideTheClockMakesAdvanceGiveUp) {
  plat::ManualClock clock;
  clock.set_patience(std::chrono::milliseconds(50));
  std::mutex outside;
  std::unique_lock<std::mutex> held(outside);
  std::thread blocked = start_taking_part(clock, [&] {
    std::lock_guard<std::mutex> lock(outside);
    clock.sleep_ms(10);
  });
  EXPECT_FALSE(clock.advance(10));
  // Patient again: how soon the thread gets the lock and comes back is up
  // to the scheduler.
  clock.set_patience(std::chrono::minutes(2));
  held.unlock();
  EXPECT_TRUE(clock.advance(0));  // back at the clock
  EXPECT_TRUE(clock.advance(20));
  blocked.join();
}

TEST(ManualClock, AThreadThatTakesPartCannotAdvanceIt) {
  plat::ManualClock clock;
  bool advanced = true;
  std::thread t = start_taking_part(clock, [&] { advanced = clock.advance(1); });
  t.join();
  EXPECT_FALSE(advanced);
  EXPECT_EQ(clock.now_ms(), 0);
}

// Released, the clock lets every timed wait run out at once, for a
// shutdown nobody steps; waits without a time limit still need their
// predicate.
TEST(ManualClock, ReleaseEndsEveryTimedWait) {
  plat::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<int> timed_out{0};
  std::thread long_wait = start_taking_part(clock, [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!clock.wait_ms(lock, cv, 3600 * 1000, [&] { return stop; })) timed_out.fetch_add(1);
    // Later timed waits end at once.
    if (!clock.wait_ms(lock, cv, 3600 * 1000, [&] { return stop; })) timed_out.fetch_add(1);
    clock.wait(lock, cv, [&] { return stop; });
  });
  std::thread bystander([&] {
    clock.sleep_ms(3600 * 1000);
    clock.sleep_ms(3600 * 1000);
  });
  ASSERT_TRUE(clock.advance(10));
  clock.release();
  bystander.join();
  while (timed_out.load() < 2) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  long_wait.join();
  // The time jumped to the end of the waits (never back), so a loop that
  // waits for a point in time ends as well instead of spinning for ever.
  EXPECT_GE(clock.now_ms(), 10 + 2 * 3600 * 1000);
  const int64_t until = clock.now_ms() + 60 * 1000;
  int sleeps = 0;
  while (clock.now_ms() < until) {
    clock.sleep_ms(1000);
    ++sleeps;
  }
  EXPECT_EQ(sleeps, 60);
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

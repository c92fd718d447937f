// A cabinet on a simulated JVS bus, driven through the Vek_* exports.
//
// The library is one object per process, as on the cabinet: its ready flag,
// outputs and watchdog live as long as the process.  ctest runs every test in
// a process of its own; run the binary with --gtest_filter for one test.
//
// Time is the test's: the library and the bus run on a manual clock, and a
// test moves it polling cycle by polling cycle.  A step returns once the
// polling thread and the link worker wait on the clock again, so after
// cycles(n) exactly n polling cycles, each with its exchange, have run.
// Tests whose threads must block outside the library's clock (a callback
// that waits for the game's own thread) run on fast_clock() instead and
// wait in real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/manual_clock.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"

namespace vektest {

// The library's clock for the stepped tests: the same for the whole
// process, never destroyed, so no thread of the library can outlive it.
inline plat::ManualClock& manual_clock() {
  static plat::ManualClock& clock = *new plat::ManualClock;
  return clock;
}

// For the tests that run in real time: every library wait at 1/20 of real
// time, a 16 ms cycle lasts 0.8 ms, a 1 s bus reset 50 ms.
inline plat::ScaledClock& fast_clock() {
  static plat::ScaledClock clock(0.05);
  return clock;
}

// A change on a board reaches the game side two polling cycles later: the
// first cycle's exchange reads it, the second cycle's build copies it.
constexpr int kRoundTripCycles = 2;
// From Vek_Init to ready and one exchange more.  The polling cycles fall on
// multiples of 16 ms from Vek_Init; the bus reset settles for a second, so
// the first cycle after it (1008 ms) finds the link idle and the library
// ready, and the next one (1024 ms) makes the first exchange.  A test then
// stands right after a polling cycle, and so after each cycles(n).
constexpr int kReadyMs = (vek::JvsLink::kResetSettleMs / vek::kPollMs + 1) * vek::kPollMs;
constexpr int kStartMs = kReadyMs + vek::kPollMs;

// Collects the library's debug lines.
class DebugLines {
 public:
  DebugLines() {
    plat::set_debug_capture([this](const std::string& s) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += s;
    });
  }
  ~DebugLines() { plat::set_debug_capture(nullptr); }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  int count(const std::string& needle) const {
    const std::string t = text();
    int n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + needle.size())) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Waits (real time, generous for sanitizer builds) until pred holds.  Only
// for the tests that run in real time.
inline bool eventually(const std::function<bool()>& pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

class Cabinet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Vek_IsEnable()) << "each test needs a fresh process (ctest runs them so)"; }
  void TearDown() override {
    // Nobody steps the clock from here on: the shutdown must not wait for
    // time (a read's time-out in a silent exchange).
    manual_clock().release();
    Vek_Exit();
    bus_.reset();
  }

  // Builds the bus and registers it as the cabinet's port; the library and
  // the bus run on clock.
  jvssim::JvsBus& make_bus(int nodes = 1, plat::Clock& clock = manual_clock()) {
    stepped_ = &clock == &manual_clock();
    bus_ = std::make_unique<jvssim::JvsBus>(nodes, clock);
    bus_->register_as("COM2");
    vek::set_clock(clock);
    return *bus_;
  }

  // Bus, Vek_Init and the first idle cycle: ready.
  jvssim::JvsBus& start(int nodes = 1, plat::Clock& clock = manual_clock()) {
    auto& bus = make_bus(nodes, clock);
    EXPECT_TRUE(Vek_Init());
    if (stepped_) {
      advance(kStartMs);
      EXPECT_TRUE(Vek_IsEnable()) << "state " << Vek_GetState();
    } else {
      EXPECT_TRUE(eventually([] { return Vek_IsEnable(); })) << "state " << Vek_GetState();
    }
    return bus;
  }

  // Moves the library's time ms forward and returns once its threads have
  // done what that time brings.
  void advance(int ms) {
    ASSERT_TRUE(stepped_) << "the library runs in real time here";
    ASSERT_TRUE(manual_clock().advance(ms)) << "the library's threads did not come back to the clock";
  }

  // n polling cycles, each with its exchange with every board.  In real
  // time: waits for n more of each (on a slow sanitizer build the polling
  // thread may come round several times during one exchange).
  void cycles(int n) {
    if (stepped_) {
      advance(n * vek::kPollMs);
      return;
    }
    const uint64_t target = vek::library().manager.cycles() + static_cast<uint64_t>(n);
    const int packets = bus_->stats().packets_from_master + n * std::max(1, bus_->node_count());
    ASSERT_TRUE(eventually([&] { return vek::library().manager.cycles() >= target; }));
    ASSERT_TRUE(eventually([&] { return bus_->stats().packets_from_master >= packets; }));
  }

  // Until the game side shows what the bus reports now.
  void settle() { cycles(stepped_ ? kRoundTripCycles : 4); }

  // Polling cycles, one at a time, until pred holds: the cycles it took, or
  // -1 when it did not hold within max_cycles.  For a stretch of the road
  // whose exact length another test pins.
  int cycles_until(const std::function<bool()>& pred, int max_cycles) {
    for (int n = 0; n <= max_cycles; ++n) {
      if (pred()) return n;
      if (n < max_cycles) {
        if (!manual_clock().advance(vek::kPollMs)) return -1;
      }
    }
    return -1;
  }

  std::unique_ptr<jvssim::JvsBus> bus_;
  bool stepped_ = true;
};

}  // namespace vektest

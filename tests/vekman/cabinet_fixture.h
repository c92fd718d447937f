// A cabinet on a simulated JVS bus, driven through the Vek_* exports.
//
// The library is one object per process, as on the cabinet: its ready flag,
// outputs and watchdog live as long as the process.  ctest runs every test in
// a process of its own; run the binary with --gtest_filter for one test.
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
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/library.h"

namespace vektest {

// Every library wait runs at 1/20 of real time: a 16 ms cycle lasts 0.8 ms,
// a 1 s bus reset 50 ms, a 20 ms read time-out 1 ms.
inline plat::ScaledClock& fast_clock() {
  static plat::ScaledClock clock(0.05);
  return clock;
}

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

// Waits (real time, generous for sanitizer builds) until pred holds.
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
    Vek_Exit();
    bus_.reset();
  }

  // Builds the bus and registers it as the cabinet's port.
  jvssim::JvsBus& make_bus(int nodes = 1, plat::Clock& clock = fast_clock()) {
    bus_ = std::make_unique<jvssim::JvsBus>(nodes, clock);
    bus_->register_as("COM2");
    vek::set_clock(clock);
    return *bus_;
  }

  // Bus, Vek_Init and the first idle cycle.
  jvssim::JvsBus& start(int nodes = 1) {
    auto& bus = make_bus(nodes);
    EXPECT_TRUE(Vek_Init());
    EXPECT_TRUE(eventually([] { return Vek_IsEnable(); })) << "state " << Vek_GetState();
    return bus;
  }

  // Waits for n more exchanges with every board (and as many polling
  // cycles).  Exchanges, not polling cycles, are what moves values between
  // the boards and the game side: on a slow (sanitizer) build the polling
  // thread may come round several times during one exchange.
  void cycles(int n) {
    const uint64_t target = vek::library().manager.cycles() + static_cast<uint64_t>(n);
    const int packets = bus_->stats().packets_from_master + n * std::max(1, bus_->node_count());
    ASSERT_TRUE(eventually([&] { return vek::library().manager.cycles() >= target; }));
    ASSERT_TRUE(eventually([&] { return bus_->stats().packets_from_master >= packets; }));
  }

  // Waits until the game side shows what the bus now reports.
  void settle() { cycles(4); }

  std::unique_ptr<jvssim::JvsBus> bus_;
};

}  // namespace vektest

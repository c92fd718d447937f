// The simulated card slot under the I/O library, and the service library's
// card poll over both, all on one manual clock: what the service makes of
// the reader comes out the same on every machine, whatever its load.
//
// Time: the I/O library's polling cycles fall on multiples of 16 ms from
// Vek_Init; the card poll is put on the clock half a period later, so its
// cycles fall half-way between two of them.  One step of 16 ms is then one
// polling cycle of the I/O library (with its exchange) followed by one cycle
// of the card poll, which sees what that polling cycle left.  A step returns
// once all three threads (polling thread, link worker, card poll) wait on
// the clock again; between steps nothing of theirs runs, so the test may
// write the game state the poll reads.  Command workers run on their own
// (they block in HTTP, not on the clock): a test waits for them to end or
// holds them before it steps.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/manual_clock.h"
#include "sim/jvs/jvs_bus.h"
#include "vekman.h"
#include "vekman/jvs_link.h"
#include "vekman/library.h"
#include "vekman/vek_manager.h"
#include "vetra/core/card_poll.h"

namespace vetratest {

// Exchanges (one each polling cycle) the I/O library lets the motor turn
// while it draws a card in: 4 s of 16 ms cycles.
inline constexpr int kDrawInExchanges = vek::kCardMotorLimitMs / vek::kPollMs;

// With this many exchanges per position the card is half-way when the
// motor's time is up and would be fully in only later: stuck half-way, a
// reader failure.
inline constexpr int kStepsToStickHalfWay = kDrawInExchanges * 3 / 4;
static_assert(kStepsToStickHalfWay < kDrawInExchanges && 2 * kStepsToStickHalfWay > kDrawInExchanges,
              "half-way before the limit, fully in only after it");

// Far more cycles than any stretch of the card's road through the reader
// takes (drawing in, a read, pushing out); the I/O library's own tests
// count them.
inline constexpr int kStretchCycles = 2000;

// The bus, the I/O library and the card poll on a clock of their own.  One
// per test; the tests of a program may also run one after another in one
// process, each with a fresh clock.
class SteppedCabinet {
 public:
  static_assert(CCardPoll::kPeriodMs == vek::kPollMs, "one step is one cycle of each");
  static constexpr int kStepMs = vek::kPollMs;

  SteppedCabinet() = default;
  ~SteppedCabinet() { Stop(); }
  SteppedCabinet(const SteppedCabinet&) = delete;
  SteppedCabinet& operator=(const SteppedCabinet&) = delete;

  // Bus, Vek_Init, the I/O library ready and its card slot open and empty,
  // and the card poll on the clock with its first cycle done.
  void Start() {
    bus_ = std::make_unique<jvssim::JvsBus>(1, clock_);
    bus_->register_as("COM2");
    vek::set_clock(clock_);
    running_ = true;
    ASSERT_TRUE(Vek_Init());
    // The bus reset settles for a second; the first polling cycle after it
    // finds the library ready, the next one makes the first exchange.
    constexpr int kStartMs = (vek::JvsLink::kResetSettleMs / vek::kPollMs + 2) * vek::kPollMs;
    ASSERT_TRUE(clock_.advance(kStartMs + kStepMs / 2)) << "the I/O library did not come back to the clock";
    ASSERT_TRUE(Vek_IsEnable()) << "link state " << Vek_GetState();
    g_CardPoll.SetClock(clock_);
    ASSERT_TRUE(clock_.advance(0)) << "the card poll did not come back to the clock";
    Vek_EnableCardIn();
    // The I/O library keeps its card state from an earlier run in this
    // process (a card an earlier test left jammed shows as a failure) until
    // its polling has seen this bus's empty slot.
    ASSERT_GE(CyclesUntil([] { return Vek_GetCardState() == VEK_CARD_NONE; }), 0);
  }

  // The card poll back on real time, the I/O library stopped, the bus gone.
  // Any command a test started has ended or is let go before this.
  void Stop() {
    if (!running_) return;
    running_ = false;
    // The poll leaves the clock first: released, the clock would let it
    // spin through cycles of its own.
    g_CardPoll.SetClock(plat::system_clock());
    // Nobody steps the clock from here on: the I/O library's shutdown must
    // not wait for time (a read's time-out in a silent exchange).
    clock_.release();
    Vek_Exit();
    vek::set_clock(plat::system_clock());
    bus_.reset();
  }

  jvssim::JvsBus& bus() { return *bus_; }

  // n steps: n polling cycles, each followed by a card poll cycle, with all
  // the work they caused on the clock's threads done.
  [[nodiscard]] bool Cycles(int n = 1) { return clock_.advance(n * kStepMs); }

  // Steps one at a time until pred holds: the steps it took, or -1 when it
  // did not hold within max_cycles.  For a stretch of the reader's road
  // whose exact length the I/O library's tests pin.
  int CyclesUntil(const std::function<bool()>& pred, int max_cycles = kStretchCycles) {
    for (int n = 0; n <= max_cycles; ++n) {
      if (pred()) return n;
      if (n < max_cycles && !Cycles()) return -1;
    }
    return -1;
  }

 private:
  plat::ManualClock clock_;
  std::unique_ptr<jvssim::JvsBus> bus_;
  bool running_ = false;
};

}  // namespace vetratest

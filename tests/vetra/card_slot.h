// How the simulated card slot and the I/O library's card motor meet, for
// tests that need a reader state to come out the same on every machine,
// whatever its load: both count exchanges, not time.
#pragma once

#include "vekman/vek_manager.h"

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

}  // namespace vetratest

// The card slot's motor: the state machine that draws a player's card in,
// has it read and pushes it out again, one step per polling cycle.
//
//   none        a sensor sees a card, card-in enabled: drawing in (motor in, timer 0)
//   drawing in  no sensor: none (motor stop)
//               sensor 1 alone, the card fully in: drawn in (motor stop)
//               timer above the limit: failed with sensor 1 covered (stuck
//               half-way, motor stop), else pushing out (motor out, timer 0)
//   drawn in    reading: the read is requested (none at once when no sensor
//               sees the card any more)
//   reading, ready       no sensor: none
//   pushing out, failed  no sensor: none (motor stop); above the limit the
//                        motor stops and the state waits for the card
//
// card_slot_step is the step itself, a function of what the slot sees: the
// manager reads the sensors and the timer, applies what the step returns
// (motor, read request, debug line, state) and grows the timer by one
// polling cycle.  The reader's own progress (reading → ready or failed) is
// the card status handler's (card_reader.h).
#pragma once

#include <cstdint>

#include "vekman.h"

namespace vek {

// How long the motor may turn before the slot gives up on the card, in
// milliseconds of the card timer.
constexpr int kCardMotorLimitMs = 4000;

// What one step of the slot sees.
struct CardSlotView {
  int state = VEK_CARD_NONE;  // the card state (VEK_CARD_*) before the step
  bool sensor_in = false;     // sensor 1: the card is fully drawn in
  bool sensor_mouth = false;  // sensor 2: the card is at the mouth
  bool card_in_enabled = false;
  float timer_ms = 0.0f;  // the card timer: milliseconds since the motor last started
};

// What the step does to the card motor (output bits 8 and 9 of node 1).
enum class CardMotor : uint8_t {
  kLeave,  // as it is
  kIn,     // draw in
  kOut,    // push out
  kStop,
};

struct CardSlotStep {
  int state = VEK_CARD_NONE;  // the card state after the step
  CardMotor motor = CardMotor::kLeave;
  bool restart_timer = false;        // the timer starts again from 0
  bool request_read = false;         // the reader is asked for the card's serial number
  const char* debug_line = nullptr;  // for the debug output, or none
};

CardSlotStep card_slot_step(const CardSlotView& view);

}  // namespace vek

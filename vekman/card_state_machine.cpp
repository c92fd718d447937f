#include "vekman/card_state_machine.h"

namespace vek {

CardSlotStep card_slot_step(const CardSlotView& v) {
  const bool no_card = !v.sensor_in && !v.sensor_mouth;
  const bool over_limit = v.timer_ms > kCardMotorLimitMs;
  CardSlotStep step;
  step.state = v.state;

  switch (v.state) {
    case VEK_CARD_NONE:
      if (v.card_in_enabled && !no_card) {
        step.debug_line = "CARD:引き込み開始\n";
        step.motor = CardMotor::kIn;
        step.state = VEK_CARD_DRAWING_IN;
        step.restart_timer = true;
      }
      break;
    case VEK_CARD_DRAWING_IN:
      if (no_card) {  // pulled back out
        step.state = VEK_CARD_NONE;
        step.motor = CardMotor::kStop;
      } else if (v.sensor_in && !v.sensor_mouth) {
        step.debug_line = "CARD:引き込み完了\n";
        step.state = VEK_CARD_DRAWN_IN;
        step.motor = CardMotor::kStop;
      } else if (over_limit) {
        if (v.sensor_in) {  // stuck half-way
          step.motor = CardMotor::kStop;
          step.state = VEK_CARD_FAILED;
        } else {  // it never got past the mouth: give it back
          step.debug_line = "CARD:吐き出し開始\n";
          step.motor = CardMotor::kOut;
          step.state = VEK_CARD_PUSHING_OUT;
          step.restart_timer = true;
        }
      }
      break;
    case VEK_CARD_PUSHING_OUT:
      if (no_card) {
        step.debug_line = "CARD:吐き出し完了\n";
        step.motor = CardMotor::kStop;
        step.state = VEK_CARD_NONE;
      }
      if (over_limit) step.motor = CardMotor::kStop;
      break;
    case VEK_CARD_DRAWN_IN:
      step.debug_line = "CARD:準備完了\n";
      step.request_read = true;
      // A card taken out in the same step leaves the read requested, as the
      // reader's own progress does not depend on the slot.
      step.state = no_card ? VEK_CARD_NONE : VEK_CARD_READING;
      break;
    case VEK_CARD_READING:
    case VEK_CARD_READY:
      if (no_card) step.state = VEK_CARD_NONE;
      break;
    case VEK_CARD_FAILED:
      if (no_card) {
        step.state = VEK_CARD_NONE;
        step.motor = CardMotor::kStop;
      }
      if (over_limit) step.motor = CardMotor::kStop;
      break;
    default: break;
  }
  return step;
}

}  // namespace vek

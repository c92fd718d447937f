/*
 * Models a card that motor exchanges move between slot positions, and a reader that works on
 * whatever card is there. The two halves share position_: starting a read or selection only
 * records it in pending_, and status_ask() judges it by where the card is at that later moment.
 * Serial and identifier reads look at the position alone, so they give zeros unless the card is
 * fully in.
 */
#include "sim/jvs/card_reader_unit.h"

#include <algorithm>

namespace jvssim::detail {

void CardSlot::insert(const Card& card) {
  if (position_ != CardPosition::None) return;  // one card fits in the slot
  card_ = card;
  position_ = CardPosition::Mouth;
  // Taking a card half-way in can leave a partial count, which would move the next card too early.
  progress_ = 0;
}

void CardSlot::take() {
  // A player can pull a card from the mouth, and one stuck half-way in; a
  // card fully in is out of reach.
  if (position_ == CardPosition::Mouth || position_ == CardPosition::Half) position_ = CardPosition::None;
}

uint32_t CardSlot::sensor_bits() const {
  switch (position_) {
    case CardPosition::Mouth: return kSensorMouth;
    case CardPosition::Half: return kSensorMouth | kSensorIn;
    case CardPosition::In: return kSensorIn;
    case CardPosition::None: break;
  }
  return 0;
}

void CardSlot::set_steps(int exchanges_per_position) { steps_ = std::max(1, exchanges_per_position); }

// With steps_ at 2, a card at the mouth reaches Half on the second draw-in exchange and In on the
// fourth.
void CardSlot::motor_exchange(uint16_t output_word) {
  const bool draw_in = (output_word & kMotorDrawIn) != 0;
  const bool push_out = (output_word & kMotorPushOut) != 0;
  // Both windings on at once hold the rollers still.
  const int direction = draw_in == push_out ? 0 : (draw_in ? +1 : -1);
  // Done before the early returns, so a stop or reversal discards partial progress even while
  // jammed.
  if (direction != direction_) {
    direction_ = direction;
    progress_ = 0;
  }
  if (direction == 0 || position_ == CardPosition::None || jammed_) return;
  if (direction > 0 && position_ == CardPosition::In) return;
  if (direction < 0 && position_ == CardPosition::Mouth) return;
  if (++progress_ < steps_) return;
  progress_ = 0;

  if (direction > 0) {
    position_ = position_ == CardPosition::Mouth ? CardPosition::Half : CardPosition::In;
  } else {
    position_ = position_ == CardPosition::In ? CardPosition::Half : CardPosition::Mouth;
    if (position_ == CardPosition::Mouth && auto_take_) position_ = CardPosition::None;
  }
}

void CardSlot::reset() {
  direction_ = 0;
  progress_ = 0;
  pending_ = Pending::None;
}

uint8_t CardSlot::status_ask() {
  // A forced status uses up neither the busy count nor the pending access; both resume once it is
  // lifted.
  if (forced_status_ >= 0) return static_cast<uint8_t>(forced_status_);
  if (busy_asks_ > 0) {
    --busy_asks_;
    return jvs::code(jvs::ReaderStatus::kBusy);
  }
  if (pending_ == Pending::None) return jvs::code(jvs::ReaderStatus::kReady);
  if (hang_) return jvs::code(jvs::ReaderStatus::kBusy);  // the access never completes

  bool ok = position_ == CardPosition::In;
  if (pending_ == Pending::Select && selected_ != card_.serial) ok = false;
  // Counted per judged access, including one that had already failed.
  if (access_errors_ > 0) {
    --access_errors_;
    ok = false;
  }
  pending_ = Pending::None;
  return jvs::code(ok ? jvs::ReaderStatus::kReady : jvs::ReaderStatus::kAccessError);
}

void CardSlot::select(const std::array<uint8_t, 4>& serial) {
  selected_ = serial;
  pending_ = Pending::Select;
}

std::array<uint8_t, 4> CardSlot::serial() const {
  if (position_ != CardPosition::In) return {};
  return card_.serial;
}

std::array<uint8_t, 16> CardSlot::identifier() const {
  std::array<uint8_t, 16> id{};
  if (position_ != CardPosition::In) return id;
  // A shorter id is padded with zeros, a longer one cut to 16 bytes.
  std::copy_n(card_.id.begin(), std::min(card_.id.size(), id.size()), id.begin());
  return id;
}

// Any negative value lifts the override; 300 is held to 255.
void CardSlot::force_status(int status) { forced_status_ = status < 0 ? -1 : std::min(status, 255); }

}  // namespace jvssim::detail

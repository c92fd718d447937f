// Node 1's motorised card slot and its magnetic-card reader.
//
// The slot has two optical sensors: sensor 2 at the mouth and sensor 1 deep
// inside.  A card between them (Half) covers both.  The motor is driven from
// two general-purpose outputs of the I/O board (bit 8 draws in, bit 9 pushes
// out); it moves the card one position after a number of 0x32 exchanges,
// which stands in for the time the motor takes.
//
// The reader is asked through the I/O board's reader commands: a status ask
// (0x6D) answers 0 when ready, 1 while busy and 255 after a failed access.
// A serial-number read (0x6F) or a card selection (0x71) is judged by the next
// status ask that is not busy.
//
// Not thread-safe on its own: the bus holds its lock around every call.
#pragma once

#include <array>
#include <cstdint>

#include "sim/jvs/jvs_bus.h"

namespace jvssim::detail {

class CardSlot {
 public:
  // Switch-word bits of the two sensors.
  static constexpr uint32_t kSensorIn = 1u << 8;     // sensor 1: card fully in
  static constexpr uint32_t kSensorMouth = 1u << 9;  // sensor 2: card at the mouth
  // Output-word bits of the motor.
  static constexpr uint16_t kMotorDrawIn = 1u << 8;
  static constexpr uint16_t kMotorPushOut = 1u << 9;

  // ---- the card and the motor
  void insert(const Card& card);  // ignored while a card is in the slot
  void take();                    // from the mouth or half-way in
  CardPosition position() const { return position_; }
  uint32_t sensor_bits() const;
  // One 0x32 exchange carrying this output word.
  void motor_exchange(uint16_t output_word);
  void set_steps(int exchanges_per_position);
  void set_jammed(bool jammed) { jammed_ = jammed; }
  void set_auto_take(bool on) { auto_take_ = on; }
  // The I/O board was reset: the motor stops and a pending read is dropped.
  void reset();

  // ---- the reader
  uint8_t status_ask();                                     // 0x6D
  void abort() { pending_ = Pending::None; }                // 0x6E
  void start_serial_read() { pending_ = Pending::Serial; }  // 0x6F
  void select(const std::array<uint8_t, 4>& serial);        // 0x71
  std::array<uint8_t, 4> serial() const;                    // 0x70
  std::array<uint8_t, 16> identifier() const;               // 0x72

  void script_busy(int asks) { busy_asks_ = asks < 0 ? 0 : asks; }
  void script_access_errors(int reads) { access_errors_ = reads < 0 ? 0 : reads; }
  void force_status(int status);
  void set_hang(bool hang) { hang_ = hang; }

 private:
  enum class Pending { None, Serial, Select };

  CardPosition position_ = CardPosition::None;
  Card card_;
  int steps_ = 2;
  int progress_ = 0;
  int direction_ = 0;  // +1 drawing in, -1 pushing out, 0 stopped
  bool jammed_ = false;
  bool auto_take_ = false;

  Pending pending_ = Pending::None;
  std::array<uint8_t, 4> selected_{};
  int busy_asks_ = 0;
  int access_errors_ = 0;
  int forced_status_ = -1;
  bool hang_ = false;
};

}  // namespace jvssim::detail

// The mission LAN's random generator: a linear congruential generator over
// a 32-bit state, as the cabinets of a store all run it.  The team draw and
// the battle member data seed one each from the session leader's record, so
// that every cabinet that holds the same table draws the same numbers.
#pragma once

#include <cstdint>

class CLanRandom {
 public:
  explicit CLanRandom(uint32_t seed) : state_(seed) {}

  // 0..32767: state = state * 214013 + 2531011 (mod 2^32), bits 16..30.
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }
  // One draw's lowest bit.
  int Coin() { return Next() % 2; }

 private:
  uint32_t state_;
};

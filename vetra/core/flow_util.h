// Small helpers the command flows share: bounded copies of server values
// into the game's fixed-width fields, and request objects on the heap.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "vetra/lobby/lobby_fields.h"
#include "vetra/lobby/lobby_server.h"

namespace flow {

// Copies a server value into a game text field: cut to the field (never in
// the middle of a Shift_JIS character), always terminated, and the rest of
// the field cleared, so that no tail of a longer text the field held before
// (another player's name) is left behind its end.
template <size_t N>
void put_text(char (&dst)[N], const char* src) {
  lobby_fields::CopyText(dst, static_cast<int>(N) - 1, src);
  const size_t n = std::strlen(dst);
  std::memset(dst + n, 0, N - n);
}

// A request object to the lobby server, or null when there is no memory
// for one (the flow then ends as if its request had failed).
template <typename T>
std::unique_ptr<T> make(const LobbyServerFields& server) {
  return std::unique_ptr<T>(new (std::nothrow) T(server));
}

// Seconds as whole hundredths, cut toward zero; held to the int range
// (a NaN counts as 0).
inline int hundredths(float seconds) {
  const double h = std::trunc(static_cast<double>(seconds) * 100.0);
  if (!(h == h)) return 0;
  if (h >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (h <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(h);
}

inline int clamp_int(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace flow

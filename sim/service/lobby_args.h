// The arguments of one lobby request, checked: decimal integers within
// bounds, EUC-JP texts of bounded length, card ids; and the program a
// request path names.  Internal to the lobby store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/service/operator_service.h"

namespace svcsim::lobby {

// Bounds of what the cabinet sends (its field widths are in Shift_JIS
// bytes; a half-width katakana grows to two bytes in EUC-JP).
constexpr std::size_t kMaxName = 24;
constexpr std::size_t kMaxStoreText = 254;
constexpr std::size_t kMaxCardId = 16;
constexpr std::int64_t kMaxInt = INT32_MAX;

// Printable ASCII, two-byte EUC-JP (both bytes 0xA1..0xFE) and single-shift
// half-width katakana (0x8E, 0xA1..0xDF): what the cabinet's conversion
// produces from Shift_JIS text, and nothing that could break the XML.
bool is_lobby_text(const std::string& s);

// The program's name from the request path: the last segment without
// ".cgi" (percent-escapes decoded), "" when the path names no program.
std::string program_of(const std::string& raw_path);

// The arguments of one request.  A missing or malformed required argument
// sets bad; the request is then refused whatever its handler did.
class Args {
 public:
  explicit Args(const RecordedRequest& r) : r_(r) {}
  bool bad = false;

  // A decimal integer in [lo, hi]: an optional minus sign and 1 to 10 digits.
  std::int64_t num(const char* name, std::int64_t lo = INT32_MIN, std::int64_t hi = kMaxInt);
  // Absent or empty: nullopt; present and malformed: bad.
  std::optional<std::int64_t> opt(const char* name, std::int64_t lo = INT32_MIN, std::int64_t hi = kMaxInt);
  // EUC-JP text of at most max bytes (an absent one is empty).
  std::string text(const char* name, std::size_t max, bool required);
  // A card id: 1 to 16 letters and digits.
  std::string card(const char* name);

 private:
  std::optional<std::int64_t> fail();
  const RecordedRequest& r_;
};

}  // namespace svcsim::lobby

// Pure pieces of the code page facility that every backend shares: where a
// character begins and ends in CP932 and in UTF-8, so that each character
// that does not convert becomes exactly one '?' in either backend.
#include "platform/os_backend.h"

namespace plat::detail {

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

size_t cp932_char_length(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (lead && left >= 2) {
    const unsigned char t = p[1];
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) return 2;
  }
  return 1;
}

size_t utf8_char_length(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  }
  const size_t have = n < left ? n : left;
  for (size_t i = 1; i < have; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 1;
  }
  return have;
}

}  // namespace plat::detail

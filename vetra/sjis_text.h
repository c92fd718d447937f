// Shift_JIS text held in fixed arrays: the one bounded copy every field,
// game text and server value goes through.
//
// A Shift_JIS character is one byte, or two when the first is a lead byte
// (0x81-0x9F, 0xE0-0xFC).  Cutting a text to an array must never keep the
// first half of a two-byte character: the game would show a broken glyph,
// and the byte after it would be read as the second half of something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sjis {

inline bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Copies the text src (up to its first NUL, and at most src_len bytes) into
// dst of cap bytes: at most cap - 1 bytes and a terminator.  A two-byte
// character that would not fit whole, or whose second byte is missing, is
// left out with everything after it.  A null src copies nothing; cap 0
// writes nothing.  dst may overlap src.  Returns the bytes copied.
inline size_t copy(char* dst, size_t cap, const char* src, size_t src_len = SIZE_MAX) {
  if (cap == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    const size_t room = cap - 1;
    while (n < room && n < src_len && src[n] != '\0') {
      if (is_lead(static_cast<unsigned char>(src[n]))) {
        if (n + 2 > room || n + 1 >= src_len || src[n + 1] == '\0') break;
        n += 2;
      } else {
        ++n;
      }
    }
    std::memmove(dst, src, n);
  }
  dst[n] = '\0';
  return n;
}

template <size_t N>
size_t copy(char (&dst)[N], const char* src) {
  return copy(dst, N, src);
}

}  // namespace sjis

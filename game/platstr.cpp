// The engine's string library stand-in.
#include "game/platstr.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Only A to Z change, whatever the locale; bytes from 0x80 up pass through as they are.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

void Q_strncpy(char* dest, const char* src, int max_len) {
  if (dest == nullptr || max_len <= 0) return;
  if (src == nullptr) src = "";
  int n = 0;
  // A max_len of 4 turns "abcdef" into "abc"; the rest of dest is not padded with zeros.
  while (n < max_len - 1 && src[n] != '\0') {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = '\0';
}

int Q_snprintf(char* dest, int max_len, const char* format, ...) {
  if (format == nullptr) format = "";
  va_list args;
  va_start(args, format);
  int result;
  if (dest == nullptr || max_len <= 0) {
    // Measures the length without writing, and keeps a negative max_len from becoming a huge
    // size_t.
    result = std::vsnprintf(nullptr, 0, format, args);
  } else {
    result = std::vsnprintf(dest, static_cast<size_t>(max_len), format, args);
    if (result < 0) dest[0] = '\0';
  }
  va_end(args);
  return result;
}

int Q_strcasecmp(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int d = fold(*x) - fold(*y);
    // Testing x alone is enough: when d is 0 and x is at its NUL, y is too.
    if (d != 0 || *x == '\0') return d;
  }
}

}  // extern "C"

#include "vetra/lobby/eucjp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vetra/sjis_text.h"

namespace lobby_text {

namespace {

bool is_sjis_lead(uint8_t b) { return sjis::is_lead(b); }
bool is_halfwidth_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// A Shift_JIS pair to its JIS X 0208 row and cell; 0 when the pair has no
// code there (rows end at 84, 0x74: beyond are vendor extensions).
uint16_t sjis_to_jis(uint8_t s1, uint8_t s2) {
  if (!is_sjis_lead(s1) || s2 < 0x40 || s2 == 0x7F || s2 > 0xFC) return 0;
  int c1 = (s1 - (s1 <= 0x9F ? 0x70 : 0xB0)) << 1;
  int c2 = s2;
  if (c2 < 0x9F) {
    c1 -= 1;
    c2 -= (c2 >= 0x80) ? 0x20 : 0x1F;
  } else {
    c2 -= 0x7E;
  }
  if (c1 < 0x21 || c1 > 0x74 || c2 < 0x21 || c2 > 0x7E) return 0;
  return static_cast<uint16_t>((c1 << 8) | c2);
}

void jis_to_sjis(uint8_t j1, uint8_t j2, uint8_t* s1, uint8_t* s2) {
  *s1 = static_cast<uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
  if (j1 & 1) {
    *s2 = static_cast<uint8_t>(j2 + (j2 < 0x60 ? 0x1F : 0x20));
  } else {
    *s2 = static_cast<uint8_t>(j2 + 0x7E);
  }
}

// Appends n bytes when they all fit before the terminator.
bool put(char* out, size_t cap, size_t& pos, const uint8_t* bytes, size_t n) {
  if (cap == 0 || pos + n > cap - 1) return false;
  for (size_t i = 0; i < n; ++i) out[pos++] = static_cast<char>(bytes[i]);
  return true;
}

}  // namespace

size_t sjis_to_eucjp(const char* in, char* out, size_t cap) {
  size_t pos = 0;
  if (cap == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(in ? in : "");
  while (*p) {
    const uint8_t b = *p;
    bool ok = true;
    if (is_sjis_lead(b)) {
      if (p[1] == 0) break;  // a lead byte that ends the text: dropped
      const uint16_t jis = sjis_to_jis(b, p[1]);
      if (jis != 0) {
        const uint8_t e[2] = {static_cast<uint8_t>((jis >> 8) | 0x80), static_cast<uint8_t>((jis & 0xFF) | 0x80)};
        ok = put(out, cap, pos, e, 2);
      } else {
        // No JIS X 0208 code (a vendor extension): sent as a question mark.
        const uint8_t q = '?';
        ok = put(out, cap, pos, &q, 1);
      }
      p += 2;
    } else if (is_halfwidth_kana(b)) {
      const uint8_t e[2] = {0x8E, b};
      ok = put(out, cap, pos, e, 2);
      ++p;
    } else {
      ok = put(out, cap, pos, &b, 1);
      ++p;
    }
    if (!ok) break;
  }
  out[pos] = '\0';
  return pos;
}

size_t ascii_prefix(const char* p, size_t n) {
  // Eight bytes at a time while none has its top bit set.
  constexpr uint64_t kTopBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & kTopBits) != 0) break;
  }
  while (i < n && static_cast<uint8_t>(p[i]) < 0x80) ++i;
  return i;
}

size_t eucjp_to_sjis(const char* in, char* out, size_t cap) {
  size_t pos = 0;
  if (cap == 0) return 0;
  const char* text = in ? in : "";
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const auto* end = p + std::strlen(text);
  while (*p) {
    const uint8_t b = *p;
    if (b < 0x80) {
      // A run of ASCII, most of an answer, goes across as it is; it stops
      // where the output is full, as a byte that does not fit stops below.
      const size_t room = cap - 1;
      const size_t run = ascii_prefix(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      const size_t take = std::min(run, room - std::min(pos, room));
      std::memcpy(out + pos, p, take);
      pos += take;
      p += take;
      if (take < run) break;
      continue;
    }
    bool ok = true;
    if (b == 0x8E && is_halfwidth_kana(p[1])) {
      ok = put(out, cap, pos, p + 1, 1);
      p += 2;
    } else if (b >= 0xA1 && b <= 0xFE && p[1] >= 0xA1 && p[1] <= 0xFE) {
      uint8_t s[2];
      jis_to_sjis(b & 0x7F, p[1] & 0x7F, &s[0], &s[1]);
      ok = put(out, cap, pos, s, 2);
      p += 2;
    } else {
      ok = put(out, cap, pos, &b, 1);
      ++p;
    }
    if (!ok) break;
  }
  out[pos] = '\0';
  return pos;
}

namespace {

// The URL form of one byte (1 or 3 characters); returns its length.
size_t encode_byte(uint8_t b, char* enc) {
  if (b == ' ') {
    enc[0] = '+';
    return 1;
  }
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
    enc[0] = static_cast<char>(b);
    return 1;
  }
  switch (b) {
    case '$':
    case '-':
    case '_':
    case '.':
    case '!':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ',': enc[0] = static_cast<char>(b); return 1;
    default: break;
  }
  static const char kHex[] = "0123456789abcdef";
  enc[0] = '%';
  enc[1] = kHex[b >> 4];
  enc[2] = kHex[b & 15];
  return 3;
}

}  // namespace

bool append_param(char* out, size_t cap, size_t* len, const char* name, const char* value) {
  if (cap == 0) return false;
  const size_t start = *len;
  const size_t room = cap - 1;  // the terminator's byte
  size_t pos = start;
  auto put_text = [&](const char* text, size_t n) {
    if (n > room - std::min(pos, room)) return false;
    std::memcpy(out + pos, text, n);
    pos += n;
    return true;
  };
  auto put_byte = [&](uint8_t b) {
    char enc[3];
    return put_text(enc, encode_byte(b, enc));
  };
  const char* n = name != nullptr ? name : "";
  bool ok = (start == 0 || put_text("&", 1)) && put_text(n, std::strlen(n)) && put_text("=", 1);
  // Shift_JIS to EUC-JP as sjis_to_eucjp does it, each byte encoded as it
  // comes out.
  const auto* p = reinterpret_cast<const uint8_t*>(value != nullptr ? value : "");
  while (ok && *p) {
    const uint8_t b = *p;
    if (is_sjis_lead(b)) {
      if (p[1] == 0) break;  // a lead byte that ends the text: dropped
      const uint16_t jis = sjis_to_jis(b, p[1]);
      if (jis != 0) {
        ok = put_byte(static_cast<uint8_t>((jis >> 8) | 0x80)) && put_byte(static_cast<uint8_t>((jis & 0xFF) | 0x80));
      } else {
        ok = put_byte('?');  // no JIS X 0208 code (a vendor extension)
      }
      p += 2;
    } else if (is_halfwidth_kana(b)) {
      ok = put_byte(0x8E) && put_byte(b);
      ++p;
    } else {
      ok = put_byte(b);
      ++p;
    }
  }
  if (!ok) {
    out[start] = '\0';
    return false;
  }
  out[pos] = '\0';
  *len = pos;
  return true;
}

size_t url_encode(const char* in, char* out, size_t cap) {
  size_t pos = 0;
  if (cap == 0) return 0;
  static const char kKeep[] = "$-_.!*'(),";
  for (const auto* p = reinterpret_cast<const uint8_t*>(in ? in : ""); *p; ++p) {
    const uint8_t b = *p;
    uint8_t enc[3];
    size_t n = 1;
    if (b == ' ') {
      enc[0] = '+';
    } else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      enc[0] = b;
    } else {
      bool keep = false;
      for (const char* k = kKeep; *k; ++k) keep |= (b == static_cast<uint8_t>(*k));
      if (keep) {
        enc[0] = b;
      } else {
        static const char kHex[] = "0123456789abcdef";
        enc[0] = '%';
        enc[1] = static_cast<uint8_t>(kHex[b >> 4]);
        enc[2] = static_cast<uint8_t>(kHex[b & 15]);
        n = 3;
      }
    }
    if (!put(out, cap, pos, enc, n)) break;
  }
  out[pos] = '\0';
  return pos;
}

}  // namespace lobby_text

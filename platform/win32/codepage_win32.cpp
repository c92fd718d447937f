// CP932 <-> UTF-8 through the system's own tables: MultiByteToWideChar and
// WideCharToMultiByte, with UTF-16 in between.
//
// Both directions first try the whole text at once with the strict flags
// (MB_ERR_INVALID_CHARS; WC_NO_BEST_FIT_CHARS with a used-default check).
// Only when that fails is the text walked character by character, so that
// each character that does not convert becomes exactly one '?', as the iconv
// backend does.  Best-fit mapping is off: Windows would otherwise turn, say,
// an accented letter into its bare ASCII letter, and the two backends would
// disagree about text that has no CP932 form.
#include <windows.h>

#include <climits>
#include <string>

#include "platform/codepage.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

constexpr UINT kCp932 = 932;

// Strict conversion of a whole piece to UTF-16; false when any byte does not
// convert (or the piece is too long for the API's int lengths).
bool to_utf16(UINT cp, const char* p, size_t n, std::wstring* out) {
  out->clear();
  if (n == 0) return true;
  if (n > static_cast<size_t>(INT_MAX)) return false;
  const int len = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, static_cast<int>(n), nullptr, 0);
  if (len <= 0) return false;
  out->resize(static_cast<size_t>(len));
  return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, static_cast<int>(n), &(*out)[0], len) == len;
}

// UTF-16 to UTF-8: every UTF-16 text that came out of to_utf16 converts.
bool utf16_to_utf8(const std::wstring& w, std::string* out) {
  out->clear();
  if (w.empty()) return true;
  if (w.size() > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(w.size());
  const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return false;
  out->resize(static_cast<size_t>(len));
  return WideCharToMultiByte(CP_UTF8, 0, w.data(), n, &(*out)[0], len, nullptr, nullptr) == len;
}

// UTF-16 to CP932, refusing rather than substituting.
bool utf16_to_cp932(const std::wstring& w, std::string* out) {
  out->clear();
  if (w.empty()) return true;
  if (w.size() > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(w.size());
  BOOL used_default = FALSE;
  const int len = WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &used_default);
  if (len <= 0 || used_default) return false;
  out->resize(static_cast<size_t>(len));
  used_default = FALSE;
  return WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, w.data(), n, &(*out)[0], len, nullptr, &used_default) ==
             len &&
         !used_default;
}

// One character (or one stray byte) at a time; what does not convert is '?'.
template <typename UnitFn, typename ConvertFn>
std::string by_character(std::string_view text, UnitFn unit, ConvertFn convert) {
  std::string out;
  out.reserve(text.size() * 3 / 2 + 16);
  std::string piece;
  size_t i = 0;
  while (i < text.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    const size_t n = unit(p, text.size() - i);
    if (n == 1 && p[0] < 0x80) {
      out.push_back(static_cast<char>(p[0]));  // ASCII is the same on both sides
    } else if (convert(text.data() + i, n, &piece)) {
      out += piece;
    } else {
      out.push_back('?');
    }
    i += n;
  }
  return out;
}

bool cp932_piece_to_utf8(const char* p, size_t n, std::string* out) {
  std::wstring w;
  return to_utf16(kCp932, p, n, &w) && utf16_to_utf8(w, out);
}

bool utf8_piece_to_cp932(const char* p, size_t n, std::string* out) {
  std::wstring w;
  return to_utf16(CP_UTF8, p, n, &w) && utf16_to_cp932(w, out);
}

}  // namespace

std::string cp932_to_utf8(std::string_view text) {
  if (detail::all_ascii(text)) return std::string(text);
  std::string out;
  if (cp932_piece_to_utf8(text.data(), text.size(), &out)) return out;
  return by_character(text, detail::cp932_char_length, cp932_piece_to_utf8);
}

std::string utf8_to_cp932(std::string_view text) {
  if (detail::all_ascii(text)) return std::string(text);
  std::string out;
  if (utf8_piece_to_cp932(text.data(), text.size(), &out)) return out;
  return by_character(text, detail::utf8_char_length, utf8_piece_to_cp932);
}

}  // namespace plat

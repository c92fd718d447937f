// Compiled with the Shift_JIS execution character set: the literals below
// are the bytes the screen shows.
#include "tools/haltscreen/halt_screen.h"

#include <climits>
#include <cstdio>

namespace haltscreen {

namespace {

// Turns a fault command line into Shift_JIS text and centres it by byte count. fault_text uses
// read_number for the vek parameter; only TickCountdown holds state, an atomic count.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

plat::FontRequest text_font() {
  plat::FontRequest font;
  font.face = "ＭＳ ゴシック";
  font.height_px = kFontHeight;
  font.fixed_pitch = true;
  return font;
}

int read_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping past INT_MAX + 1 keeps long digit strings from overflowing value, while 2147483648
    // itself still passes, so -2147483648 is read exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // already beyond int either way
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string fault_text(std::string_view command_line) {
  size_t space = command_line.find(' ');
  std::string_view word = command_line.substr(0, space);
  // Without the npos check, npos + 1 would wrap to 0 and make the whole line the parameter; a bare
  // "vek" shows (0).
  std::string_view parameter = space == std::string_view::npos ? std::string_view() : command_line.substr(space + 1);
  if (word == "vek") {
    char text[64];
    std::snprintf(text, sizeof text, "ＶＥＫ　ＥＲＲＯＲ(%d)", read_number(parameter));
    return text;
  }
  if (word == "service") return "ＳＥＲＶＩＣＥ　ＳＷＩＴＣＨ　ＥＲＲＯＲ";
  if (word == "coin") return "ＣＯＩＮ　ＥＲＲＯＲ";
  return "エラー";
}

TextPosition text_position(std::string_view sjis_text) {
  // The cap keeps the int arithmetic small; "エラー" is 6 bytes, so x = (1360 - 96) / 2 = 632.
  int bytes = static_cast<int>(sjis_text.size() > 1000 ? 1000 : sjis_text.size());
  return TextPosition{(kScreenWidth - kBytePitch * bytes) / 2, kTextTop};
}

// fetch_add returns the old count, so only the call that finds 4 gives true.
bool TickCountdown::tick() { return ticks_.fetch_add(1) + 1 == kTicksShown; }

}  // namespace haltscreen

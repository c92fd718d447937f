// The error screen: which fault its command line names, the text that
// shows it, where the text goes on the 1360 x 768 screen, and the five
// one-second ticks after which the screen closes and the machine restarts.
//
// All of it is plain logic; main.cpp puts it on a window (platform/window.h)
// and a periodic timer (platform/timer.h).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace haltscreen {

inline constexpr char kWindowTitle[] = "haltscreen";
inline constexpr char kWindowClass[] = "HALTSCREEN";

// The cabinet's screen.
inline constexpr int kScreenWidth = 1360;
inline constexpr int kScreenHeight = 768;

// The text: one line, its top at kTextTop, centred on the assumption that a
// byte of Shift_JIS text is kBytePitch pixels wide (a half-width character
// is one byte, a full-width one two).
inline constexpr int kTextTop = 369;
inline constexpr int kBytePitch = 16;
inline constexpr int kFontHeight = 30;

// The tick and how many the screen stays.
inline constexpr unsigned kTickMs = 1000;
inline constexpr int kTicksShown = 5;

// The font the text is drawn in (Shift_JIS face name).
plat::FontRequest text_font();

// The Shift_JIS text for the program's command line (the text after the
// program's name): the fault word up to the first space, compared exactly,
// and the parameter after that space.
//   "vek N"    "ＶＥＫ　ＥＲＲＯＲ(N)", N read as a decimal number
//   "service"  "ＳＥＲＶＩＣＥ　ＳＷＩＴＣＨ　ＥＲＲＯＲ"
//   "coin"     "ＣＯＩＮ　ＥＲＲＯＲ"
//   anything else, the empty line too: "エラー"
std::string fault_text(std::string_view command_line);

// A number as the C library's atoi reads it: leading white space, a sign,
// then decimal digits up to the first other character; no digits give 0.
// A number beyond int stops at INT_MAX or INT_MIN (atoi's overflow is
// undefined).
int read_number(std::string_view text);

struct TextPosition {
  int x;
  int y;
};
// Where the text's top-left corner goes.
TextPosition text_position(std::string_view sjis_text);

// Counts the timer's ticks; safe to call from the timer's thread while the
// UI thread reads.
class TickCountdown {
 public:
  // Counts a tick; true on the tick that ends the screen (the fifth), false
  // before it and after it.
  bool tick();
  int ticks() const { return ticks_.load(); }

 private:
  std::atomic<int> ticks_{0};
};

}  // namespace haltscreen

// Screenshots of the display the test runs on, read back as pixels, and
// input given as a person gives it.  Two implementations: x11_screen.cpp
// (Linux: the X display, Xvfb under xvfb-run, input through XTEST) and
// gdi_screen.cpp (Windows: the screen through GDI, input through
// SendInput; under Wine that is again an X display).  The pixel helpers in
// screen_shot.cpp are the same for both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace screentest {

struct Pixel {
  uint8_t r = 0, g = 0, b = 0;
};

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // row by row

  const Pixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  bool empty() const { return right < left; }
};

// The whole screen, or the part of it width x height pixels from (0, 0)
// (0: to the edge); nullopt when there is no display.
std::optional<Shot> capture_screen(int width = 0, int height = 0);

// The box around the pixels of the shot that are brighter than the level in
// every channel, within the region.
Box bright_box(const Shot& shot, const Box& region, int level = 128);

// The rows of the region holding a dark pixel (every channel below the
// level), grouped into runs of consecutive rows: a line of dark text on a
// light ground is one run.
std::vector<Box> dark_runs(const Shot& shot, const Box& region, int level = 128);

// Counts the pixels in the region that are not black.
long not_black(const Shot& shot, const Box& region);

// Input as a person gives it: a click of the first mouse button at (x, y),
// a key pressed and released, named as X names keys ("Down", "Up",
// "Return", "Escape", "Tab", "space", "F1", a letter or digit).  false when
// there is no display or no such key.
bool click(int x, int y);
bool press_key(const char* key_name);

#ifdef _WIN32
// Where the shown top-level window with this title lies on the screen: its
// frame (caption, menu bar and borders included) and its content (the
// client area the program draws in).  Windows only: under Wine without a
// window manager the desktop, not the program, decides where an ordinary
// window goes and how wide its frame is.  nullopt when no such window is
// shown.
struct WindowPlace {
  Box frame;
  Box content;
};
std::optional<WindowPlace> find_window(const char* title);
#endif

// Writes the shot as a binary PPM (for looking at a failure).
void save_ppm(const Shot& shot, const std::string& path);

}  // namespace screentest

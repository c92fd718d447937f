// Screenshots of the X display the test runs on (Xvfb under xvfb-run), read
// back as pixels.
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

// The whole root window of $DISPLAY, or the part of it width x height
// pixels from (0, 0) (0: to the edge); nullopt when there is no display.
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

// Input as a person gives it, through the XTEST extension: a click of the
// first mouse button at (x, y), a key pressed and released (an X key name:
// "Down", "Return").  false when there is no display or no such key.
bool click(int x, int y);
bool press_key(const char* key_name);

// Writes the shot as a binary PPM (for looking at a failure).
void save_ppm(const Shot& shot, const std::string& path);

}  // namespace screentest

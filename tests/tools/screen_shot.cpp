// The pixel helpers of screen_shot.h: plain arithmetic on a shot, the same
// whichever display took it.
#include "screen_shot.h"

#include <fstream>

namespace screentest {

Box bright_box(const Shot& shot, const Box& region, int level) {
  // Starts inside out, so the first bright pixel sets all four edges; if none is found, right
  // stays -1, below left, and the box counts as empty.
  Box box{shot.width, shot.height, -1, -1};
  // Right and bottom are inclusive and clipped to the shot; left and top are not clipped, so they
  // must not be negative.
  for (int y = region.top; y <= region.bottom && y < shot.height; ++y) {
    for (int x = region.left; x <= region.right && x < shot.width; ++x) {
      const Pixel& p = shot.at(x, y);
      // Strict, as in dark_runs: at level 128 a channel of exactly 128 is neither bright nor dark.
      if (p.r > level && p.g > level && p.b > level) {
        if (x < box.left) box.left = x;
        if (x > box.right) box.right = x;
        if (y < box.top) box.top = y;
        if (y > box.bottom) box.bottom = y;
      }
    }
  }
  return box;
}

std::vector<Box> dark_runs(const Shot& shot, const Box& region, int level) {
  std::vector<Box> runs;
  bool in_run = false;
  for (int y = region.top; y <= region.bottom && y < shot.height; ++y) {
    int left = -1, right = -1;
    for (int x = region.left; x <= region.right && x < shot.width; ++x) {
      const Pixel& p = shot.at(x, y);
      if (p.r < level && p.g < level && p.b < level) {
        if (left < 0) left = x;
        right = x;
      }
    }
    // A row without dark pixels closes the run: dark rows 3, 4 and 6 give boxes 3-4 and 6-6.
    if (left < 0) {
      in_run = false;
      continue;
    }
    if (!in_run) runs.push_back(Box{left, y, right, y});
    Box& run = runs.back();
    run.bottom = y;
    // The run widens to cover its rows: spans 5-9 and 3-7 give 3-9.
    if (left < run.left) run.left = left;
    if (right > run.right) run.right = right;
    in_run = true;
  }
  return runs;
}

long not_black(const Shot& shot, const Box& region) {
  long count = 0;
  for (int y = region.top; y <= region.bottom && y < shot.height; ++y) {
    for (int x = region.left; x <= region.right && x < shot.width; ++x) {
      const Pixel& p = shot.at(x, y);
      if (p.r != 0 || p.g != 0 || p.b != 0) ++count;
    }
  }
  return count;
}

void save_ppm(const Shot& shot, const std::string& path) {
  // Binary mode keeps Windows from expanding a byte of 10 into two.
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << shot.width << ' ' << shot.height << "\n255\n";
  for (const Pixel& p : shot.pixels) out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
}

}  // namespace screentest

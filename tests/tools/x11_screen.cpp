#include "x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fstream>

namespace screentest {

namespace {

// The position of a mask's lowest bit and its width, for a true-colour
// visual's channel masks.
Pixel channel_values(unsigned long value, const XImage& image) {
  auto channel = [value](unsigned long mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((value & mask) >> shift) * 255 / max);
  };
  return Pixel{channel(image.red_mask), channel(image.green_mask), channel(image.blue_mask)};
}

}  // namespace

std::optional<Shot> capture_screen(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (width > 0 && width < attributes.width) attributes.width = width;
  if (height > 0 && height < attributes.height) attributes.height = height;
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return std::nullopt;
  }
  Shot shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      shot.pixels[static_cast<size_t>(y) * shot.width + x] = channel_values(XGetPixel(image, x, y), *image);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return shot;
}

Box bright_box(const Shot& shot, const Box& region, int level) {
  Box box{shot.width, shot.height, -1, -1};
  for (int y = region.top; y <= region.bottom && y < shot.height; ++y) {
    for (int x = region.left; x <= region.right && x < shot.width; ++x) {
      const Pixel& p = shot.at(x, y);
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
    if (left < 0) {
      in_run = false;
      continue;
    }
    if (!in_run) runs.push_back(Box{left, y, right, y});
    Box& run = runs.back();
    run.bottom = y;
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

bool click(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool press_key(const char* key_name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key_name));
  if (code != 0) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return code != 0;
}

void save_ppm(const Shot& shot, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << shot.width << ' ' << shot.height << "\n255\n";
  for (const Pixel& p : shot.pixels) out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
}

}  // namespace screentest

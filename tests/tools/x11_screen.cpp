// screen_shot.h on an X display: the root window read back with XGetImage,
// input through the XTEST extension.
#include "screen_shot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace screentest {

namespace {

// The position of a mask's lowest bit and its width, for a true-colour
// visual's channel masks.
Pixel channel_values(unsigned long value, const XImage& image) {
  // Shifts the channel's bits down to zero and stretches them to 0..255. With mask 0xF800 the
  // shift is 11 and max is 31, so a field of 16 becomes 16 * 255 / 31 = 131.
  auto channel = [value](unsigned long mask) -> uint8_t {
    // An empty mask has no lowest bit for the loop to stop at, and would leave max as a zero
    // divisor.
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
  // The request can only shrink the area: XGetImage fails with BadMatch on a rectangle that
  // reaches outside the root window.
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
      // Same row-by-row index as Shot::at.
      shot.pixels[static_cast<size_t>(y) * shot.width + x] = channel_values(XGetPixel(image, x, y), *image);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return shot;
}

bool click(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // Screen -1 means the one the pointer is on. The move comes first because a fake button event
  // carries no position.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Waits until the server has processed the queued events, so they have taken effect before the
  // connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool press_key(const char* key_name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key_name));
  // Keycode 0 means no key carries the symbol: nothing is sent and the caller gets false.
  if (code != 0) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return code != 0;
}

}  // namespace screentest

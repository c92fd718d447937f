// screen_shot.h on Windows: the screen copied through GDI (the screen's
// device context into a 32-bit top-down DIB section), input through
// SendInput.  Under Wine without a virtual desktop the screen is the X
// display Wine runs on, so the shots are what that display shows.
#include <windows.h>

#include <cstring>
#include <string>

#include "screen_shot.h"

namespace screentest {

std::optional<Shot> capture_screen(int width, int height) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return std::nullopt;
  int full_width = GetDeviceCaps(screen, HORZRES);
  int full_height = GetDeviceCaps(screen, VERTRES);
  if (width > 0 && width < full_width) full_width = width;
  if (height > 0 && height < full_height) full_height = height;
  if (full_width <= 0 || full_height <= 0) {
    ReleaseDC(nullptr, screen);
    return std::nullopt;
  }

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = full_width;
  info.bmiHeader.biHeight = -full_height;  // top-down: row 0 is the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  bool copied = false;
  if (bitmap != nullptr && memory != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, full_width, full_height, screen, 0, 0, SRCCOPY | CAPTUREBLT) != 0;
    GdiFlush();
    SelectObject(memory, previous);
  }
  std::optional<Shot> shot;
  if (copied) {
    shot.emplace();
    shot->width = full_width;
    shot->height = full_height;
    shot->pixels.resize(static_cast<size_t>(full_width) * full_height);
    // 32-bit BI_RGB rows: blue, green, red, unused; no padding at this depth.
    const auto* row = static_cast<const uint8_t*>(bits);
    for (size_t i = 0; i < shot->pixels.size(); ++i) {
      shot->pixels[i] = Pixel{row[4 * i + 2], row[4 * i + 1], row[4 * i]};
    }
  }
  if (memory != nullptr) DeleteDC(memory);
  if (bitmap != nullptr) DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
  return shot;
}

bool click(int x, int y) {
  // Absolute positions count 0..65535 across the primary screen.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 1 || height <= 1) return false;
  INPUT inputs[3] = {};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dx = static_cast<LONG>((x * 65535L + (width - 1) / 2) / (width - 1));
  inputs[0].mi.dy = static_cast<LONG>((y * 65535L + (height - 1) / 2) / (height - 1));
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[2].type = INPUT_MOUSE;
  inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return SendInput(3, inputs, sizeof(INPUT)) == 3;
}

namespace {

// The X key names the tests use, as virtual keys; 0 for a name not known.
WORD virtual_key(const char* name) {
  struct Named {
    const char* name;
    WORD key;
  };
  static const Named kKeys[] = {
      {"Down", VK_DOWN},     {"Up", VK_UP},
      {"Left", VK_LEFT},     {"Right", VK_RIGHT},
      {"Return", VK_RETURN}, {"KP_Enter", VK_RETURN},
      {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},
      {"space", VK_SPACE},   {"BackSpace", VK_BACK},
      {"Home", VK_HOME},     {"End", VK_END},
      {"Alt_L", VK_MENU},    {"Control_L", VK_CONTROL},
      {"Shift_L", VK_SHIFT},
  };
  for (const Named& k : kKeys) {
    if (std::strcmp(k.name, name) == 0) return k.key;
  }
  // "F1".."F12".
  if (name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = name[1] - '0';
    if (name[2] >= '0' && name[2] <= '9' && name[3] == '\0') {
      n = n * 10 + (name[2] - '0');
    } else if (name[2] != '\0') {
      return 0;
    }
    if (n >= 1 && n <= 12) return static_cast<WORD>(VK_F1 + n - 1);
    return 0;
  }
  // One letter or digit: its virtual key is its upper-case character.
  if (name[0] != '\0' && name[1] == '\0') {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<WORD>(c);
  }
  return 0;
}

}  // namespace

bool press_key(const char* key_name) {
  if (key_name == nullptr) return false;
  const WORD key = virtual_key(key_name);
  if (key == 0) return false;
  INPUT inputs[2] = {};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = key;
  inputs[0].ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  // The arrows and the keys above them sit on the extended part of the
  // keyboard; without the flag they read as the number pad's keys.
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END: inputs[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY; break;
    default: break;
  }
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

std::optional<WindowPlace> find_window(const char* title) {
  HWND window = FindWindowA(nullptr, title);
  if (window == nullptr || !IsWindowVisible(window)) return std::nullopt;
  RECT frame;
  RECT client;
  POINT origin = {0, 0};
  if (!GetWindowRect(window, &frame) || !GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
    return std::nullopt;
  }
  WindowPlace place;
  place.frame = Box{frame.left, frame.top, frame.right - 1, frame.bottom - 1};
  place.content = Box{origin.x, origin.y, origin.x + client.right - 1, origin.y + client.bottom - 1};
  return place;
}

}  // namespace screentest

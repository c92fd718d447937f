// Windows on Windows: a Win32 window painted with GDI, in the ANSI API
// (the tools' text is Shift_JIS, the ANSI code page of a cabinet).
//
// Requests from other threads are posted messages (PostMessage is safe from
// any thread): WM_CLOSE to close, and an invalidation to repaint.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/window.h"

namespace plat {

namespace {

// The tools' Shift_JIS texts as UTF-16, for the parts the system draws
// (menus, boxes, the title): they then read right whatever the machine's
// ANSI code page is, not only on a Japanese Windows.
std::wstring wide(const std::string& sjis) {
  if (sjis.empty()) return std::wstring();
  int n = MultiByteToWideChar(932, 0, sjis.data(), static_cast<int>(sjis.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(932, 0, sjis.data(), static_cast<int>(sjis.size()), out.data(), n);
  return out;
}

class GdiCanvas : public Canvas {
 public:
  explicit GdiCanvas(HDC dc) : dc_(dc) {}

  void draw_text(int x, int y, std::string_view sjis_text, const FontRequest& font, Rgb colour) override {
    // A positive height asks for the character cell's height.
    HFONT handle =
        CreateFontA(font.height_px, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                    font.fixed_pitch ? (FIXED_PITCH | FF_MODERN) : (DEFAULT_PITCH | FF_DONTCARE), font.face.c_str());
    HGDIOBJ previous = handle != nullptr ? SelectObject(dc_, handle) : nullptr;
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(colour.r, colour.g, colour.b));
    TextOutA(dc_, x, y, sjis_text.data(), static_cast<int>(sjis_text.size()));
    if (handle != nullptr) {
      SelectObject(dc_, previous);
      DeleteObject(handle);
    }
  }

 private:
  HDC dc_;
};

class Win32ToolWindow : public Window {
 public:
  Win32ToolWindow(const WindowOptions& options, Painter painter) : options_(options), painter_(std::move(painter)) {}

  ~Win32ToolWindow() override {
    HWND hwnd = hwnd_.load();
    if (hwnd != nullptr) DestroyWindow(hwnd);
    if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
    if (background_ != nullptr) DeleteObject(background_);
  }

  bool open() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (options_.own_background) {
      background_ = CreateSolidBrush(RGB(options_.background.r, options_.background.g, options_.background.b));
    }
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32ToolWindow::procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = background_ != nullptr ? background_ : reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = options_.class_name.c_str();
    // A class already registered by this program (a second window) is fine.
    if (RegisterClassExA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    HMENU menu = options_.popup ? nullptr : menu_bar();
    if (!options_.accelerators.empty()) {
      std::vector<ACCEL> table;
      for (const Accelerator& a : options_.accelerators) {
        // A character code (no FVIRTKEY) with Alt.
        table.push_back(
            ACCEL{FALT, static_cast<WORD>(static_cast<unsigned char>(a.key)), static_cast<WORD>(a.command)});
      }
      accelerators_ = CreateAcceleratorTableA(table.data(), static_cast<int>(table.size()));
    }
    DWORD style = options_.popup ? (WS_POPUP | WS_VISIBLE) : WS_OVERLAPPEDWINDOW;
    int x = options_.popup ? options_.x : CW_USEDEFAULT;
    int y = options_.popup ? options_.y : CW_USEDEFAULT;
    HWND hwnd = CreateWindowExA(options_.popup ? WS_EX_TOPMOST : 0, options_.class_name.c_str(), options_.title.c_str(),
                                style, x, y, options_.width, options_.height, nullptr, menu, instance, this);
    if (hwnd == nullptr) {
      if (menu != nullptr) DestroyMenu(menu);
      return false;
    }
    hwnd_ = hwnd;
    SetWindowTextW(hwnd, wide(options_.title).c_str());
    SetForegroundWindow(hwnd);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return true;
  }

  void run() override {
    if (hwnd_.load() == nullptr) return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      HWND hwnd = hwnd_.load();
      if (accelerators_ != nullptr && hwnd != nullptr && TranslateAcceleratorA(hwnd, accelerators_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  // A window destroyed meanwhile makes either call fail harmlessly.
  void request_repaint() override {
    HWND hwnd = hwnd_.load();
    if (hwnd != nullptr) InvalidateRect(hwnd, nullptr, TRUE);
  }
  void request_close() override {
    HWND hwnd = hwnd_.load();
    if (hwnd != nullptr) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  }

  bool start_ticks(unsigned period_ms, std::function<void()> on_tick) override {
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr || period_ms == 0 || on_tick_) return false;
    on_tick_ = std::move(on_tick);
    if (SetTimer(hwnd, kTickTimer, period_ms, nullptr) == 0) {
      on_tick_ = nullptr;
      return false;
    }
    return true;
  }

  void warning_box(const std::string& title, const std::string& text) override {
    MessageBoxW(hwnd_.load(), wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONWARNING);
  }
  void about_box(const std::string& title, const std::string& text) override {
    MessageBoxW(hwnd_.load(), wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
  }

 private:
  static constexpr UINT_PTR kTickTimer = 1;

  HMENU menu_bar() const {
    if (options_.menus.empty()) return nullptr;
    HMENU bar = CreateMenu();
    for (const Menu& menu : options_.menus) {
      HMENU popup = CreatePopupMenu();
      for (const MenuItem& item : menu.items) {
        AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.command), wide(item.label).c_str());
      }
      AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), wide(menu.label).c_str());
    }
    return bar;
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32ToolWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (self->painter_) {
          GdiCanvas canvas(dc);
          self->painter_(canvas);
        }
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_COMMAND:
        if (self->options_.on_command) self->options_.on_command(LOWORD(wparam));
        return 0;
      case WM_TIMER:
        if (wparam == kTickTimer && self->on_tick_) self->on_tick_();
        return 0;
      case WM_DESTROY:
        KillTimer(hwnd, kTickTimer);
        self->hwnd_ = nullptr;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
      default: return DefWindowProcA(hwnd, message, wparam, lparam);
    }
  }

  WindowOptions options_;
  Painter painter_;
  // Read by the requests from other threads; null once destroyed.
  std::atomic<HWND> hwnd_{nullptr};
  HBRUSH background_ = nullptr;
  HACCEL accelerators_ = nullptr;
  std::function<void()> on_tick_;
};

}  // namespace

std::unique_ptr<Window> Window::create(const WindowOptions& options, Painter painter) {
  if (options.width <= 0 || options.height <= 0) return nullptr;
  auto window = std::make_unique<Win32ToolWindow>(options, std::move(painter));
  if (!window->open()) return nullptr;
  return window;
}

}  // namespace plat

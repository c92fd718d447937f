// Windows and text for the cabinet tools.
//
// A tool opens one window, draws Shift_JIS text into it when asked to
// paint, and runs the window's message loop until the window closes.  On
// Windows this is a Win32 window painted with GDI; on Linux a GTK 3 window
// drawn with cairo and Pango.  Only the tools link it (library zefwindow),
// so the cabinet libraries carry no toolkit.
//
// An ordinary window may carry a menu bar and keyboard accelerators, both
// reporting a command number to the window's command handler, and runs
// window timers whose ticks come on the UI thread; it shows modal message
// and about boxes as the desktop draws them.
//
// Threads: create, run, the boxes, start_ticks and the destructor belong to
// one thread, the UI thread, and every handler is called there.  request_repaint and request_close MAY be called from
// any thread (a timer's thread, say) while run() is under way or before it starts; they MUST NOT be called once the
// Window is being destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// A font as the tools ask for it.  The face is the Shift_JIS name of a
// Windows font; where the system has no font of that name the backend
// takes the nearest it has (Linux: a Japanese gothic, then any monospace
// font for a fixed-pitch request).
struct FontRequest {
  std::string face;
  int height_px = 0;  // the character cell's height
  bool fixed_pitch = false;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Draws Shift_JIS text with the top-left corner of its first character
  // cell at (x, y), in the colour, on a transparent background.
  virtual void draw_text(int x, int y, std::string_view sjis_text, const FontRequest& font, Rgb colour) = 0;
};

// A menu entry: its Shift_JIS label, where '&' marks the next character as
// the entry's mnemonic ("&&" is a plain '&'), and the command it reports.
struct MenuItem {
  std::string label;
  int command = 0;
};
struct Menu {
  std::string label;
  std::vector<MenuItem> items;
};
// A character key pressed together with Alt reports the command.
struct Accelerator {
  char key = 0;
  int command = 0;
};

struct WindowOptions {
  std::string title;       // Shift_JIS
  std::string class_name;  // the window class (Linux: the program's class name for the desktop)
  int x = 0, y = 0;        // the top-left corner on the screen (pixels)
  int width = 0, height = 0;
  // A frameless pop-up above other windows, at (x, y) exactly (a full-screen
  // fault display); otherwise an ordinary framed window the desktop places.
  bool popup = false;
  // The background every paint starts from; without it the desktop's
  // colour for window backgrounds.
  bool own_background = false;
  Rgb background;
  // The menu bar (ordinary windows only), the accelerators, and who hears
  // the commands they report.
  std::vector<Menu> menus;
  std::vector<Accelerator> accelerators;
  std::function<void(int command)> on_command;
};

class Window {
 public:
  // Draws the window's content; called on the UI thread for every paint,
  // after the background is drawn.
  using Painter = std::function<void(Canvas& canvas)>;

  // Creates the window and shows it in front, painted once; nullptr when
  // it cannot be created (no display, the OS refuses).
  static std::unique_ptr<Window> create(const WindowOptions& options, Painter painter);

  virtual ~Window() = default;

  // Runs the message loop until the window is closed (request_close, or the
  // user or desktop closing it).  Returns at once when already closed.
  virtual void run() = 0;

  // Ask for a paint / for the window to close; any thread (see above).
  virtual void request_repaint() = 0;
  virtual void request_close() = 0;

  // Starts a window timer: on_tick every period_ms on the UI thread while
  // the message loop runs, until the window closes.  false when the system
  // refuses it (one timer per window).
  virtual bool start_ticks(unsigned period_ms, std::function<void()> on_tick) = 0;

  // Modal boxes over the window, each with an OK button; they return when
  // it is pressed.  Texts are Shift_JIS.
  virtual void warning_box(const std::string& title, const std::string& text) = 0;
  virtual void about_box(const std::string& title, const std::string& text) = 0;
};

}  // namespace plat

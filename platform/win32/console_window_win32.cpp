// The console on Windows.  A game is a windowed program without a console:
// open() gives the process a new console window (AllocConsole), titles it,
// and binds the C library's standard output and input to it ("CONOUT$",
// "CONIN$"), both unbuffered.  A process that already has a console (one
// started from a command prompt, or with its standard handles redirected)
// keeps it and keeps its standard handles where they lead.
//
// Input: on a console the line editing and the console's own echo are
// switched off, so every typed character arrives at once (the input
// thread echoes it), and the keyboard's Enter (a carriage return) counts
// as the line feed that ends a line.  A console handle is waited on
// together with an event that stop_reading() sets, so a blocked read ends
// at once.  Standard input that is a pipe (the tests drive the console so)
// cannot be waited on: it is looked at with PeekNamedPipe every few
// milliseconds between checks of the stop flag.  (Input from a file, or a
// pipe that cannot be peeked, is read blocking: stop_reading() then takes
// effect at the next character or the end of the input.)
//
// Messages are message boxes (MessageBoxA: text, caption).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/console_window.h"

namespace prowl {
namespace {

constexpr DWORD kPipePollMs = 10;
constexpr char kCarriageReturn = '\r';

class Win32Console final : public ConsoleWindow {
 public:
  Win32Console() : stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Win32Console() override {
    if (stop_event_ != nullptr) CloseHandle(stop_event_);
  }

  void open(const char* title) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (opened_) return;
    opened_ = true;
    if (AllocConsole()) {
      FILE* stream = nullptr;
      freopen_s(&stream, "CONOUT$", "w", stdout);
      freopen_s(&stream, "CONIN$", "r", stdin);
    }
    SetConsoleTitleA(title);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode))
      SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  }

  void write(const char* text, std::size_t size) override {
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
  }

  bool read_char(char& c) override {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) return read_console(in, c);
    if (GetFileType(in) == FILE_TYPE_PIPE) return read_pipe(in, c);
    return read_file(in, c);
  }

  void stop_reading() override {
    stopped_ = true;
    if (stop_event_ != nullptr) SetEvent(stop_event_);
  }

  void show_message(const char* text, const char* caption) override { MessageBoxA(nullptr, text, caption, MB_OK); }

 private:
  // Key presses that carry a character; other input events (key releases,
  // the mouse, focus, size) are taken out and passed over.
  bool read_console(HANDLE in, char& c) {
    const HANDLE waits[2] = {stop_event_, in};
    for (;;) {
      if (stopped_) return false;
      const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0 + 1) return false;
      INPUT_RECORD record;
      DWORD read = 0;
      if (!ReadConsoleInputA(in, &record, 1, &read)) return false;
      if (read != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const char typed = record.Event.KeyEvent.uChar.AsciiChar;
      if (typed == 0) continue;
      c = typed == kCarriageReturn ? '\n' : typed;
      return true;
    }
  }

  bool read_pipe(HANDLE in, char& c) {
    for (;;) {
      if (stopped_) return false;
      DWORD waiting = 0;
      // A pipe that cannot be peeked (Wine's stand-in for a Unix pipe) is
      // read as it comes, blocking; a closed one fails the read.
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) return read_file(in, c);
      if (waiting == 0) {
        WaitForSingleObject(stop_event_, kPipePollMs);
        continue;
      }
      return read_file(in, c);
    }
  }

  bool read_file(HANDLE in, char& c) {
    if (stopped_) return false;
    DWORD read = 0;
    return ReadFile(in, &c, 1, &read, nullptr) && read == 1;
  }

  std::mutex lock_;
  bool opened_ = false;
  HANDLE stop_event_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

ConsoleWindow& ConsoleWindow::system() {
  static Win32Console console;
  return console;
}

}  // namespace prowl

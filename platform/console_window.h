// The console the library gives the game: a text window on Windows; on
// Linux the terminal the process runs in (its standard input and output),
// which is what a technician starting the game from a shell sees.
#pragma once

#include <cstddef>

namespace prowl {

class ConsoleWindow {
 public:
  virtual ~ConsoleWindow() = default;

  // Opens the console (once; later calls do nothing), titles it, and makes
  // the process's standard output and input unbuffered and attached to it.
  // On a terminal the input is switched to one character at a time without
  // the terminal's own echo: the input thread echoes what it reads.
  virtual void open(const char* title) = 0;
  virtual void write(const char* text, std::size_t size) = 0;
  // Blocks for the next typed character; false at the end of the input or
  // once stop_reading() was called.
  virtual bool read_char(char& c) = 0;
  // Makes read_char() return false, now and from then on.
  virtual void stop_reading() = 0;
  // A message for the technician (a message box on Windows, a line on the
  // standard error on Linux).
  virtual void show_message(const char* text, const char* caption) = 0;

  // The process's console.
  static ConsoleWindow& system();
};

}  // namespace prowl

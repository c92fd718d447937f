// The console input thread: reads what is typed on the console a character
// at a time, echoes it, and hands each complete line (line feed included)
// to the engine client's command operation.
//
// A line holds at most kMaxLine characters (a 1024-byte buffer with its
// terminating NUL).  A longer line is not cut into a command that was
// never typed: it is dropped whole, up to and including its line feed.
// Lines typed while the engine client is not yet known are dropped too.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "game/engine_interfaces.h"
#include "platform/console_window.h"

namespace prowl {

class CConsoleInput {
 public:
  static constexpr std::size_t kLineBuffer = 1024;
  static constexpr std::size_t kMaxLine = kLineBuffer - 1;

  CConsoleInput(ConsoleWindow& console, const std::atomic<IVEngineClient*>& client);
  // Stops and joins the thread.
  ~CConsoleInput();
  CConsoleInput(const CConsoleInput&) = delete;
  CConsoleInput& operator=(const CConsoleInput&) = delete;

  // Starts the thread (once; later calls do nothing).
  void start();
  // Ends the thread: the console stops reading, the thread is joined.
  void stop();

  // The thread's work, until the console's input ends.
  void run();

 private:
  ConsoleWindow& console_;
  const std::atomic<IVEngineClient*>& client_;
  std::mutex lock_;  // start() and stop() may come from different threads
  std::thread thread_;
  bool started_ = false;
};

}  // namespace prowl

#include "prowl/console_input.h"

#include "platform/module.h"

namespace prowl {

CConsoleInput::CConsoleInput(ConsoleWindow& console, const std::atomic<IVEngineClient*>& client)
    : console_(console), client_(client) {}

CConsoleInput::~CConsoleInput() { stop(); }

void CConsoleInput::start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void CConsoleInput::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!thread_.joinable()) return;
  console_.stop_reading();
  // At process exit on Windows the thread is already gone, ended by the OS
  // wherever it was; joining or detaching it there could wait for good
  // (platform/module.h).
  if (plat::process_is_exiting())
    plat::forget_thread_at_exit(thread_);
  else
    thread_.join();
}

void CConsoleInput::run() {
  char line[kLineBuffer];
  std::size_t length = 0;
  bool too_long = false;
  char c;
  while (console_.read_char(c)) {
    console_.write(&c, 1);
    if (too_long) {
      // The rest of a line that did not fit goes, line feed included.
      if (c == '\n') too_long = false;
      continue;
    }
    line[length++] = c;
    if (c == '\n') {
      line[length] = '\0';
      if (IVEngineClient* client = client_.load()) client->ClientCommand(line);
      length = 0;
    } else if (length == kMaxLine) {
      too_long = true;
      length = 0;
    }
  }
}

}  // namespace prowl

// The console on Linux: the process's terminal.  Output goes to the
// standard output, input is read from the standard input with poll(), so
// stop_reading() (a byte on a pipe) ends a blocked read.  The terminal's
// title is set with the xterm "OSC 0" sequence, which terminals that do not
// know it ignore.  Messages go to the standard error as "caption: text"
// (the text alone when the caption is empty).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/console_window.h"

namespace prowl {
namespace {

class TerminalConsole final : public ConsoleWindow {
 public:
  TerminalConsole() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  }
  ~TerminalConsole() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (terminal_changed_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_);
    for (int fd : stop_pipe_)
      if (fd >= 0) close(fd);
  }

  void open(const char* title) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (opened_) return;
    opened_ = true;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (isatty(STDOUT_FILENO)) std::printf("\033]0;%s\007", title);
    termios t;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &t) == 0) {
      saved_terminal_ = t;
      t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      terminal_changed_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
  }

  void write(const char* text, std::size_t size) override {
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
  }

  bool read_char(char& c) override {
    for (;;) {
      if (stopped_) return false;
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (stopped_ || (fds[1].revents & POLLIN)) return false;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;  // end of input, or the terminal went away
      }
      if (fds[0].revents & POLLNVAL) return false;
    }
  }

  void stop_reading() override {
    stopped_ = true;
    const char byte = 0;
    if (stop_pipe_[1] >= 0) {
      const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
      (void)n;
    }
  }

  void show_message(const char* text, const char* caption) override {
    if (caption[0] == '\0')
      std::fprintf(stderr, "%s\n", text);
    else
      std::fprintf(stderr, "%s: %s\n", caption, text);
  }

 private:
  std::mutex lock_;
  bool opened_ = false;
  bool terminal_changed_ = false;
  termios saved_terminal_{};
  int stop_pipe_[2];
  std::atomic<bool> stopped_{false};
};

}  // namespace

ConsoleWindow& ConsoleWindow::system() {
  static TerminalConsole console;
  return console;
}

}  // namespace prowl

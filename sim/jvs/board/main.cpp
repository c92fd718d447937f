// jvs-board: a simulated JVS chain in its own process, behind a
// pseudo-terminal, so the shipping serial backend meets a board over a real
// tty.  Start-up prints, one a line:
//
//   pty <slave path>      the device to open as COM2
//   sense <file>          the sense line, for serial.sense = file
//   ready
//
// then the program takes control commands on standard input, one a line, and
// answers each with one line on standard output (see control_line.h).  EOF on
// standard input, "quit", SIGTERM or SIGINT end it cleanly: the pty's master
// side closes (the library sees a hang-up) and the temp files go.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/jvs/board/board_controller.h"
#include "sim/jvs/board/board_options.h"
#include "sim/jvs/board/control_line.h"
#include "sim/jvs/board/pty_board.h"
#include "sim/jvs/board/sense_file.h"
#include "sim/jvs/jvs_bus.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kStdinChunk = 4096;

// SIGTERM and SIGINT write a byte here; the control loop polls it.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  const ssize_t written = write(g_signal_pipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

bool install_signal_handlers(std::string* error) {
  if (pipe(g_signal_pipe) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : g_signal_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A full pipe already says "stop"; the handler must never block on it.
  fcntl(g_signal_pipe[1], F_SETFL, fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0) {
    *error = std::string("sigaction: ") + std::strerror(errno);
    return false;
  }
  // A controller that went away must not kill the board in the middle of an
  // answer: the write fails and the end of standard input ends the program.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The symlink --link asks for; removed with this object if it still points
// at the pty.
class PtyLink {
 public:
  static std::unique_ptr<PtyLink> make(const std::string& link, const std::string& target, std::string* error) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
      // Only a link left by a board that was killed is replaced: its pty
      // went with that board, so the link points nowhere.  A link to a pty
      // that exists may be another running board's, and taking it over
      // would also remove it at our exit; anything else is not ours.
      if (!S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symlink";
        return nullptr;
      }
      struct stat target_st;
      if (stat(link.c_str(), &target_st) == 0) {
        *error = link + " already links to " + link_target(link) +
                 ", which exists (another board's pty?); remove the link if no board uses it";
        return nullptr;
      }
      unlink(link.c_str());
    }
    // symlink never replaces: a link another board made after the checks
    // above is not taken over.  (Two boards that both found the same stale
    // link at the same moment may still race; nothing in the file system
    // removes a link only if it is still the one looked at.)
    if (symlink(target.c_str(), link.c_str()) != 0) {
      *error = "symlink " + link + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<PtyLink>(new PtyLink(link, target));
  }
  ~PtyLink() {
    if (link_target(link_) == target_) unlink(link_.c_str());
  }

 private:
  // What a symlink names (cut names count as none), or "" when it is none.
  static std::string link_target(const std::string& link) {
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
    return std::string(buf, static_cast<size_t>(n));
  }

  PtyLink(std::string link, std::string target) : link_(std::move(link)), target_(std::move(target)) {}
  std::string link_, target_;
};

enum class LoopEnd { Quit, EndOfInput, Signal };

// Reads control lines until quit, the end of standard input or a signal.
LoopEnd control_loop(jvsboard::BoardController& controller) {
  jvsboard::ControlLineSplitter splitter;
  std::vector<jvsboard::ControlLineSplitter::Line> lines;
  char buf[kStdinChunk];
  // Answers the lines cut so far; true once one of them was "quit".
  const auto answer_lines = [&]() {
    for (const auto& line : lines) {
      if (line.too_long) {
        say("error " + jvsboard::line_too_long_error() + "\n");
        continue;
      }
      const jvsboard::ParsedLine parsed = jvsboard::parse_control_line(line.text);
      if (!parsed.command) {
        say("error " + parsed.error + "\n");
        continue;
      }
      say(controller.answer(*parsed.command));
      if (parsed.command->verb == jvsboard::Verb::Quit) return true;
    }
    lines.clear();
    return false;
  };
  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return LoopEnd::EndOfInput;
    }
    if (fds[1].revents != 0) return LoopEnd::Signal;
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // the end, or standard input failed: the same to us
      splitter.finish(lines);
      answer_lines();
      return LoopEnd::EndOfInput;
    }
    splitter.feed(buf, static_cast<size_t>(n), lines);
    if (answer_lines()) return LoopEnd::Quit;
  }
}

int run(const jvsboard::BoardOptions& options) {
  std::string error;
  if (!install_signal_handlers(&error)) {
    std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
    return kExitFailed;
  }
  jvssim::JvsBus bus(options.nodes);
  bus.set_wire_time(options.wire_time);
  bus.set_sniffer(options.sniff);

  auto sense = jvsboard::SenseFile::create(options.sense_file, &error);
  if (!sense) {
    std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
    return kExitFailed;
  }
  auto board = jvsboard::PtyBoard::open(bus, *sense, &error);
  if (!board) {
    std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
    return kExitFailed;
  }
  std::unique_ptr<PtyLink> link;
  if (!options.link.empty()) {
    link = PtyLink::make(options.link, board->slave_path(), &error);
    if (!link) {
      std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
      return kExitFailed;
    }
  }
  board->sync_sense();  // an empty chain has the line set from the start
  if (!board->start(&error)) {
    std::fprintf(stderr, "jvs-board: %s\n", error.c_str());
    return kExitFailed;
  }

  jvsboard::BoardController::Hooks hooks;
  hooks.sense_changed = [&] { board->sync_sense(); };
  hooks.dropped_bytes = [&] { return board->dropped_bytes(); };
  jvsboard::BoardController controller(bus, options.card_id, hooks);

  say("pty " + board->slave_path() + "\nsense " + sense->path() + "\nready\n");
  control_loop(controller);

  // The master side closes with the board (the library sees a hang-up);
  // then the link and the sense file go.
  board.reset();
  link.reset();
  sense.reset();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "jvs-board";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const jvsboard::ParsedOptions parsed = jvsboard::parse_board_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "jvs-board: %s\n%s", parsed.error.c_str(), jvsboard::board_usage(program).c_str());
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::fputs(jvsboard::board_usage(program).c_str(), stdout);
    return kExitOk;
  }
  if (parsed.options->version) {
    std::printf("jvs-board (ZEF cabinet) %s\n", ZEF_VERSION);
    return kExitOk;
  }
  return run(*parsed.options);
}

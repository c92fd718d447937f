/*
 * Runs a board program as a child over pipes and talks to it line by line. start() comes before
 * any command, since it takes the three start lines off the same output that answers are read
 * from. Bytes read past a newline stay in out_ for the next read. Line reads and exit waits give
 * up after the patience, while the two calls that read a stream to its end do not.
 */
#include "sim/jvs/board/board_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace jvsboard {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The board's output is lines of at most a few hundred bytes; a run-away
// child cannot make this process hold more than this of it.
constexpr size_t kMaxBufferedOutput = 1 << 20;
// How long the frames answer may be, in lines.
constexpr long kMaxFrameLines = 100'000;

}  // namespace

BoardProcess::BoardProcess(const std::string& program, const std::vector<std::string>& args, bool capture_stderr,
                           milliseconds patience)
    : patience_(patience) {
  // A board that has ended must fail this process's writes, not kill it.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // O_CLOEXEC keeps the child from inheriting ends it has no use for; the dup2 actions below make
  // copies without that flag. Were the child to hold in[1], it would never see the end of its own
  // input. A failure here leaves pid_ at -1, which start() reports.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && pipe2(err, O_CLOEXEC) != 0)) {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its copies of the child's ends: with out[1] still open here, reads would
  // never see the end of the output.
  close(in[0]);
  close(out[1]);
  if (capture_stderr) close(err[1]);
  to_board_ = in[1];
  from_board_ = out[0];
  errors_ = err[0];
  if (rc != 0) pid_ = -1;
}

BoardProcess::~BoardProcess() {
  // The board removes its temp folder, sense file and link only when it
  // ends by itself: the end of its input first (closing its output too, so
  // a board blocked on a full pipe goes on to read that end), then SIGTERM,
  // which it also ends cleanly on; SIGKILL only for a board that takes
  // neither, and that one leaves its files behind.
  for (int* fd : {&to_board_, &from_board_, &errors_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (pid_ <= 0) return;
  if (wait_exit()) return;
  kill(pid_, SIGTERM);
  if (wait_exit()) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool BoardProcess::start(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!running()) {
    *error = "the board program did not start";
    return false;
  }
  // Each line gets the full patience, so a board that runs but stays silent holds this for three
  // times that, 30 s by default.
  const auto pty = read_line();
  const auto sense = read_line();
  const auto ready = read_line();
  if (!pty || pty->rfind("pty ", 0) != 0 || !sense || sense->rfind("sense ", 0) != 0 ||
      ready != std::optional<std::string>("ready")) {
    *error = "the board did not print its start lines";
    return false;
  }
  pty_path_ = pty->substr(4);
  sense_path_ = sense->substr(6);
  return true;
}

// One deadline covers the whole line, however many reads it takes. If the lines "ok 2" and "ab"
// arrive in one read, the first call returns "ok 2" and the next finds "ab" in out_ without
// polling.
std::optional<std::string> BoardProcess::read_line() {
  if (from_board_ < 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + patience_;
  for (;;) {
    const size_t newline = out_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_.substr(0, newline);
      out_.erase(0, newline + 1);
      return line;
    }
    if (out_.size() > kMaxBufferedOutput) return std::nullopt;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p = {from_board_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(from_board_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out_.append(buf, static_cast<size_t>(n));
  }
}

// A write may take only part of the text, so done counts what went. On false, some of it may
// already be in the pipe.
bool BoardProcess::write_raw(const std::string& text) {
  if (to_board_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(to_board_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string BoardProcess::command(const std::string& line) {
  if (!write_raw(line + "\n")) return "<no answer>";
  return read_line().value_or("<no answer>");
}

std::optional<std::vector<std::string>> BoardProcess::frames() {
  const std::string head = command("get frames");
  if (head.rfind("ok ", 0) != 0) return std::nullopt;
  char* end = nullptr;
  const long count = std::strtol(head.c_str() + 3, &end, 10);
  // Refuses "ok " without digits, "ok 3x" and a count outside 0..100000 before any frame line is
  // read. "ok 0" gives an empty list, not nullopt.
  if (end == head.c_str() + 3 || *end != '\0' || count < 0 || count > kMaxFrameLines) return std::nullopt;
  std::vector<std::string> lines;
  for (long i = 0; i < count; ++i) {
    auto line = read_line();
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  return lines;
}

void BoardProcess::close_input() {
  if (to_board_ >= 0) close(to_board_);
  to_board_ = -1;
}

// Polls every 5 ms because waitpid() itself takes no timeout.
std::optional<int> BoardProcess::wait_exit() {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + patience_;
  while (SteadyClock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused, so it is forgotten to keep later signals off another
      // process. The status is thus handed out once; a further call gives nullopt. Death by
      // SIGTERM (15) gives 143.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return std::nullopt;
}

// The guard matters: kill() with -1 would signal every process this one may signal.
void BoardProcess::send_signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Blocks until the stream's writers have closed it, so call it when the board is ending. The size
// is checked before each read, so the text can pass 1 MiB by up to 4095 bytes.
std::string BoardProcess::all_errors() {
  std::string text;
  if (errors_ < 0) return text;
  char buf[4096];
  ssize_t n;
  while (text.size() < kMaxBufferedOutput && (n = read(errors_, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

// Starts with what read_line() buffered but did not return, then blocks and is limited as
// all_errors() is.
std::string BoardProcess::rest_of_output() {
  std::string text = out_;
  out_.clear();
  if (from_board_ < 0) return text;
  char buf[4096];
  ssize_t n;
  while (text.size() < kMaxBufferedOutput && (n = read(from_board_, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace jvsboard

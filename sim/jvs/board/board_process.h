// jvs-board as a child process: started with pipes on its standard
// streams, its start lines read, its control lines sent and answered.  What
// the I/O library's tests, the benchmark and the cabinet simulator use to
// run a board in another process (POSIX only, like the board).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jvsboard {

class BoardProcess {
 public:
  // How long a read of the board's output waits; long, for loaded
  // sanitizer runs.
  static constexpr std::chrono::milliseconds kDefaultPatience{10'000};

  // Starts program with args.  capture_stderr keeps what the board writes
  // there for all_errors(); otherwise it goes to this process's stderr.
  BoardProcess(const std::string& program, const std::vector<std::string>& args, bool capture_stderr = false,
               std::chrono::milliseconds patience = kDefaultPatience);
  // A board still running is ended the way that lets it clean up (its
  // input closed, then SIGTERM, each given the patience) and reaped.
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // Reads the three start lines ("pty ...", "sense ...", "ready").  false,
  // with *error saying why, unless they came.
  bool start(std::string* error);
  const std::string& pty_path() const { return pty_path_; }
  const std::string& sense_path() const { return sense_path_; }

  // One line of the board's output, without its newline; nullopt at its end
  // or when nothing came within the patience.
  std::optional<std::string> read_line();
  // Writes text to the board's input as it is; false when the board no
  // longer reads it.
  bool write_raw(const std::string& text);
  // Sends one control line and returns its one-line answer ("ok ...",
  // "error ..."), or "<no answer>".
  std::string command(const std::string& line);
  // "get frames": every master frame the board logged since the last
  // "clear", as hex; nullopt when the answer was not what it should be.
  std::optional<std::vector<std::string>> frames();

  // Closes the board's input: it ends, and its pty hangs up.
  void close_input();
  // The exit status (128 + signal for a signal) once the board has ended,
  // or nullopt when it has not within the patience.
  std::optional<int> wait_exit();
  void send_signal(int sig);

  // Everything the board wrote to a captured stderr, up to its end.
  std::string all_errors();
  // What is left of its output, up to its end.
  std::string rest_of_output();

 private:
  std::chrono::milliseconds patience_;
  pid_t pid_ = -1;
  int to_board_ = -1;
  int from_board_ = -1;
  int errors_ = -1;
  std::string out_;
  std::string pty_path_;
  std::string sense_path_;
};

}  // namespace jvsboard

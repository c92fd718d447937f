// Starting programs.
//
// A program is started from a command line in the Windows form: one text,
// the program first, then its arguments, split by the rules of the Microsoft
// C runtime (split_command_line below).  On Windows CreateProcess takes the
// line as it stands; elsewhere the line is split by those same rules and the
// program is looked up on PATH.  No shell takes part anywhere: a command
// line runs one program with its arguments, whatever characters it holds.
//
// The new process inherits no handles or descriptors (beyond standard
// input, output and error elsewhere than Windows), runs at normal priority
// with the caller's environment, in the given working directory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct StartOptions {
  // The process leads a process group of its own (Windows: a new console
  // process group), so a console break or a signal sent to the caller's
  // group does not reach it.
  bool new_process_group = false;
};

class Process {
 public:
  // Starts the command line; an empty working directory keeps the caller's.
  // nullopt when the program cannot be started (not found, not runnable,
  // no such working directory, an empty line).
  static std::optional<Process> start(const std::string& command_line, const std::string& working_dir,
                                      const StartOptions& options = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // Lets go of the process without waiting for it or ending it.
  ~Process();

  // Waits until the process ends; its exit code (a POSIX process ended by a
  // signal reads 128 + the signal's number), or nullopt when it cannot be
  // waited for (already waited for, or the OS refuses).
  std::optional<int> wait();

  struct Impl;

 private:
  Process();
  explicit Process(std::unique_ptr<Impl> impl);
  // The OS's part of start() and wait() (one per backend).
  static std::optional<Process> start_os(const std::string& command_line, const std::string& working_dir,
                                         const StartOptions& options);
  std::optional<int> wait_os();

  std::unique_ptr<Impl> impl_;
  bool dry_run_ = false;  // started by the dry run: nothing to wait for
};

// Dry run, for tests of code that starts programs: while a hook is set,
// Process::start() starts nothing and hands each start to the hook instead,
// on the starting thread.  The hook answers true for a start that
// "succeeded" (the process's wait() then returns 0 at once) or false for a
// program that cannot be started (start() returns nullopt).  The hook MUST
// be thread-safe and MUST NOT start programs itself.  An empty function
// ends the dry run.
struct StartRequest {
  std::string command_line;
  std::string working_dir;
  StartOptions options;
};
using DryRunHook = std::function<bool(const StartRequest& request)>;
void set_process_dry_run(DryRunHook hook);

// Splits a command line into its words as a program built with the
// Microsoft C runtime (2008 and later) reads its arguments:
// - the program (first word) ends at the first space or tab, or, when it
//   starts with a quote, at the next quote; backslashes are plain there;
// - other words are separated by spaces and tabs outside quotes;
// - 2n backslashes before a quote give n backslashes and the quote opens or
//   closes a quoted part; 2n+1 backslashes before a quote give n
//   backslashes and a literal quote; backslashes before anything else stand
//   as they are;
// - inside a quoted part, two quotes give one literal quote.
std::vector<std::string> split_command_line(std::string_view line);

// A word written for such a command line: quoted, its backslashes and
// quotes escaped, so that split_command_line (and the C runtime) gives the
// word back as it stands, whatever characters it holds.  Not for the
// program word, which has no escapes.
std::string quote_command_word(std::string_view word);

}  // namespace plat

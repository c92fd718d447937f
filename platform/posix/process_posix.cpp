// Starting programs on POSIX: the Windows-form command line is split by the
// same rules a Windows program applies to it, and the words are handed to
// posix_spawnp, which finds the program on PATH.  glibc's posix_spawn
// reports a failed chdir or exec as its result, so a program that cannot
// run is a failed start, not a child that exits at once.
#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

extern char** environ;

namespace plat {

struct Process::Impl {
  pid_t pid = -1;
};

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
// A child never waited for stays a zombie until this process ends; the
// callers that start and forget (the launcher) end right after.
Process::~Process() = default;

std::optional<Process> Process::start_os(const std::string& command_line, const std::string& working_dir,
                                         const StartOptions& options) {
  std::vector<std::string> words = split_command_line(command_line);
  if (words.empty() || words[0].empty()) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  bool ok = true;
  if (!working_dir.empty()) ok = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()) == 0;
  // Nothing of ours beyond the standard three goes to the child.
  if (ok) ok = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  if (ok && options.new_process_group) {
    // Process group 0: the child's own id.
    ok = posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0;
  }
  pid_t pid = -1;
  if (ok) ok = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  return Process(std::move(impl));
}

std::optional<int> Process::wait_os() {
  if (!impl_ || impl_->pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(impl_->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != impl_->pid) return std::nullopt;
  impl_->pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace plat

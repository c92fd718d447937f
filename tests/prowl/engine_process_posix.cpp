// The engine process on a pseudo-terminal: its standard input and output
// are the terminal's slave side (its controlling terminal, in a session of
// its own), its standard error a pipe of its own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "engine_process.h"

namespace prowltest {

struct EngineProcess::Os {
  int master = -1;
  int stderr_pipe = -1;
  pid_t pid = -1;
  // Set once exit_status() has reaped the child; from then on the pid may belong to another
  // process, so the destructor must not signal it.
  bool waited = false;
};

EngineProcess::EngineProcess(const char* prowl, const char* menushell) : os_(std::make_unique<Os>()) {
  // O_NOCTTY keeps the test process itself from acquiring this terminal as its controlling one.
  os_->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (os_->master < 0 || grantpt(os_->master) != 0 || unlockpt(os_->master) != 0) return;
  const std::string slave = ptsname(os_->master);
  int err[2];
  if (pipe(err) != 0) return;
  os_->pid = fork();
  if (os_->pid == 0) {
    // Must come before the open: a session leader without a controlling terminal gets the first
    // terminal it opens.
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(err[1], 2);
    execl(PROWL_ENGINE_HOST, PROWL_ENGINE_HOST, ENGINE_LIBRARY, prowl, menushell, static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's copy left open, error_output() would never see the end of the pipe.
  close(err[1]);
  os_->stderr_pipe = err[0];
}

EngineProcess::~EngineProcess() {
  if (os_->pid > 0 && !os_->waited) {
    kill(os_->pid, SIGKILL);
    waitpid(os_->pid, nullptr, 0);
  }
  if (os_->master >= 0) close(os_->master);
  if (os_->stderr_pipe >= 0) close(os_->stderr_pipe);
}

bool EngineProcess::started() const { return os_->pid > 0; }

bool EngineProcess::read_more() {
  for (;;) {
    char buf[512];
    const ssize_t n = read(os_->master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EIO: every slave descriptor is closed
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

void EngineProcess::type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(os_->master, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int EngineProcess::exit_status() {
  int status = 0;
  waitpid(os_->pid, &status, 0);
  os_->waited = true;
  // Death by a signal gives -1, which no normal exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until every write end of the pipe is closed, in practice the process's end. The text is
// consumed, so a second call returns an empty string.
std::string EngineProcess::error_output() {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(os_->stderr_pipe, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace prowltest

// prowl in a stand-in engine process whose terminal is a pseudo-terminal
// that the test drives as a technician's keyboard and screen: the console
// comes up titled, the engine's printed text arrives, typed lines reach
// the engine's client; unloading prowl puts the menu module's own console
// back; a menu module without a factory shows the loader's message.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

class EngineProcess {
 public:
  EngineProcess(const char* prowl, const char* menushell) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    int err[2];
    if (pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(err[1], 2);
      execl(PROWL_ENGINE_HOST, PROWL_ENGINE_HOST, ENGINE_LIBRARY, prowl, menushell, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    stderr_ = err[0];
  }
  ~EngineProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (stderr_ >= 0) close(stderr_);
  }

  bool started() const { return pid_ > 0; }

  // Reads the terminal until `text` has arrived (true) or the process has
  // closed it (false).  Everything read so far is in screen().
  bool wait_for(const std::string& text) {
    while (screen_.find(text, searched_) == std::string::npos) {
      char buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EIO: every slave descriptor is closed
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    searched_ = screen_.find(text, searched_) + text.size();
    return true;
  }

  void type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(master_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // The process's exit status, once it has ended.
  int exit_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string error_output() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(stderr_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  const std::string& screen() const { return screen_; }
  // What arrived after the last text waited for.
  std::string since(std::size_t from) const { return screen_.substr(from); }
  std::size_t mark() const { return searched_; }

 private:
  int master_ = -1;
  int stderr_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string screen_;
  std::size_t searched_ = 0;
};

TEST(ProwlInEngine, ConsoleShowsPrintsAndTakesCommands) {
  EngineProcess engine(PROWL_LIBRARY, MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("\033]0;Debug Console\007")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("hooked console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("console ready 3")) << engine.screen();

  // Typed characters are echoed once (the terminal's own echo is off) and
  // the line reaches the engine's client, which the engine prints back.
  engine.type("status\n");
  ASSERT_TRUE(engine.wait_for("status")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("engine ran: status")) << engine.screen();

  // A line longer than the console's line buffer is not run, not even cut
  // short; the next line is.
  const std::size_t before_long = engine.mark();
  engine.type(std::string(1100, 'x') + "\nafter\n");
  ASSERT_TRUE(engine.wait_for("engine ran: after")) << engine.screen();
  EXPECT_EQ(engine.since(before_long).find("engine ran: x"), std::string::npos);

  engine.type("quit\n");
  ASSERT_TRUE(engine.wait_for("engine ran: quit")) << engine.screen();
  // Unloading prowl stopped its input thread and took its hook out.
  ASSERT_TRUE(engine.wait_for("after unload: menu module console")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0) << engine.error_output();
}

TEST(ProwlInEngine, WithoutProwlTheMenuModuleKeepsItsConsole) {
  EngineProcess engine("-", MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("menu module console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("in-game console holds: console ready 3")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0);
  EXPECT_EQ(engine.screen().find("Debug Console"), std::string::npos);
}

TEST(ProwlInEngine, MenuModuleWithoutFactoryShowsTheLoaderMessageAndLoads) {
  EngineProcess engine(PROWL_LIBRARY, MENUSHELL_WITHOUT_FACTORY_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("menu module without factory loaded")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0);
  // The loader's own text, as message and caption.
  const std::string err = engine.error_output();
  EXPECT_NE(err.find("undefined symbol: CreateInterface"), std::string::npos) << err;
}

}  // namespace

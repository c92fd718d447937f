// prowl in a stand-in engine process on Windows, its standard input and
// output pipes that the test drives as a technician's keyboard and screen:
// loading the menu module through the hooked LoadLibraryA brings the
// console up, the engine's printed text arrives, typed lines reach the
// engine's client.  prowl keeps itself loaded once its console runs, so
// after FreeLibrary the menu module's factory still hands out prowl's
// console.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class EngineProcess {
 public:
  EngineProcess(const char* prowl, const char* menushell) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0)) return;
    if (!CreatePipe(&from_child_, &child_out, &inherit, 0)) return;
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = child_out;
    std::string command =
        std::string("\"") + PROWL_ENGINE_HOST + "\" " + ENGINE_LIBRARY + " " + prowl + " " + menushell;
    started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~EngineProcess() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (to_child_ != nullptr) CloseHandle(to_child_);
    if (from_child_ != nullptr) CloseHandle(from_child_);
  }

  bool started() const { return started_; }

  // Reads the output until `text` has arrived (true) or the process has
  // closed it (false).  Everything read so far is in screen().
  bool wait_for(const std::string& text) {
    while (screen_.find(text, searched_) == std::string::npos) {
      char buf[512];
      DWORD n = 0;
      if (!ReadFile(from_child_, buf, sizeof buf, &n, nullptr) || n == 0) return false;
      screen_.append(buf, n);
    }
    searched_ = screen_.find(text, searched_) + text.size();
    return true;
  }

  void type(const std::string& text) {
    DWORD written = 0;
    WriteFile(to_child_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  int exit_status() {
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

  const std::string& screen() const { return screen_; }
  std::string since(std::size_t from) const { return screen_.substr(from); }
  std::size_t mark() const { return searched_; }

 private:
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  std::string screen_;
  std::size_t searched_ = 0;
};

TEST(ProwlInEngine, ConsoleShowsPrintsAndTakesCommands) {
  EngineProcess engine(PROWL_LIBRARY, MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("hooked console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("console ready 3")) << engine.screen();

  // Typed characters are echoed and the line reaches the engine's client,
  // which the engine prints back.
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
  // prowl pinned itself when its console came up: its hook stays in.
  ASSERT_TRUE(engine.wait_for("after unload: hooked console")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0) << engine.screen();
}

TEST(ProwlInEngine, WithoutProwlTheMenuModuleKeepsItsConsole) {
  EngineProcess engine("-", MENUSHELL_LIBRARY);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.wait_for("menu module console")) << engine.screen();
  ASSERT_TRUE(engine.wait_for("in-game console holds: console ready 3")) << engine.screen();
  EXPECT_EQ(engine.exit_status(), 0);
}

}  // namespace

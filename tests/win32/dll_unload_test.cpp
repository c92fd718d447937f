// The DLLs given back with FreeLibrary while their threads run, and a
// process that ends while they run.
//
// Windows unloads a DLL under the loader lock, which every ending thread
// needs too: a DLL that joined its threads there would never come back from
// FreeLibrary.  Ours keep themselves loaded once they run threads, so
// FreeLibrary returns, the library stays where it was and goes on working.
// Each test is a process of its own (ctest runs them one by one): its end,
// with the threads still running, is part of the test, and a hang there
// fails it by ctest's time-out.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A thread function is stdcall (WINAPI); a lambda converts only to a cdecl
// pointer, which on i686 would leave the argument on the stack for the
// caller that never pops it.
DWORD WINAPI free_library_thread(LPVOID module) {
  FreeLibrary(static_cast<HMODULE>(module));
  return 0;
}

// FreeLibrary on a thread of its own, so that a hang shows as a failure
// here rather than as a test that never ends.
bool free_library_returns(HMODULE module) {
  HANDLE t = CreateThread(nullptr, 0, free_library_thread, module, 0, nullptr);
  if (t == nullptr) return false;
  const DWORD r = WaitForSingleObject(t, 60000);
  CloseHandle(t);
  return r == WAIT_OBJECT_0;
}

template <typename F>
F function(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The service library starts its card poll thread while it loads.
TEST(DllUnload, TheServiceLibraryStaysLoadedAndWorkingAfterFreeLibrary) {
  HMODULE vetra = LoadLibraryA("vetra.dll");
  ASSERT_NE(vetra, nullptr) << GetLastError();
  auto get_state = function<int (*)()>(vetra, "Vetra_GetState");
  ASSERT_NE(get_state, nullptr);
  const int state = get_state();

  ASSERT_TRUE(free_library_returns(vetra));
  ASSERT_TRUE(free_library_returns(vetra));  // more calls than loads change nothing
  EXPECT_EQ(GetModuleHandleA("vetra.dll"), vetra);
  EXPECT_EQ(get_state(), state);
}

class IoLibrary : public ::testing::Test {
 protected:
  // COM2 is the pseudo-terminal behind COM5 (the wine_com_pair fixture);
  // the sense line is read from a file that says "clear".
  void SetUp() override {
    char dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    sense_ = std::string(dir) + "zef-sense-" + std::to_string(GetCurrentProcessId());
    std::ofstream(sense_) << "1";
    _putenv_s("ZEF_SERIAL_COM2", "\\\\.\\COM5");
    _putenv_s("ZEF_SERIAL_SENSE", "file");
    _putenv_s("ZEF_SERIAL_SENSE_FILE", sense_.c_str());
    vekman_ = LoadLibraryA("vekman.dll");
    ASSERT_NE(vekman_, nullptr) << GetLastError();
    init_ = function<bool (*)()>(vekman_, "Vek_Init");
    exit_ = function<bool (*)()>(vekman_, "Vek_Exit");
    get_state_ = function<int (*)()>(vekman_, "Vek_GetState");
    ASSERT_TRUE(init_ && exit_ && get_state_);
    ASSERT_TRUE(init_());
  }
  void TearDown() override { DeleteFileA(sense_.c_str()); }

  std::string sense_;
  HMODULE vekman_ = nullptr;
  bool (*init_)() = nullptr;
  bool (*exit_)() = nullptr;
  int (*get_state_)() = nullptr;
};

TEST_F(IoLibrary, FreeLibraryWithoutVekExitLeavesTheIoRunning) {
  ASSERT_TRUE(free_library_returns(vekman_));
  EXPECT_EQ(GetModuleHandleA("vekman.dll"), vekman_);
  // Still the same library, still answering; Vek_Exit stops it as ever.
  (void)get_state_();
  EXPECT_TRUE(exit_());
  EXPECT_EQ(get_state_(), -1);
  EXPECT_TRUE(free_library_returns(vekman_));
}

// Nothing is stopped: the process ends with the polling thread, the link
// worker and the card poll thread running, and with the service library's
// request threads (a configuration download, news pictures, a ranking)
// starting or already ending, as when a game quits while requests run:
// each of those threads holds the thread library's own lock for a while
// at its start and again at its end.
TEST_F(IoLibrary, TheProcessEndsWhileTheLibrariesRun) {
  HMODULE vetra = LoadLibraryA("vetra.dll");
  ASSERT_NE(vetra, nullptr);
  auto get_cfg = function<int (*)(const char*)>(vetra, "VetraCfg_GetCfg");
  auto get_news = function<int (*)(const char*)>(vetra, "VetraNews_GetImage");
  auto get_ranking = function<bool (*)()>(vetra, "Vetra_GetRankingBattle");
  ASSERT_TRUE(get_cfg && get_news && get_ranking);
  char dir[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
  get_cfg(nullptr);
  get_news(dir);
  get_ranking();
}

// The same end, many times over, each in a process of its own: where the OS
// catches each thread differs from run to run, and a teardown that touches
// what a thread was inside of hangs only in some of them: a condition
// variable it was entering or leaving a wait on, or the thread library's
// thread-list lock, which a thread holds while it starts and again once its
// body has returned (a detach at exit waited on it for good: with the
// request threads above, within the first 30 ends; without them, one end in
// 25 to 100 on a loaded machine).  Fifty ends catch a fault of that kind
// with good odds and take a few seconds; ZEF_PROCESS_EXIT_RUNS=<count> asks
// for another count (200 for a longer hunt).
constexpr int kDefaultProcessExitRuns = 50;

TEST(ProcessExit, EveryEndWhileTheLibrariesRunComesBack) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const char* runs_text = std::getenv("ZEF_PROCESS_EXIT_RUNS");
  const int runs = runs_text != nullptr && std::atoi(runs_text) > 0 ? std::atoi(runs_text) : kDefaultProcessExitRuns;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    std::string command = std::string("\"") + self + "\" --gtest_filter=IoLibrary.TheProcessEndsWhileTheLibrariesRun";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    ASSERT_EQ(code, 0u);
  }
}

}  // namespace

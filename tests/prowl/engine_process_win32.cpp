// The engine process on pipes: its standard input one pipe, its standard
// output and error another (a console window would be the technician's,
// not the test's).
#include <windows.h>

#include "engine_process.h"

namespace prowltest {

struct EngineProcess::Os {
  HANDLE to_child = nullptr;
  HANDLE from_child = nullptr;
  PROCESS_INFORMATION process{};
  // Tells whether process holds real handles; the destructor waits on and closes them only then.
  bool started = false;
};

EngineProcess::EngineProcess(const char* prowl, const char* menushell) : os_(std::make_unique<Os>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr;
  HANDLE child_out = nullptr;
  if (!CreatePipe(&child_in, &os_->to_child, &inherit, 0)) return;
  if (!CreatePipe(&os_->from_child, &child_out, &inherit, 0)) {
    CloseHandle(child_in);
    return;
  }
  // The security attributes made both ends of each pipe inheritable. The test's own ends are taken
  // out again, since a child holding a copy of to_child would keep its own standard input from
  // ever ending.
  SetHandleInformation(os_->to_child, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(os_->from_child, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_out;
  std::string command = std::string("\"") + PROWL_ENGINE_HOST + "\" " + ENGINE_LIBRARY + " " + prowl + " " + menushell;
  // CreateProcessA may modify the command line, so it gets the string's own buffer. With no
  // application name given, the program is taken from the first token, which the quotes keep whole
  // if the path has spaces.
  os_->started =
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &os_->process) != 0;
  // Closed whether or not the start succeeded. While the test held child_out, ReadFile would wait
  // forever instead of failing once the child is gone.
  CloseHandle(child_in);
  CloseHandle(child_out);
}

EngineProcess::~EngineProcess() {
  if (os_->started) {
    // A zero timeout only polls, so a process that has already exited is not terminated.
    if (WaitForSingleObject(os_->process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(os_->process.hProcess, 1);
    CloseHandle(os_->process.hProcess);
    CloseHandle(os_->process.hThread);
  }
  if (os_->to_child != nullptr) CloseHandle(os_->to_child);
  if (os_->from_child != nullptr) CloseHandle(os_->from_child);
}

bool EngineProcess::started() const { return os_->started; }

bool EngineProcess::read_more() {
  char buf[512];
  DWORD n = 0;
  // A failed read is the normal end here: the pipe breaks once its last write handle is closed.
  if (!ReadFile(os_->from_child, buf, sizeof buf, &n, nullptr) || n == 0) return false;
  screen_.append(buf, n);
  return true;
}

void EngineProcess::type(const std::string& text) {
  DWORD written = 0;
  WriteFile(os_->to_child, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int EngineProcess::exit_status() {
  // The handle stays open until the destructor, so the exit code can be asked for more than once.
  WaitForSingleObject(os_->process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(os_->process.hProcess, &code);
  return static_cast<int>(code);
}

std::string EngineProcess::error_output() { return std::string(); }

}  // namespace prowltest

// Starting programs on Windows: CreateProcess with the command line as it
// stands (the program splits it itself), no inherited handles, normal
// priority class (in a process group of its own when asked), the caller's
// environment, default start-up information (a window shown normally).
#include <windows.h>

#include <vector>

#include "platform/process.h"

namespace plat {

struct Process::Impl {
  HANDLE process = nullptr;
  ~Impl() {
    if (process != nullptr) CloseHandle(process);
  }
};

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::optional<Process> Process::start_os(const std::string& command_line, const std::string& working_dir,
                                         const StartOptions& options) {
  if (split_command_line(command_line).empty()) return std::nullopt;
  // CreateProcess may write into the command line: it gets a copy.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = NORMAL_PRIORITY_CLASS;
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      working_dir.empty() ? nullptr : working_dir.c_str(), &si, &pi)) {
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  return Process(std::move(impl));
}

std::optional<int> Process::wait_os() {
  if (!impl_ || impl_->process == nullptr) return std::nullopt;
  if (WaitForSingleObject(impl_->process, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  const BOOL got = GetExitCodeProcess(impl_->process, &code);
  CloseHandle(impl_->process);
  impl_->process = nullptr;
  if (!got) return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace plat

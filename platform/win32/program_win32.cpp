// The executable's path on Windows: the module file name of the process's
// own image (module handle NULL), in the ANSI code page.
#include <windows.h>

#include <vector>

#include "platform/program.h"

namespace plat {

std::string executable_path() {
  std::vector<char> buffer(kMaxExecutablePath + 1);
  // A name that does not fit is cut and the result is the buffer's size
  // (Windows XP leaves it without a terminator): too long, not a path.
  DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::string();
  return std::string(buffer.data(), n);
}

std::string command_line_arguments(int, char**) {
  // The program word ends at the first blank, or when it starts with a
  // quote at the next quote; the C runtime skips it so for WinMain.
  const char* p = GetCommandLineA();
  if (p == nullptr) return std::string();
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return std::string(p);
}

}  // namespace plat

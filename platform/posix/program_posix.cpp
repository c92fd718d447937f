// The executable's path on Linux: the kernel's link /proc/self/exe names the
// file the process was started from (symbolic links resolved).
#include <unistd.h>

#include <vector>

#include "platform/program.h"

namespace plat {

std::string executable_path() {
  std::vector<char> buffer(kMaxExecutablePath + 1);
  // readlink does not terminate the text and cuts a long one silently: a
  // result that fills the whole buffer may be cut, so it counts as too long.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string command_line_arguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (i > 1) text.push_back(' ');
    text += argv[i];
  }
  return text;
}

}  // namespace plat

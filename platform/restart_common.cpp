// The dry run in front of the OS's restart (see restart.h).
#include <cstdio>
#include <optional>
#include <string>

#include "platform/restart.h"
#include "platform/settings.h"

namespace plat {

namespace detail {
bool os_restart_machine();  // restart_posix.cpp / restart_win32.cpp
}

bool restart_machine() {
  std::optional<std::string> record = setting("restart.record");
  if (!record || record->empty()) return detail::os_restart_machine();
  std::FILE* f = std::fopen(record->c_str(), "ab");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "%s\n", kRestartRecordLine) > 0;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace plat

// An orderly reboot on Linux: the service manager stops the services and
// the programs before the machine restarts, as Windows' reboot request
// does.  The call needs the right to reboot (root, or what polkit grants);
// without it systemctl ends with a failure and nothing happens.
#include "platform/process.h"

namespace plat {
namespace detail {

bool os_restart_machine() {
  std::optional<Process> systemctl = Process::start("systemctl reboot", "");
  if (!systemctl) return false;
  std::optional<int> code = systemctl->wait();
  return code && *code == 0;
}

}  // namespace detail
}  // namespace plat

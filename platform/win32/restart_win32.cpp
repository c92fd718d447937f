// A reboot on Windows: the process's token must hold the shutdown privilege
// enabled before the system takes the request.  AdjustTokenPrivileges
// succeeds even when the token lacks the privilege altogether, so its
// success is read from GetLastError (ERROR_NOT_ALL_ASSIGNED).
#include <windows.h>

namespace plat {
namespace detail {

bool os_restart_machine() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                 GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  if (!enabled) return false;
  // A planned restart for "other" reasons, as the event log records it.
  return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED) != 0;
}

}  // namespace detail
}  // namespace plat

// vetra_launcher: starts the cabinet's boot script with the script host and
// ends, without waiting for the script.  No arguments, no window.
#include <cstdio>

#include "platform/clock.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "tools/launcher/boot_command.h"
#include "tools/launcher/launcher.h"

#ifndef ZEF_LAUNCHER_WINDOWS_PATHS
#define ZEF_LAUNCHER_WINDOWS_PATHS 0
#endif

int main() {
  // The build says which paths the OS has (CMake: WIN32).
  const launcher::PathStyle style =
      ZEF_LAUNCHER_WINDOWS_PATHS ? launcher::PathStyle::kWindows : launcher::PathStyle::kPosix;
  launcher::LauncherSettings settings =
      launcher::launcher_settings(style, [](const std::string& key) { return plat::setting(key); });
  std::optional<launcher::BootCommand> command = launcher::boot_command(plat::executable_path(), settings, style);
  if (!command) {
    // Nothing that retrying could mend: the program's own folder is unknown
    // or the script host cannot be named on a command line.
    std::fprintf(stderr, "vetra_launcher: cannot build the boot command\n");
    return 1;
  }
  launcher::start_until_running(*command, launcher::start_process, plat::system_clock());
  return 0;
}

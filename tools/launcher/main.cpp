// vetra_launcher: starts the cabinet's boot script with the script host and
// ends, without waiting for the script.  No arguments, no window: the
// cabinet starts it with none, and any it gets are ignored, except a lone
// "--help" or "--version", which prints that text and starts nothing.
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "tools/launcher/boot_command.h"
#include "tools/launcher/launcher.h"

#ifndef ZEF_LAUNCHER_WINDOWS_PATHS
#define ZEF_LAUNCHER_WINDOWS_PATHS 0
#endif

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "usage: vetra_launcher\n"
    "Starts the cabinet's boot script, which lies in the launcher's own folder,\n"
    "with the script host, in that folder, and ends without waiting for it.  A\n"
    "start that fails is tried again until it succeeds.\n"
    "  --help     display this help and exit (alone on the command line)\n"
    "  --version  output version information and exit (alone on the command line)\n"
    "\n"
    "Settings (not on Windows, where they are fixed: wscript and boot.vbs), from\n"
    "the environment or the INI file ZEF_CONFIG names (default cabinet.ini in the\n"
    "working directory):\n"
    "  launcher.script_host (ZEF_LAUNCHER_SCRIPT_HOST)  the script host, default sh\n"
    "  launcher.script (ZEF_LAUNCHER_SCRIPT)            the script, default boot.sh\n"
    "\n"
    "Exit status: 0 once the script is started, 1 when no boot command can be made.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    if (argv[1][2] == 'h') {
      std::fputs(kHelp, stdout);
    } else {
      std::printf("vetra_launcher (ZEF cabinet) %s\n", ZEF_VERSION);
    }
    return 0;
  }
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

/*
 * Builds the boot command from the executable's own path and two names, the script host and the
 * script. launcher_settings supplies the names; boot_command then cuts the folder off the path,
 * writes the host as the program word and adds the folder and script as one quoted argument. A
 * part that is missing or cannot be written gives nullopt, never a half-built command.
 */
#include "tools/launcher/boot_command.h"

#include "platform/process.h"

namespace launcher {

namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::kWindows && c == '\\'); }

std::string value_or(const SettingLookup& lookup, const std::string& key, const char* fallback) {
  // Calling an empty std::function throws, so a missing lookup counts as an unset key.
  std::optional<std::string> value = lookup ? lookup(key) : std::nullopt;
  if (!value || value->empty()) return fallback;
  return *value;
}

}  // namespace

LauncherSettings launcher_settings(PathStyle style, const SettingLookup& lookup) {
  if (style == PathStyle::kWindows) return LauncherSettings{kWindowsScriptHost, kWindowsBootScript};
  return LauncherSettings{value_or(lookup, "launcher.script_host", kPosixScriptHost),
                          value_or(lookup, "launcher.script", kPosixBootScript)};
}

std::string directory_of(std::string_view executable_path, PathStyle style) {
  for (size_t i = executable_path.size(); i > 0; --i) {
    // i stands one past the separator, so the cut keeps it: "/opt/game/x" gives "/opt/game/" and
    // "/x" gives "/". boot_command relies on this when it appends the script name directly.
    if (is_separator(executable_path[i - 1], style)) return std::string(executable_path.substr(0, i));
  }
  // "D:launcher.exe" lies in the current folder of drive D:, which a
  // working directory cannot name: no folder.
  return std::string();
}

std::string quote_argument(std::string_view word) { return plat::quote_command_word(word); }

std::optional<std::string> program_word(std::string_view program) {
  if (program.empty() || program.find('"') != std::string_view::npos) return std::nullopt;
  if (program.find_first_of(" \t") == std::string_view::npos) return std::string(program);
  return "\"" + std::string(program) + "\"";
}

std::optional<BootCommand> boot_command(std::string_view executable_path, const LauncherSettings& settings,
                                        PathStyle style) {
  std::string folder = directory_of(executable_path, style);
  if (folder.empty() || settings.script.empty()) return std::nullopt;
  std::optional<std::string> host = program_word(settings.script_host);
  if (!host) return std::nullopt;
  return BootCommand{*host + " " + quote_argument(folder + settings.script), folder};
}

}  // namespace launcher

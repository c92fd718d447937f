// What the launcher starts: the script host on the boot script that lies in
// the launcher's own folder, with that folder as the working directory.
//
// The command line is in the Windows form that the process facility takes
// (platform/process.h): the program first, then its arguments, split by the
// Microsoft C runtime's rules.  The script's path is quoted, so a folder
// whose name holds a space still names one script (unquoted, the script
// host would take the text up to the space as the script and the rest as
// the script's arguments).
//
// The rules differ by OS only in the separators of a path and in where the
// script host and script name come from, so they take a style and are tested
// on every OS.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

enum class PathStyle {
  kWindows,  // "D:\game\vetra_launcher.exe": '\' or '/' between parts, "D:" a drive
  kPosix,    // "/opt/game/vetra_launcher": '/' between parts
};

// The Windows script host and the boot script on a cabinet.
inline constexpr char kWindowsScriptHost[] = "wscript";
inline constexpr char kWindowsBootScript[] = "boot.vbs";
// Elsewhere the settings launcher.script_host and launcher.script name them;
// these are their defaults.
inline constexpr char kPosixScriptHost[] = "sh";
inline constexpr char kPosixBootScript[] = "boot.sh";

struct LauncherSettings {
  std::string script_host;
  std::string script;
};

// Looks a setting up by its key ("launcher.script_host"); nullopt when unset.
using SettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The script host and script for the style: Windows' are fixed, the others
// come from the settings (an empty value counts as unset).
LauncherSettings launcher_settings(PathStyle style, const SettingLookup& lookup);

// The folder part of an executable's full path, drive included, ending with
// its separator; empty when the path names no folder.
std::string directory_of(std::string_view executable_path, PathStyle style);

// A word as an argument of a Windows-form command line: quoted, with the
// backslashes and quotes escaped, so that the C runtime's split gives the
// word back as it stands whatever characters it holds.
std::string quote_argument(std::string_view word);

// The program word of a command line: quoted when it holds a blank.  The
// program word has no escapes (the split ends it at the next quote), so a
// name holding a quote cannot be written: nullopt.
std::optional<std::string> program_word(std::string_view program);

struct BootCommand {
  std::string command_line;
  std::string working_dir;
};

// The command that starts the script host on the boot script beside the
// executable: "<host> "<folder><script>"" in <folder>.  nullopt when the
// executable's path names no folder, the host or script is empty, or the
// host cannot be written as a program word.
std::optional<BootCommand> boot_command(std::string_view executable_path, const LauncherSettings& settings,
                                        PathStyle style);

}  // namespace launcher

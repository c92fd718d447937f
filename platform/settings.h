// Settings facility.
//
// One small INI file plus environment overrides.  A key is "section.name".
// Lookup order: a test override, then the environment variable
// ZEF_<SECTION>_<NAME> (upper case), then the INI file named by ZEF_CONFIG
// (default "cabinet.ini" in the working directory).  Every key is listed in
// the README.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat {

std::optional<std::string> setting(const std::string& key);
std::string setting_or(const std::string& key, const std::string& fallback);

// What the last read of the INI file skipped, one line each:
// "FILE:LINE: why, ignored: \"the line\"" (the file is read first if it has
// not been).  Each is also written once to the debug output, at the lookup
// that read the file; programs show these to whoever started them.
std::vector<std::string> settings_file_problems();

// Test seam: force a key to a value (std::nullopt removes the override).
void override_setting(const std::string& key, std::optional<std::string> value);
// Drops the cached INI file so the next lookup reads it again.
void reload_settings();

}  // namespace plat

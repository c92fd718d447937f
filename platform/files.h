// File times.
//
// The event picture cache is keyed by a file's last-write time, which the
// library compares with the server's register time (Unix seconds) and sets
// after a fresh download.  Windows keeps file times as FILETIME (100 ns
// units since 1601-01-01 UTC); POSIX as seconds and nanoseconds since 1970.
// Both map onto Unix seconds here, whole seconds only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// 100 ns units between 1601-01-01 and 1970-01-01 UTC.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Unix seconds as a Windows file time: (seconds + 11,644,473,600) * 10^7.
inline constexpr int64_t unix_to_file_time(int64_t seconds) { return (seconds + 11644473600LL) * 10000000LL; }
// A Windows file time as Unix seconds (whole seconds, toward zero).
inline constexpr int64_t file_time_to_unix(int64_t file_time) { return (file_time - kFileTimeUnixEpoch) / 10000000LL; }

// The file's last-write time as a Windows file time; nullopt when the file
// does not exist or cannot be asked.
std::optional<int64_t> file_write_time(const std::string& path);
// Sets the file's last-write time (a Windows file time); false on failure.
bool set_file_write_time(const std::string& path, int64_t file_time);

}  // namespace plat

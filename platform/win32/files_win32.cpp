// File times on Windows: GetFileTime / SetFileTime on a handle opened for
// attribute access only.
#include <windows.h>

#include "platform/files.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

HANDLE open_for_times(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<int64_t> file_write_time(const std::string& path) {
  HANDLE h = open_for_times(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME written{};
  const BOOL ok = GetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
}

bool set_file_write_time(const std::string& path, int64_t file_time) {
  HANDLE h = open_for_times(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(file_time) & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(file_time) >> 32);
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  return ok != 0;
}

namespace detail {

int os_read_value_file(const std::string& path, ValueFile* cache) {
  (void)cache;  // nothing kept open: see os_backend.h
  if (path.empty()) return -1;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  unsigned char c = 0;
  DWORD got = 0;
  const BOOL ok = ReadFile(h, &c, 1, &got, nullptr);
  CloseHandle(h);
  return ok && got == 1 ? c : -1;
}

void os_close_value_file(ValueFile* cache) {
  if (cache != nullptr) *cache = kNoValueFile;
}

}  // namespace detail

}  // namespace plat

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

ValueFile os_open_value_file(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoValueFile : static_cast<ValueFile>(reinterpret_cast<intptr_t>(h));
}

int os_read_first_byte(ValueFile file) {
  if (file == kNoValueFile) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
  // A file replaced by a rename has no name left: the caller opens the
  // new one.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks == 0) return -1;
  // A synchronous handle reads at the offset the OVERLAPPED names.
  OVERLAPPED at;
  ZeroMemory(&at, sizeof at);
  unsigned char c = 0;
  DWORD got = 0;
  if (!ReadFile(h, &c, 1, &got, &at) || got != 1) return -1;
  return c;
}

void os_close_value_file(ValueFile file) {
  if (file != kNoValueFile) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)));
}

}  // namespace detail

}  // namespace plat

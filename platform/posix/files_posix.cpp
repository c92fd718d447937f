// File times on POSIX: stat's st_mtim and utimensat, converted to and from
// the Windows file time the library keeps; value files read with pread.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/os_backend.h"

namespace plat {

std::optional<int64_t> file_write_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return unix_to_file_time(static_cast<int64_t>(st.st_mtim.tv_sec)) + st.st_mtim.tv_nsec / 100;
}

bool set_file_write_time(const std::string& path, int64_t file_time) {
  const int64_t since_epoch = file_time - kFileTimeUnixEpoch;
  int64_t seconds = since_epoch / 10000000LL;
  int64_t rest = since_epoch % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    seconds -= 1;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 100);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace detail {

ValueFile os_open_value_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kNoValueFile : fd;
}

int os_read_first_byte(ValueFile file) {
  if (file < 0) return -1;
  // A file replaced by a rename has no name left: the caller opens the
  // new one.
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0 || st.st_nlink == 0) return -1;
  unsigned char c = 0;
  for (;;) {
    // pread from offset 0: a sysfs attribute is refreshed by a read at 0.
    const ssize_t n = ::pread(static_cast<int>(file), &c, 1, 0);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void os_close_value_file(ValueFile file) {
  if (file >= 0) ::close(static_cast<int>(file));
}

}  // namespace detail

}  // namespace plat

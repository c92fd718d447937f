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

namespace {

// The first byte of an open file, or -1.  A file replaced by a rename has
// no name left: -1, so the caller opens the new one.
int first_byte(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return -1;
  unsigned char c = 0;
  for (;;) {
    // pread from offset 0: a sysfs attribute is refreshed by a read at 0.
    const ssize_t n = ::pread(fd, &c, 1, 0);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

int os_read_value_file(const std::string& path, ValueFile* cache) {
  if (cache == nullptr || path.empty()) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (*cache == kNoValueFile) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -1;
      *cache = fd;
    }
    const int c = first_byte(static_cast<int>(*cache));
    if (c >= 0) return c;
    os_close_value_file(cache);  // removed, emptied or replaced: once more
  }
  return -1;
}

void os_close_value_file(ValueFile* cache) {
  if (cache == nullptr || *cache == kNoValueFile) return;
  ::close(static_cast<int>(*cache));
  *cache = kNoValueFile;
}

}  // namespace detail

}  // namespace plat

/*
 * Publishes the state of the sense line as a two-byte file: '0' when set, '1' when clear, then a
 * newline. create writes the clear state, at the caller's path or in a new temp directory, and
 * show rewrites the first byte when the state changes. The destructor leaves a caller's file
 * reading clear, but removes a temp file with its directory.
 */
#include "sim/jvs/board/sense_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace jvsboard {
namespace {

constexpr char kSenseSet = '0';
constexpr char kSenseClear = '1';
constexpr const char kInitialText[] = {kSenseClear, '\n'};
// A $TMPDIR longer than this is ignored in favour of /tmp.
constexpr size_t kMaxTempDir = 1024;

std::string temp_root() {
  const char* dir = getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/' && std::strlen(dir) < kMaxTempDir) return dir;
  return "/tmp";
}

bool write_all(int fd, const char* bytes, size_t len) {
  size_t done = 0;
  while (done < len) {
    // Writes at absolute offsets, so each call starts again at byte 0 whatever was written before.
    const ssize_t n = pwrite(fd, bytes + done, len - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<SenseFile> SenseFile::create(const std::string& path, std::string* error) {
  std::string file = path;
  std::string temp_dir;
  if (file.empty()) {
    std::string pattern = temp_root() + "/jvs-board.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      *error = "cannot make a temp directory under " + temp_root() + ": " + std::strerror(errno);
      return nullptr;
    }
    temp_dir = buf.data();
    file = temp_dir + "/sense";
  }
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The message is built before the cleanup, whose own calls could change errno.
  if (fd < 0 || !write_all(fd, kInitialText, sizeof kInitialText)) {
    *error = "cannot write the sense file " + file + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    if (!temp_dir.empty()) {
      unlink(file.c_str());
      rmdir(temp_dir.c_str());
    }
    return nullptr;
  }
  return std::unique_ptr<SenseFile>(new SenseFile(fd, file, temp_dir));
}

SenseFile::SenseFile(int fd, std::string path, std::string temp_dir)
    : fd_(fd), path_(std::move(path)), temp_dir_(std::move(temp_dir)) {}

SenseFile::~SenseFile() {
  if (temp_dir_.empty()) {
    show(false);  // the board is gone: nothing pulls the line
    close(fd_);
    return;
  }
  // The file has to go before rmdir, which removes only an empty directory.
  close(fd_);
  unlink(path_.c_str());
  rmdir(temp_dir_.c_str());
}

bool SenseFile::show(bool set) {
  const char wanted = set ? kSenseSet : kSenseClear;
  if (wanted == shown_) return true;
  // One byte replaces the state and leaves the newline in place. shown_ changes only after a
  // successful write, so a failed one is tried again on the next call.
  if (!write_all(fd_, &wanted, 1)) return false;
  shown_ = wanted;
  return true;
}

}  // namespace jvsboard

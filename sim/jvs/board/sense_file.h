// The JVS sense line as a file, the way a GPIO value file shows it: the
// first byte is '0' while the line is pulled low (set: every board has its
// address) and '1' while it is clear.  The I/O library reads it with
// serial.sense = file.
//
// Not thread-safe: PtyBoard serialises every change.
#pragma once

#include <memory>
#include <string>

namespace jvsboard {

// Where PtyBoard shows the sense line.  show() is called with PtyBoard's
// lock held, from whichever thread moved the line; it MUST NOT call back
// into the board.
class SenseSink {
 public:
  virtual ~SenseSink() = default;
  // set: every board has its address.  false when it could not be shown.
  virtual bool show(bool set) = 0;
};

class SenseFile : public SenseSink {
 public:
  // path empty: a new file "sense" in a fresh directory under $TMPDIR (or
  // /tmp); both are removed with this object.  A named file is created when
  // missing and left behind showing '1' (no board pulls the line).  Either
  // starts as "1\n".  nullptr, with *error set, when it cannot be made.
  static std::unique_ptr<SenseFile> create(const std::string& path, std::string* error);
  ~SenseFile() override;
  SenseFile(const SenseFile&) = delete;
  SenseFile& operator=(const SenseFile&) = delete;

  const std::string& path() const { return path_; }
  // Overwrites the first byte in place (same inode, so a reader that has the
  // path always sees the one file) when it changes.  false when the write
  // failed.
  bool show(bool set) override;

 private:
  SenseFile(int fd, std::string path, std::string temp_dir);

  int fd_;
  std::string path_;
  std::string temp_dir_;  // empty for a named file
  char shown_ = '1';
};

}  // namespace jvsboard

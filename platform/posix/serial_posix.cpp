// The termios serial backend.
//
// The port is opened non-blocking and stays so: read() waits with poll()
// for the total time-out the JVS master asks for, which termios' VMIN/VTIME
// cannot express (VTIME is an inter-byte timer in tenths of a second).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os_backend.h"
#include "platform/serial.h"

namespace plat {
namespace detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool baud_constant(uint32_t baud, speed_t* out) {
  struct Entry {
    uint32_t baud;
    speed_t constant;
  };
  static const Entry kTable[] = {
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
#if defined(B460800)
    {460800, B460800},
#endif
#if defined(B921600)
    {921600, B921600},
#endif
  };
  for (const Entry& e : kTable) {
    if (e.baud == baud) {
      *out = e.constant;
      return true;
    }
  }
  return false;
}

bool char_size(uint8_t bits, tcflag_t* out) {
  switch (bits) {
    case 5: *out = CS5; return true;
    case 6: *out = CS6; return true;
    case 7: *out = CS7; return true;
    case 8: *out = CS8; return true;
    default: return false;
  }
}

// Milliseconds to pass to poll() for the time left until deadline, rounded
// up so we never wake just before it and spin.
int poll_ms_until(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                        std::chrono::nanoseconds(1))
                      .count();
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override {
    // TIOCEXCL lives on the tty, not on our descriptor: hand it back.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool configure(const SerialSettings& s) override {
    speed_t speed;
    tcflag_t size;
    if (!baud_constant(s.baud, &speed) || !char_size(s.data_bits, &size)) {
      last_error_ = "the line settings are not supported here";
      return false;
    }

    struct termios tio;
    if (tcgetattr(fd_, &tio) != 0) return os_failed("reading the line settings");
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#if defined(CRTSCTS)
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= size | CLOCAL | CREAD;
#if defined(CRTSCTS)
    if (s.cts_output_flow) tio.c_cflag |= CRTSCTS;
#endif
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (s.xon_xoff) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return os_failed("setting the speed");
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return os_failed("setting the line");

    // tcsetattr succeeds when any one change took: check the line really is
    // what the bus needs.
    struct termios now;
    if (tcgetattr(fd_, &now) != 0) return os_failed("reading the line settings back");
    if (cfgetospeed(&now) != speed || (now.c_cflag & CSIZE) != size || (now.c_cflag & (PARENB | CSTOPB)) != 0) {
      last_error_ = "the driver did not take the line settings";
      return false;
    }

#if defined(__linux__) && defined(ASYNC_LOW_LATENCY)
    // Best effort: ask UART and USB-serial drivers to pass bytes on at once
    // rather than after their latency timer; a 20 ms read window needs it.
    struct serial_struct ss;
    if (ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags |= ASYNC_LOW_LATENCY;
      ioctl(fd_, TIOCSSERIAL, &ss);
    }
#endif
    // The driver sizes its own queues; rx/tx_buffer_bytes have no termios
    // counterpart and are left to it.
    timeout_ms_.store(s.read_total_timeout_ms, std::memory_order_relaxed);
    return true;
  }

  int bytes_waiting() override {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return -1;
    return n;
  }

  // A raw tty with VMIN = VTIME = 0 answers read() with 0 when nothing is
  // queued, non-blocking or not: on a terminal 0 means "nothing yet", and the
  // wait for more is poll()'s job.  A hang-up (the other end of a pty closed,
  // a USB adapter unplugged) shows as POLLHUP/POLLERR or as EIO from read();
  // that is an error, reported at once instead of being retried as silence.
  int read(uint8_t* buf, size_t max) override {
    if (buf == nullptr) return -1;
    if (max == 0) return 0;
    if (max > kMaxChunk) max = kMaxChunk;  // the count must fit the int result
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms_.load(std::memory_order_relaxed));
    size_t got = 0;
    // poll() said "readable" but read() found nothing: only a hung-up line
    // does that more than once in a row.
    int empty_after_ready = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buf + got, max - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
        empty_after_ready = 0;
        if (got == max) break;
        continue;  // more may already be queued
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(got, std::strerror(errno));  // EIO: hung up
      }
      // Nothing queued now (0 or EAGAIN): wait for the rest of the time-out.
      const int wait = poll_ms_until(deadline);
      if (wait == 0) break;
      struct pollfd p = {fd_, POLLIN, 0};
      const int r = poll(&p, 1, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return failed(got, std::strerror(errno));
      }
      if (r == 0) break;                                           // time-out
      if ((p.revents & POLLIN) == 0) return failed(got, kHungUp);  // POLLHUP, POLLERR, POLLNVAL
      if (++empty_after_ready > kMaxEmptyAfterReady) return failed(got, kHungUp);
    }
    return static_cast<int>(got);
  }

  // poll() first, then one read() of what is there: a reply that comes in
  // one piece costs two calls, where asking FIONREAD and reading a byte
  // with the time-out cost six.
  int read_available(uint8_t* buf, size_t max) override {
    if (buf == nullptr) return -1;
    if (max == 0) return 0;
    if (max > kMaxChunk) max = kMaxChunk;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms_.load(std::memory_order_relaxed));
    int empty_after_ready = 0;
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      const int r = poll(&p, 1, poll_ms_until(deadline));
      if (r < 0) {
        if (errno == EINTR) continue;
        return failed(0, std::strerror(errno));
      }
      if (r == 0) return 0;                                      // time-out
      if ((p.revents & POLLIN) == 0) return failed(0, kHungUp);  // POLLHUP, POLLERR, POLLNVAL
      const ssize_t n = ::read(fd_, buf, max);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return failed(0, std::strerror(errno));  // EIO: hung up
      }
      // "Readable" with nothing to read: only a hung-up line does that more
      // than once in a row.
      if (++empty_after_ready > kMaxEmptyAfterReady) return failed(0, kHungUp);
    }
  }

  bool purge_input() override { return tcflush(fd_, TCIFLUSH) == 0; }

  int write(const uint8_t* buf, size_t len) override {
    if (buf == nullptr && len > 0) return -1;
    if (len > kMaxChunk) len = kMaxChunk;
    // The line drains at the configured baud; a full driver queue that does
    // not move within a second past that means the port is gone.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(1) + std::chrono::milliseconds(len / 10 + 1);
    size_t done = 0;
    const char* reason = "the line did not drain";
    while (done < len) {
      const ssize_t n = ::write(fd_, buf + done, len - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        reason = std::strerror(errno);
        break;
      }
      const int wait = poll_ms_until(deadline);
      if (wait == 0) break;
      struct pollfd p = {fd_, POLLOUT, 0};
      const int r = poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) {
        reason = std::strerror(errno);
        break;
      }
      if (r == 0) break;
      if (r > 0 && (p.revents & POLLOUT) == 0) {
        reason = kHungUp;
        break;
      }
    }
    if (done == 0 && len > 0) {
      last_error_ = std::string("writing: ") + reason;
      return -1;
    }
    return static_cast<int>(done);
  }

  bool get_cts(bool* on) override {
    if (on == nullptr) return false;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return os_failed("reading the modem lines");  // e.g. a pty: no lines
    *on = (bits & TIOCM_CTS) != 0;
    return true;
  }

  bool set_rts(bool on) override {
    int bit = TIOCM_RTS;
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || os_failed("driving RTS");
  }

  std::string last_error() const override { return last_error_; }

 private:
  // Keeps errno's text for last_error(); always false.
  bool os_failed(const char* what) {
    last_error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  static constexpr size_t kMaxChunk = 1u << 30;
  static constexpr int kMaxEmptyAfterReady = 2;

  // What arrived before an error is still handed over; the error shows at
  // the next read.
  int failed(size_t got, const char* reason) {
    if (got > 0) return static_cast<int>(got);
    last_error_ = std::string("reading: ") + reason;
    return -1;
  }
  static constexpr char kHungUp[] = "the line hung up";

  const int fd_;
  std::string last_error_;  // the thread that makes the calls
  std::atomic<uint32_t> timeout_ms_{SerialSettings{}.read_total_timeout_ms};
};

}  // namespace

std::unique_ptr<SerialPort> os_open_serial_port(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT: nothing there; EACCES: the user may not use it (the dialout
    // group); EISDIR: a folder; EBUSY: another program holds it (TIOCEXCL).
    *why = std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    // /dev/null, a plain file, a pipe: the name is wrong.
    *why = std::string("not a serial port: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Two masters on one bus garble every packet.  flock() keeps out other
  // instances of this software (root included); TIOCEXCL keeps out other
  // programs opening the tty afterwards.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = std::string("in use by another program: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    *why = std::string("cannot be claimed for this program alone: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixSerialPort>(fd);
}

std::string os_default_serial_path(const std::string& name) {
  if (name.empty()) return std::string();
  // COM<n> -> /dev/ttyS<n-1>, the numbering the cabinet's Windows build uses.
  if (name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    unsigned n = 0;
    size_t i = 3;
    for (; i < name.size() && i < 7; ++i) {
      const char c = name[i];
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (i == name.size() && n >= 1 && n <= 256 && name[3] != '0') {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
    return std::string();
  }
  // An absolute path names the device itself.
  if (name[0] == '/') return name;
  // A bare device name ("ttyUSB0") lives in /dev.
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) return std::string();
  }
  if (name == "." || name == "..") return std::string();
  return "/dev/" + name;
}

}  // namespace detail
}  // namespace plat

#include "sim/jvs/board/pty_board.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace jvsboard {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One read from the pty, one chunk to the pty: the bus never holds more than
// 4096 bytes for the master.
constexpr size_t kChunk = 4096;
// Longest name ptsname_r writes ("/dev/pts/N").
constexpr size_t kMaxPtyName = 128;
// The master's bytes go into the bus this many at a time, each slice's
// replies out before the next: a slice completes at most three packets (five
// bytes is the shortest), whose replies fit the bus's 4096-byte queue, so a
// master that sends a burst loses nothing before the pty.
constexpr size_t kFeedSlice = 16;
// The pump wakes at least this often even with nothing to do; nothing needs
// it, it only bounds a poll() timeout.
constexpr int kMaxPollMs = 1000;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Milliseconds until t for poll(), rounded up so the pump does not wake just
// before the byte arrives and spin.
int poll_ms_until(SteadyClock::time_point t) {
  const auto left = t - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > kMaxPollMs ? kMaxPollMs : static_cast<int>(ms);
}

void close_quietly(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

std::unique_ptr<PtyBoard> PtyBoard::open(jvssim::JvsBus& bus, SenseSink& sense, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    *error = os_error("posix_openpt");
    return nullptr;
  }
  char name[kMaxPtyName] = {};
  int slave = -1;
  int wake[2] = {-1, -1};
  const auto fail = [&](const char* what) -> std::unique_ptr<PtyBoard> {
    *error = os_error(what);
    close_quietly(slave);
    close_quietly(master);
    close_quietly(wake[0]);
    close_quietly(wake[1]);
    return nullptr;
  };
  if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0) return fail("fcntl");
  // Writes to the master side never block: the pump drops what does not fit
  // rather than stall the bus behind a slave nobody reads.
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  if (grantpt(master) != 0) return fail("grantpt");
  if (unlockpt(master) != 0) return fail("unlockpt");
  if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname_r");
  name[sizeof name - 1] = '\0';

  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail("open the pty slave");
  struct termios tio;
  if (tcgetattr(slave, &tio) != 0) return fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(slave, TCSANOW, &tio) != 0) return fail("tcsetattr");

  if (pipe(wake) != 0) return fail("pipe");
  for (int fd : wake) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail("fcntl");
  }
  return std::unique_ptr<PtyBoard>(new PtyBoard(bus, sense, master, slave, name, wake[0], wake[1]));
}

PtyBoard::PtyBoard(jvssim::JvsBus& bus, SenseSink& sense, int master, int slave, std::string slave_path, int wake_read,
                   int wake_write)
    : bus_(bus),
      sense_(sense),
      port_(bus.make_port()),
      master_(master),
      slave_(slave),
      slave_path_(std::move(slave_path)),
      wake_read_(wake_read),
      wake_write_(wake_write) {
  // The pump never waits inside the port: poll() and next_arrival() do that.
  plat::SerialSettings settings;
  settings.read_total_timeout_ms = 0;
  port_->configure(settings);
}

PtyBoard::~PtyBoard() {
  stop();
  close(master_);
  close(slave_);
  close(wake_read_);
  close(wake_write_);
}

bool PtyBoard::start(std::string* error) {
  if (pump_thread_.joinable()) return true;
  try {
    pump_thread_ = std::thread([this] { pump(); });
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the pump: ") + e.what();
    return false;
  }
  return true;
}

void PtyBoard::stop() {
  if (!pump_thread_.joinable()) return;
  const char byte = 0;
  while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  pump_thread_.join();
}

void PtyBoard::sync_sense() {
  std::lock_guard<std::mutex> lock(sense_mu_);
  bool set = false;
  if (!port_->get_cts(&set)) return;
  if (!sense_.show(set)) std::fprintf(stderr, "jvs-board: cannot show the sense line\n");
}

void PtyBoard::pump() {
  uint8_t buf[kChunk];
  bool master_open = true;
  for (;;) {
    int timeout = -1;  // nothing on its way to the master: wait for the master
    if (const auto next = bus_.next_arrival()) timeout = poll_ms_until(*next);
    struct pollfd fds[2] = {{master_open ? master_ : -1, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int r = poll(fds, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "jvs-board: %s\n", os_error("poll").c_str());
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        for (size_t at = 0; at < static_cast<size_t>(n); at += kFeedSlice) {
          port_->write(buf + at, std::min(kFeedSlice, static_cast<size_t>(n) - at));
          // Before any reply to these bytes leaves: the sense line as the
          // packets left it.
          sync_sense();
          deliver();
        }
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) {
        // The board holds the slave side open, so the master side cannot see
        // a hang-up; should it fail anyway, stop listening rather than spin.
        std::fprintf(stderr, "jvs-board: %s\n", os_error("read from the pty").c_str());
        master_open = false;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      std::fprintf(stderr, "jvs-board: the pty failed; no longer reading it\n");
      master_open = false;
    }
    deliver();
  }
}

void PtyBoard::deliver() {
  uint8_t buf[kChunk];
  for (int waiting = port_->bytes_waiting(); waiting > 0; waiting = port_->bytes_waiting()) {
    const size_t want = static_cast<size_t>(waiting) < sizeof buf ? static_cast<size_t>(waiting) : sizeof buf;
    const int n = port_->read(buf, want);
    if (n <= 0) return;
    write_to_pty(buf, static_cast<size_t>(n));
  }
}

void PtyBoard::write_to_pty(const uint8_t* bytes, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(master_, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: the pty's buffer is full; anything else: it is gone
  }
  written_.fetch_add(done, std::memory_order_relaxed);
  if (done < len) dropped_.fetch_add(len - done, std::memory_order_relaxed);
}

}  // namespace jvsboard

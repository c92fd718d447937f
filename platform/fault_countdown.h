// Fault countdowns at the serial and HTTP seams, for tests.
//
// A test runs a scenario once with the countdown counting, to learn how many
// seam calls it makes, then runs it again failing call 1, then call 2, ...
// up to that count, and checks that every run ends in one of the outcomes
// the code above the seam defines for such a failure.
//
//   plat::FaultCountdown& faults = plat::serial_fault_countdown();
//   faults.count();          run the scenario;  n = faults.calls();
//   faults.arm(k);           run the scenario;  the k-th call failed
//   faults.disarm();
//
// (The countdowns: serial_, http_, datagram_ and stream_fault_countdown.)
//
// The seam asks the countdown only while it is active (counting or armed):
// a port or request opened then is wrapped so that each of its calls is
// counted; one opened while the countdown is idle is the backend's own
// object, untouched.  So the shipping path pays one relaxed atomic load per
// open and nothing per call.
//
// A failed call fails the way the OS would fail it:
//   serial  open: no port; configure: refused; bytes waiting: -1 (unknown);
//           read and write: -1; purge: false; CTS: cannot be read;
//           RTS: cannot be driven;
//   HTTP    open: no session (out of handles); send: cannot connect;
//           headers: not found; body size and body read: connection reset.
//   TCP     (plat::Socket, the connecting side: a socket is counted from a
//           connect made while the countdown is active; listeners and the
//           sockets they accept never are, so a simulated server in the
//           same process goes on serving)
//           connect: refused; send: connection reset; receive and its
//           wait: connection reset.
//   UDP     (every plat::DatagramNetwork, the OS's and simulated ones)
//           open: no socket; bind: address in use; send: network
//           unreachable; receive and its wait: connection reset (what
//           Winsock reports after an ICMP port unreachable).
// A failed call does not reach the backend.  The sense line read from a
// GPIO file (serial.sense=file) is not a port call and is not counted.
//
// Every method is thread-safe: the I/O library's link worker and the service
// library's workers call the seams on their own threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

class SerialPort;
class HttpRequest;

// The calls a countdown counts.
enum class SeamOp {
  kSerialOpen,
  kSerialConfigure,
  kSerialBytesWaiting,
  kSerialRead,
  kSerialWrite,
  kSerialPurge,
  kSerialGetCts,
  kSerialSetRts,
  kHttpOpen,
  kHttpSend,
  kHttpHeaders,
  kHttpDataAvailable,
  kHttpRead,
  kUdpOpen,
  kUdpBind,
  kUdpSend,     // send_to, and the broadcast switch before a broadcast
  kUdpReceive,  // recv_from, and the wait for a datagram
  kTcpConnect,
  kTcpSend,
  kTcpReceive,  // recv, and the wait for bytes
};

// "read", "send", ...: for test messages.
const char* seam_op_name(SeamOp op);

// One counted call.
struct SeamCall {
  uint64_t index = 0;  // 1 for the first call after count() or arm()
  SeamOp op = SeamOp::kSerialOpen;
  // The cabinet port name ("COM2"), the request's host followed by its
  // path and query ("127.0.0.1/zeflobby/LobbyCard.cgi?..."), or the
  // datagram network's name for its host ("os", "192.0.2.1").  As kept for
  // first_failure(): its first kMaxSubject bytes.
  std::string subject;
  static constexpr size_t kMaxSubject = 255;
};

class FaultCountdown {
 public:
  enum class Mode {
    kOnce,        // only the armed call fails: a glitch
    kFromThenOn,  // the armed call and every later one fail: a dead line
  };

  // The observer sees every counted call on the calling thread, before the
  // call is carried out (or failed), with the countdown's lock held.  It
  // MUST NOT call into a seam or this countdown, nor wait for anything that
  // does; it MAY hold its thread there (a test stopping a worker at a call).
  using Observer = void (*)(void* context, const SeamCall& call, bool failing);

  constexpr FaultCountdown() = default;
  FaultCountdown(const FaultCountdown&) = delete;
  FaultCountdown& operator=(const FaultCountdown&) = delete;

  // Counts the calls from now on, from 0, and fails none.  With a subject
  // ("192.0.2.1"), only the calls whose subject is that one count (and can
  // fail): a scenario on one simulated host is then not disturbed by
  // another thread's calls on another network, such as the library's own
  // mission LAN opening on the OS's.
  void count(const std::string& subject = std::string());
  // Counts the calls from now on, from 0, and fails call nth (1-based; 0
  // fails none), or with kFromThenOn that call and every later one; the
  // subject as for count().
  void arm(uint64_t nth, Mode mode = Mode::kOnce, const std::string& subject = std::string());
  // Stops counting and failing.  calls(), failures() and first_failure()
  // keep what they said.
  void disarm();

  uint64_t calls() const;
  uint64_t failures() const;
  // The first call failed since count() or arm(); index 0 when none was.
  SeamCall first_failure() const;

  // A null observer removes it.
  void set_observer(Observer observer, void* context);

  // For the seam: a countdown is asked at all only while this holds.
  bool active() const noexcept { return active_.load(std::memory_order_relaxed); }
  // For the seam: counts one call; true when it must fail.
  bool fail_this(SeamOp op, const std::string& subject);

 private:
  // The lock, made on first use and never destroyed: a std::mutex cannot be
  // constant-initialised everywhere (not with MinGW's threads), and this
  // object must be, so that no seam meets it unbuilt.
  std::mutex& mutex() const;

  std::atomic<bool> active_{false};
  mutable std::atomic<std::mutex*> mutex_{nullptr};  // guards everything below
  bool counting_ = false;
  uint64_t calls_ = 0;
  uint64_t target_ = 0;
  Mode mode_ = Mode::kOnce;
  uint64_t failures_ = 0;
  // Only calls of this subject (its first kMaxSubject bytes) count; all
  // when empty.  Set by count() and arm(), which run before a scenario.
  char only_subject_[SeamCall::kMaxSubject + 1] = {};
  // The first failed call, in storage that needs no construction.
  uint64_t first_index_ = 0;
  SeamOp first_op_ = SeamOp::kSerialOpen;
  char first_subject_[SeamCall::kMaxSubject + 1] = {};
  Observer observer_ = nullptr;
  void* observer_context_ = nullptr;
};

// The process's countdowns, one per seam.  Never destroyed.
FaultCountdown& serial_fault_countdown();
FaultCountdown& http_fault_countdown();
FaultCountdown& datagram_fault_countdown();
FaultCountdown& stream_fault_countdown();

namespace detail {

// For the seams' own code: port and request wrappers that ask faults
// before each call.  name: the cabinet port name; subject: host and path.
std::unique_ptr<SerialPort> serial_port_with_faults(std::unique_ptr<SerialPort> port, FaultCountdown& faults,
                                                    const std::string& name);
std::unique_ptr<HttpRequest> http_request_with_faults(std::unique_ptr<HttpRequest> request, FaultCountdown& faults,
                                                      std::string subject);

}  // namespace detail

}  // namespace plat

// IPv4 sockets.
//
// What the cabinet's network code needs from BSD sockets and Winsock, and no
// more: TCP for plain HTTP/1.0 and the check-in exchange, UDP for the
// reporter and the store LAN (broadcasts included).  IPv4 only.  Protocol
// rules (what to send, when to retry) live above this seam.
//
// Failures are reported the way the OS reports them: every call that fails
// keeps the thread's last socket error (errno on POSIX, WSAGetLastError() on
// Windows) in the socket, raw for diagnostic lines, and classify_socket_error
// sorts it into the few kinds callers act on.
//
// On Windows nothing here works before net_startup(); on POSIX that call does
// nothing.  Each net_startup() that returned true is paired with one
// net_cleanup() (NetScope does both).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

enum class SeamOp;  // fault_countdown.h

// Starts the OS's socket layer for this process (Windows: WSAStartup for
// Winsock 2.0, counted, so several libraries may start and stop it
// independently).  false when the OS refused; then no socket can be made.
bool net_startup();
// Ends one net_startup() that returned true; the last one stops the socket
// layer.  A call without a matching start does nothing.
void net_cleanup();

// net_startup() for the life of a scope.
class NetScope {
 public:
  NetScope() : ok_(net_startup()) {}
  ~NetScope() {
    if (ok_) net_cleanup();
  }
  NetScope(const NetScope&) = delete;
  NetScope& operator=(const NetScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// An IPv4 address as its four bytes in network order: 192.168.0.1 is
// {192, 168, 0, 1}.
using Ipv4Address = std::array<uint8_t, 4>;

inline constexpr Ipv4Address kIpv4Any = {0, 0, 0, 0};
inline constexpr Ipv4Address kIpv4Loopback = {127, 0, 0, 1};
inline constexpr Ipv4Address kIpv4Broadcast = {255, 255, 255, 255};

struct Ipv4Endpoint {
  Ipv4Address addr = kIpv4Any;
  uint16_t port = 0;  // host order
};

inline bool operator==(const Ipv4Endpoint& a, const Ipv4Endpoint& b) { return a.addr == b.addr && a.port == b.port; }
inline bool operator!=(const Ipv4Endpoint& a, const Ipv4Endpoint& b) { return !(a == b); }

// Dotted text "a.b.c.d" as an address; nullopt for anything else.  Strict:
// exactly four decimal parts of one to three digits, each 0..255, with no
// sign, space or other character anywhere.  A part with a leading zero
// ("010") is refused, because inet_aton reads it as octal and other parsers
// as decimal.  The short and hexadecimal forms inet_aton also takes ("127.1",
// "0x7f.0.0.1") are refused.  No lookup is made.
std::optional<Ipv4Address> parse_dotted_ipv4(std::string_view text);
// The address as dotted text, "192.168.0.1".
std::string to_dotted(const Ipv4Address& addr);

// Looks the host name up (blocking, as long as the OS resolver takes) and
// returns its first IPv4 address; dotted text is taken as the resolver takes
// it.  nullopt when there is none; then *os_error, when given, holds the
// resolver's code (getaddrinfo's EAI_* on POSIX, a WSA error on Windows; 0
// for a name refused before asking: empty or holding a NUL).
std::optional<Ipv4Address> resolve_ipv4(const std::string& host, int* os_error = nullptr);

// This machine's host name (gethostname); empty when it cannot be read.  The
// cabinet's own address is resolve_ipv4(host_name()).
std::string host_name();

// The kinds of failure callers tell apart.
enum class SocketError {
  none,
  would_block,         // a non-blocking call could not finish now (a non-blocking
                       // connect under way: EINPROGRESS / WSAEWOULDBLOCK)
  connection_refused,  // nobody listens at the address
  connection_reset,    // the connection is gone: reset, aborted, or the
                       // sending side already shut down (EPIPE / WSAESHUTDOWN)
  timed_out,
  network_unreachable,  // no route to the network or host
  address_in_use,       // bind: the address and port are taken
  access_denied,        // e.g. a broadcast without SO_BROADCAST
  other,
};

// Sorts a raw OS socket error (errno / WSA error) into its kind.
SocketError classify_socket_error(int os_error);
// An OS error code of the kind, as this OS numbers socket errors (errno
// values, or Winsock's): what a simulated socket or an injected failure
// reports, so that classify_socket_error sorts it as the OS's own.  A kind
// with no code of its own (other, and kinds only a classification yields)
// gives the code of an invalid argument.
int socket_error_code(SocketError kind);
// The kind's name ("would_block"), for diagnostic lines.
const char* socket_error_name(SocketError error);

enum class WaitResult { readable, timed_out, error };

// One IPv4 socket, owned: closed when destroyed.  Move-only.  A default
// socket, a closed one and one moved from are invalid: every call on them
// fails and reports an error of kind other.
//
// Calls that move bytes take and return int counts: a length above INT_MAX
// is cut to INT_MAX (Winsock's calls take int), so one call moves at most
// that much.
//
// Threads: two threads may use one socket at once (one receives while the
// other sends); closing or moving it while another thread uses it is a race.
// A receiving thread that must stop waits with wait_readable() and a
// time-out and checks its stop flag in between.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new blocking TCP (stream) or UDP (datagram) socket; invalid on failure,
  // with the reason in last_error().
  static Socket tcp();
  static Socket udp();

  bool valid() const { return handle_ != kNoHandle; }

  // Connects (TCP) or sets the default peer (UDP).  On a non-blocking socket
  // a connect that is under way fails with kind would_block.
  bool connect(const Ipv4Endpoint& to);
  // Binds to port (0: the OS picks one) on addr, the wildcard address when
  // not given.
  bool bind(uint16_t port, const std::optional<Ipv4Address>& addr = std::nullopt);
  // The address and port the socket is bound to (after bind, or after
  // connect/send_to bound it implicitly).
  std::optional<Ipv4Endpoint> local_endpoint();

  bool listen(int backlog);
  // Takes the next connection (blocking unless the listener is non-blocking)
  // and, when peer is given, stores its address.  The new socket is blocking
  // whatever the listener is.  Invalid on failure, with the reason in this
  // socket's last_error().
  Socket accept(Ipv4Endpoint* peer = nullptr);

  bool set_broadcast(bool on);
  // A listener that may bind its port again while connections it closed
  // wait out their TIME_WAIT (POSIX SO_REUSEADDR).  Windows binds such a
  // port anyway, and its SO_REUSEADDR would let another socket take a port
  // in use: there this does nothing.  Call before bind.
  bool set_reuse_address(bool on);
  bool set_nonblocking(bool on);

  // Sends up to len bytes; the count sent (possibly fewer) or -1.  Never
  // raises SIGPIPE.
  int send(const void* data, size_t len);
  // Sends all len bytes, continuing after partial sends; false on the first
  // failure (some bytes may have gone out).  On a non-blocking socket a full
  // send buffer fails with kind would_block.
  bool send_all(const void* data, size_t len);
  // Receives up to len bytes: the count, 0 when the peer closed the stream,
  // or -1.  A zero len returns 0 without asking the OS.
  int recv(void* buf, size_t len);

  // One datagram to `to`; the count sent or -1.
  int send_to(const Ipv4Endpoint& to, const void* data, size_t len);
  // One datagram: its length, at most len (a longer datagram is cut to len
  // and the rest is lost, on every OS), or -1.  When from is given it
  // receives the sender's address and port.
  int recv_from(void* buf, size_t len, Ipv4Endpoint* from);

  // Waits until a receive would not block (data, a datagram, a pending
  // connection, the peer's close or an error to report), at most timeout_ms
  // milliseconds (negative: no limit).
  WaitResult wait_readable(int timeout_ms);

  // Ends the connection both ways (TCP): the peer reads end of stream.
  bool shutdown_both();
  // Closes the socket now; it becomes invalid.  Closing an invalid one does
  // nothing.
  void close();

  // The OS error code of the last failed call on this socket, kept until
  // the next call that fails; 0 when none has.
  int last_error() const { return error_.load(std::memory_order_relaxed); }
  SocketError error_kind() const { return classify_socket_error(last_error()); }

 private:
  // Both OSes mark "no socket" with all bits set: -1 for a POSIX descriptor,
  // INVALID_SOCKET (~0) for a Winsock SOCKET.
  static constexpr uintptr_t kNoHandle = ~uintptr_t{0};

  explicit Socket(uintptr_t handle) : handle_(handle) {}
  // Keep the calling thread's last socket error, or code for a failure
  // found before asking the OS, and return false / -1 for a failure's
  // return statement.
  bool fail();
  bool fail(int code);
  int fail_count();
  int fail_count(int code);

  // Fault sweeps (fault_countdown.h): a socket that connects while the
  // stream countdown is active is counted from then on; injected() counts
  // one call of it and answers true, with the OS's code of the kind in
  // last_error(), when the call must fail.  Each backend asks at the start
  // of connect, send, recv and wait_readable.
  bool injected(SeamOp op, SocketError kind);
  bool injected_at_connect();

  uintptr_t handle_ = kNoHandle;
  std::atomic<int> error_{0};
  bool counted_ = false;
};

}  // namespace plat

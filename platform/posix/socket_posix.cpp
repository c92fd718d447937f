// The socket facility on BSD sockets.
//
// Sockets are made close-on-exec, so a program the cabinet starts does not
// hold them open.  A send never raises SIGPIPE (MSG_NOSIGNAL on each call
// rather than a process-wide signal disposition): a peer that went away shows
// as EPIPE.  Calls interrupted by a signal (EINTR) are made again, except
// connect, whose attempt goes on in the kernel and is waited for instead.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "platform/os_backend.h"
#include "platform/sockaddr_ipv4.h"
#include "platform/fault_countdown.h"
#include "platform/socket.h"

namespace plat {

using detail::from_sockaddr;
using detail::to_sockaddr;

namespace detail {
int last_socket_error() { return errno; }
}  // namespace detail

namespace {

int fd_of(uintptr_t handle) { return static_cast<int>(static_cast<intptr_t>(handle)); }

// The count one call may move: the result must fit an int.
size_t clamp_len(size_t len) { return len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len; }

// A new socket, close-on-exec; -1 with errno set on failure.
int open_fd(int type, int protocol) {
  const int fd = ::socket(AF_INET, type, protocol);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Milliseconds left until deadline, rounded up so a wait does not end just
// before it and go round again for nothing.
int ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                        std::chrono::nanoseconds(1))
                      .count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

bool net_startup() { return true; }
void net_cleanup() {}

SocketError classify_socket_error(int os_error) {
  switch (os_error) {
    case 0: return SocketError::none;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return SocketError::would_block;
    case ECONNREFUSED: return SocketError::connection_refused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return SocketError::connection_reset;
    case ETIMEDOUT: return SocketError::timed_out;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN: return SocketError::network_unreachable;
    case EADDRINUSE: return SocketError::address_in_use;
    case EACCES:
    case EPERM: return SocketError::access_denied;
    default: return SocketError::other;
  }
}

int socket_error_code(SocketError kind) {
  switch (kind) {
    case SocketError::none: return 0;
    case SocketError::would_block: return EAGAIN;
    case SocketError::connection_refused: return ECONNREFUSED;
    case SocketError::connection_reset: return ECONNRESET;
    case SocketError::timed_out: return ETIMEDOUT;
    case SocketError::network_unreachable: return ENETUNREACH;
    case SocketError::address_in_use: return EADDRINUSE;
    case SocketError::access_denied: return EACCES;
    case SocketError::other: break;
  }
  return EINVAL;
}

std::optional<Ipv4Address> resolve_ipv4(const std::string& host, int* os_error) {
  if (os_error != nullptr) *os_error = 0;
  // An empty name would mean "this machine" to some resolvers, and a NUL
  // would cut the name short: neither is a name.
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (os_error != nullptr) *os_error = rc == EAI_SYSTEM ? errno : rc;
    return std::nullopt;
  }
  const std::optional<Ipv4Address> found = detail::first_ipv4(list);
  freeaddrinfo(list);
  if (!found && os_error != nullptr) *os_error = EAI_NONAME;
  return found;
}

std::string host_name() {
  // POSIX leaves a truncated name without its NUL: the last byte stays one.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return std::string(name, strnlen(name, sizeof name));
}

// Socket

Socket Socket::tcp() {
  const int fd = open_fd(SOCK_STREAM, IPPROTO_TCP);
  Socket s(fd < 0 ? kNoHandle : static_cast<uintptr_t>(fd));
  if (fd < 0) s.fail();
  return s;
}

Socket Socket::udp() {
  const int fd = open_fd(SOCK_DGRAM, IPPROTO_UDP);
  Socket s(fd < 0 ? kNoHandle : static_cast<uintptr_t>(fd));
  if (fd < 0) s.fail();
  return s;
}

bool Socket::connect(const Ipv4Endpoint& to) {
  if (!valid()) return fail(EBADF);
  if (injected_at_connect()) return false;
  const int fd = fd_of(handle_);
  const sockaddr_in sa = to_sockaddr(to);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno != EINTR) return fail();
  // A signal cut the wait short, not the attempt: wait for its outcome.
  for (;;) {
    pollfd p = {fd, POLLOUT, 0};
    const int r = poll(&p, 1, -1);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) return fail();
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return fail();
  return so_error == 0 ? true : fail(so_error);
}

bool Socket::bind(uint16_t port, const std::optional<Ipv4Address>& addr) {
  if (!valid()) return fail(EBADF);
  const sockaddr_in sa = to_sockaddr(Ipv4Endpoint{addr.value_or(kIpv4Any), port});
  if (::bind(fd_of(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return fail();
  return true;
}

std::optional<Ipv4Endpoint> Socket::local_endpoint() {
  if (!valid()) {
    fail(EBADF);
    return std::nullopt;
  }
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  if (getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    fail();
    return std::nullopt;
  }
  return from_sockaddr(ss, len);
}

bool Socket::listen(int backlog) {
  if (!valid()) return fail(EBADF);
  if (::listen(fd_of(handle_), backlog) != 0) return fail();
  return true;
}

Socket Socket::accept(Ipv4Endpoint* peer) {
  if (!valid()) {
    fail(EBADF);
    return Socket();
  }
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len = sizeof ss;
  int fd;
  do {
    len = sizeof ss;
    fd = ::accept(fd_of(handle_), reinterpret_cast<sockaddr*>(&ss), &len);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail();
    return Socket();
  }
  // accept() does not pass O_NONBLOCK on (Linux), but close-on-exec is ours
  // to set.
  Socket conn(static_cast<uintptr_t>(fd));
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    fail();
    return Socket();
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    fail();
    return Socket();
  }
  if (peer != nullptr) {
    if (const auto ep = from_sockaddr(ss, len)) *peer = *ep;
  }
  return conn;
}

bool Socket::set_broadcast(bool on) {
  if (!valid()) return fail(EBADF);
  const int value = on ? 1 : 0;
  if (setsockopt(fd_of(handle_), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return fail();
  return true;
}

bool Socket::set_reuse_address(bool on) {
  if (!valid()) return fail(EBADF);
  const int value = on ? 1 : 0;
  if (setsockopt(fd_of(handle_), SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0) return fail();
  return true;
}

bool Socket::set_nonblocking(bool on) {
  if (!valid()) return fail(EBADF);
  const int fd = fd_of(handle_);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return fail();
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return fail();
  return true;
}

int Socket::send(const void* data, size_t len) {
  if (!valid()) return fail_count(EBADF);
  if (injected(SeamOp::kTcpSend, SocketError::connection_reset)) return -1;
  if (data == nullptr && len > 0) return fail_count(EINVAL);
  ssize_t n;
  do {
    n = ::send(fd_of(handle_), data, clamp_len(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_count() : static_cast<int>(n);
}

int Socket::recv(void* buf, size_t len) {
  if (!valid()) return fail_count(EBADF);
  if (injected(SeamOp::kTcpReceive, SocketError::connection_reset)) return -1;
  if (buf == nullptr && len > 0) return fail_count(EINVAL);
  if (len == 0) return 0;
  ssize_t n;
  do {
    n = ::recv(fd_of(handle_), buf, clamp_len(len), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_count() : static_cast<int>(n);
}

int Socket::send_to(const Ipv4Endpoint& to, const void* data, size_t len) {
  if (!valid()) return fail_count(EBADF);
  if (data == nullptr && len > 0) return fail_count(EINVAL);
  const sockaddr_in sa = to_sockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(fd_of(handle_), data, clamp_len(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_count() : static_cast<int>(n);
}

int Socket::recv_from(void* buf, size_t len, Ipv4Endpoint* from) {
  if (!valid()) return fail_count(EBADF);
  if (buf == nullptr && len > 0) return fail_count(EINVAL);
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t ss_len;
  ssize_t n;
  // Without MSG_TRUNC the count is what was copied, never more than len;
  // the rest of a longer datagram is dropped.
  do {
    ss_len = sizeof ss;
    n = ::recvfrom(fd_of(handle_), buf, clamp_len(len), 0, reinterpret_cast<sockaddr*>(&ss), &ss_len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail_count();
  if (from != nullptr) *from = from_sockaddr(ss, ss_len).value_or(Ipv4Endpoint{});
  return static_cast<int>(n);
}

WaitResult Socket::wait_readable(int timeout_ms) {
  if (!valid()) {
    fail(EBADF);
    return WaitResult::error;
  }
  if (injected(SeamOp::kTcpReceive, SocketError::connection_reset)) return WaitResult::error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int wait = timeout_ms;
  for (;;) {
    pollfd p = {fd_of(handle_), POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r > 0) {
      if ((p.revents & POLLNVAL) != 0) {
        fail(EBADF);
        return WaitResult::error;
      }
      // POLLIN, or POLLHUP / POLLERR: a receive now returns at once and
      // says which.
      return WaitResult::readable;
    }
    if (r == 0) return WaitResult::timed_out;
    if (errno != EINTR) {
      fail();
      return WaitResult::error;
    }
    if (timeout_ms >= 0) wait = ms_until(deadline);
  }
}

bool Socket::shutdown_both() {
  if (!valid()) return fail(EBADF);
  if (::shutdown(fd_of(handle_), SHUT_RDWR) != 0) return fail();
  return true;
}

void Socket::close() {
  if (!valid()) return;
  // Linux releases the descriptor even when close() reports EINTR: never
  // close it twice.
  ::close(fd_of(handle_));
  handle_ = kNoHandle;
}

}  // namespace plat

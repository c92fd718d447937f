// The socket facility on Winsock 2.
//
// Winsock differs from BSD sockets in a few ways the callers must not see:
// - it needs WSAStartup first: net_startup() counts its callers and starts
//   Winsock once, net_cleanup() stops it with the last one;
// - lengths are int: counts are cut to INT_MAX;
// - a datagram longer than the buffer fails with WSAEMSGSIZE after filling
//   the buffer; BSD sockets return the cut datagram, and so does this
//   backend;
// - a UDP socket whose earlier datagram drew an ICMP "port unreachable"
//   fails its next receive with WSAECONNRESET; BSD sockets do not report
//   that on an unconnected socket, so it is switched off (SIO_UDP_CONNRESET);
// - an accepted socket inherits the listener's non-blocking mode; it is set
//   back to blocking, as accept() leaves it on POSIX.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "platform/os_backend.h"
#include "platform/sockaddr_ipv4.h"
#include "platform/fault_countdown.h"
#include "platform/socket.h"

// From mswsock.h: whether a UDP socket reports ICMP port unreachable as
// WSAECONNRESET on its next receive.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace plat {

using detail::from_sockaddr;
using detail::to_sockaddr;

namespace detail {
int last_socket_error() { return WSAGetLastError(); }
}  // namespace detail

namespace {

std::mutex g_startup_mutex;
int g_startup_count = 0;  // guarded by g_startup_mutex

SOCKET sock_of(uintptr_t handle) { return static_cast<SOCKET>(handle); }

int clamp_len(size_t len) { return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len); }

// A new socket that child processes do not inherit; INVALID_SOCKET with the
// WSA error set on failure.
SOCKET open_socket(int type, int protocol) {
  const SOCKET s = ::socket(AF_INET, type, protocol);
  if (s == INVALID_SOCKET) return s;
  // Best effort: a socket handle is a kernel handle.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

}  // namespace

bool net_startup() {
  std::lock_guard<std::mutex> lock(g_startup_mutex);
  if (g_startup_count == 0) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return false;
    // Winsock offers the highest version it has up to the one asked for.
    if (LOBYTE(data.wVersion) != 2) {
      WSACleanup();
      return false;
    }
  }
  ++g_startup_count;
  return true;
}

void net_cleanup() {
  std::lock_guard<std::mutex> lock(g_startup_mutex);
  if (g_startup_count == 0) return;
  if (--g_startup_count == 0) WSACleanup();
}

SocketError classify_socket_error(int os_error) {
  switch (os_error) {
    case 0: return SocketError::none;
    case WSAEWOULDBLOCK: return SocketError::would_block;
    case WSAECONNREFUSED: return SocketError::connection_refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN: return SocketError::connection_reset;
    case WSAETIMEDOUT: return SocketError::timed_out;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN: return SocketError::network_unreachable;
    case WSAEADDRINUSE: return SocketError::address_in_use;
    case WSAEACCES: return SocketError::access_denied;
    default: return SocketError::other;
  }
}

int socket_error_code(SocketError kind) {
  switch (kind) {
    case SocketError::none: return 0;
    case SocketError::would_block: return WSAEWOULDBLOCK;
    case SocketError::connection_refused: return WSAECONNREFUSED;
    case SocketError::connection_reset: return WSAECONNRESET;
    case SocketError::timed_out: return WSAETIMEDOUT;
    case SocketError::network_unreachable: return WSAENETUNREACH;
    case SocketError::address_in_use: return WSAEADDRINUSE;
    case SocketError::access_denied: return WSAEACCES;
    case SocketError::other: break;
  }
  return WSAEINVAL;
}

std::optional<Ipv4Address> resolve_ipv4(const std::string& host, int* os_error) {
  if (os_error != nullptr) *os_error = 0;
  // An empty name means "this machine" to getaddrinfo on Windows, and a NUL
  // would cut the name short: neither is a name.
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // The EAI_* codes are WSA errors on Windows.
    if (os_error != nullptr) *os_error = rc;
    return std::nullopt;
  }
  const std::optional<Ipv4Address> found = detail::first_ipv4(list);
  freeaddrinfo(list);
  if (!found && os_error != nullptr) *os_error = WSAHOST_NOT_FOUND;
  return found;
}

std::string host_name() {
  // 256 bytes hold any name gethostname returns; the last byte stays NUL
  // whatever it does.
  char name[257] = {};
  if (gethostname(name, static_cast<int>(sizeof name - 1)) != 0) return std::string();
  return std::string(name, strnlen(name, sizeof name));
}

// Socket

Socket Socket::tcp() {
  const SOCKET s = open_socket(SOCK_STREAM, IPPROTO_TCP);
  Socket sock(s == INVALID_SOCKET ? kNoHandle : static_cast<uintptr_t>(s));
  if (s == INVALID_SOCKET) sock.fail();
  return sock;
}

Socket Socket::udp() {
  const SOCKET s = open_socket(SOCK_DGRAM, IPPROTO_UDP);
  Socket sock(s == INVALID_SOCKET ? kNoHandle : static_cast<uintptr_t>(s));
  if (s == INVALID_SOCKET) {
    sock.fail();
    return sock;
  }
  // Best effort: an OS without the switch keeps its own behaviour.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  return sock;
}

bool Socket::connect(const Ipv4Endpoint& to) {
  if (!valid()) return fail(WSAENOTSOCK);
  if (injected_at_connect()) return false;
  const sockaddr_in sa = to_sockaddr(to);
  if (::connect(sock_of(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return fail();
  return true;
}

bool Socket::bind(uint16_t port, const std::optional<Ipv4Address>& addr) {
  if (!valid()) return fail(WSAENOTSOCK);
  const sockaddr_in sa = to_sockaddr(Ipv4Endpoint{addr.value_or(kIpv4Any), port});
  if (::bind(sock_of(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return fail();
  return true;
}

std::optional<Ipv4Endpoint> Socket::local_endpoint() {
  if (!valid()) {
    fail(WSAENOTSOCK);
    return std::nullopt;
  }
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = sizeof ss;
  if (getsockname(sock_of(handle_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    fail();
    return std::nullopt;
  }
  return from_sockaddr(ss, len);
}

bool Socket::listen(int backlog) {
  if (!valid()) return fail(WSAENOTSOCK);
  if (::listen(sock_of(handle_), backlog) != 0) return fail();
  return true;
}

Socket Socket::accept(Ipv4Endpoint* peer) {
  if (!valid()) {
    fail(WSAENOTSOCK);
    return Socket();
  }
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int len = sizeof ss;
  const SOCKET s = ::accept(sock_of(handle_), reinterpret_cast<sockaddr*>(&ss), &len);
  if (s == INVALID_SOCKET) {
    fail();
    return Socket();
  }
  Socket conn(static_cast<uintptr_t>(s));
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long blocking = 0;
  if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
    fail();
    return Socket();
  }
  if (peer != nullptr) {
    if (const auto ep = from_sockaddr(ss, len)) *peer = *ep;
  }
  return conn;
}

bool Socket::set_broadcast(bool on) {
  if (!valid()) return fail(WSAENOTSOCK);
  const BOOL value = on ? TRUE : FALSE;
  if (setsockopt(sock_of(handle_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value), sizeof value) !=
      0) {
    return fail();
  }
  return true;
}

bool Socket::set_reuse_address(bool /*on*/) {
  if (!valid()) return fail(WSAENOTSOCK);
  return true;
}

bool Socket::set_nonblocking(bool on) {
  if (!valid()) return fail(WSAENOTSOCK);
  u_long value = on ? 1 : 0;
  if (ioctlsocket(sock_of(handle_), FIONBIO, &value) != 0) return fail();
  return true;
}

int Socket::send(const void* data, size_t len) {
  if (!valid()) return fail_count(WSAENOTSOCK);
  if (injected(SeamOp::kTcpSend, SocketError::connection_reset)) return -1;
  if (data == nullptr && len > 0) return fail_count(WSAEFAULT);
  const int n = ::send(sock_of(handle_), static_cast<const char*>(data), clamp_len(len), 0);
  return n == SOCKET_ERROR ? fail_count() : n;
}

int Socket::recv(void* buf, size_t len) {
  if (!valid()) return fail_count(WSAENOTSOCK);
  if (injected(SeamOp::kTcpReceive, SocketError::connection_reset)) return -1;
  if (buf == nullptr && len > 0) return fail_count(WSAEFAULT);
  if (len == 0) return 0;
  const int n = ::recv(sock_of(handle_), static_cast<char*>(buf), clamp_len(len), 0);
  if (n != SOCKET_ERROR) return n;
  // A datagram socket: the buffer holds the datagram's first len bytes.
  if (WSAGetLastError() == WSAEMSGSIZE) return clamp_len(len);
  return fail_count();
}

int Socket::send_to(const Ipv4Endpoint& to, const void* data, size_t len) {
  if (!valid()) return fail_count(WSAENOTSOCK);
  if (data == nullptr && len > 0) return fail_count(WSAEFAULT);
  const sockaddr_in sa = to_sockaddr(to);
  const int n = ::sendto(sock_of(handle_), static_cast<const char*>(data), clamp_len(len), 0,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? fail_count() : n;
}

int Socket::recv_from(void* buf, size_t len, Ipv4Endpoint* from) {
  if (!valid()) return fail_count(WSAENOTSOCK);
  if (buf == nullptr && len > 0) return fail_count(WSAEFAULT);
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  int ss_len = sizeof ss;
  int n = ::recvfrom(sock_of(handle_), static_cast<char*>(buf), clamp_len(len), 0, reinterpret_cast<sockaddr*>(&ss),
                     &ss_len);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEMSGSIZE) return fail_count();
    // The buffer holds the datagram's first len bytes, the sender is known.
    n = clamp_len(len);
  }
  if (from != nullptr) *from = from_sockaddr(ss, ss_len).value_or(Ipv4Endpoint{});
  return n;
}

WaitResult Socket::wait_readable(int timeout_ms) {
  if (!valid()) {
    fail(WSAENOTSOCK);
    return WaitResult::error;
  }
  if (injected(SeamOp::kTcpReceive, SocketError::connection_reset)) return WaitResult::error;
  // select() on one socket: Winsock's fd_set is a list of sockets, not a
  // bit mask, so any socket value fits.  It is not interrupted by signals.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock_of(handle_), &readable);
  timeval tv;
  tv.tv_sec = timeout_ms < 0 ? 0 : timeout_ms / 1000;
  tv.tv_usec = timeout_ms < 0 ? 0 : (timeout_ms % 1000) * 1000;
  const int r = select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) {
    fail();
    return WaitResult::error;
  }
  return r > 0 ? WaitResult::readable : WaitResult::timed_out;
}

bool Socket::shutdown_both() {
  if (!valid()) return fail(WSAENOTSOCK);
  if (::shutdown(sock_of(handle_), SD_BOTH) != 0) return fail();
  return true;
}

void Socket::close() {
  if (!valid()) return;
  closesocket(sock_of(handle_));
  handle_ = kNoHandle;
}

}  // namespace plat

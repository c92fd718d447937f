// The parts of the socket facility that need no OS: dotted text, the names
// of the error kinds, and moving a socket.
#include <string>
#include <utility>

#include "platform/fault_countdown.h"
#include "platform/os_backend.h"
#include "platform/socket.h"

namespace plat {

std::optional<Ipv4Address> parse_dotted_ipv4(std::string_view text) {
  Ipv4Address addr{};
  size_t pos = 0;
  for (size_t part = 0; part < addr.size(); ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;
    addr[part] = static_cast<uint8_t>(value);
  }
  // A fourth digit stops the loop above and lands here too.
  if (pos != text.size()) return std::nullopt;
  return addr;
}

std::string to_dotted(const Ipv4Address& addr) {
  std::string text;
  for (size_t i = 0; i < addr.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(addr[i]);
  }
  return text;
}

const char* socket_error_name(SocketError error) {
  switch (error) {
    case SocketError::none: return "none";
    case SocketError::would_block: return "would_block";
    case SocketError::connection_refused: return "connection_refused";
    case SocketError::connection_reset: return "connection_reset";
    case SocketError::timed_out: return "timed_out";
    case SocketError::network_unreachable: return "network_unreachable";
    case SocketError::address_in_use: return "address_in_use";
    case SocketError::access_denied: return "access_denied";
    case SocketError::other: return "other";
  }
  return "other";
}

Socket::Socket(Socket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      error_(other.error_.load(std::memory_order_relaxed)),
      counted_(std::exchange(other.counted_, false)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    error_.store(other.error_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    counted_ = std::exchange(other.counted_, false);
  }
  return *this;
}

bool Socket::injected(SeamOp op, SocketError kind) {
  if (!counted_) return false;
  FaultCountdown& faults = stream_fault_countdown();
  if (!faults.active() || !faults.fail_this(op, "tcp")) return false;
  fail(socket_error_code(kind));
  return true;
}

bool Socket::injected_at_connect() {
  counted_ = stream_fault_countdown().active();
  return injected(SeamOp::kTcpConnect, SocketError::connection_refused);
}

Socket::~Socket() { close(); }

bool Socket::send_all(const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // send() itself reports an invalid socket or a missing buffer.
  if (!valid() || (p == nullptr && len > 0)) return send(p, len) >= 0;
  while (len > 0) {
    const int n = send(p, len);
    if (n < 0) return false;
    // A stream send never takes nothing from a non-empty buffer without
    // failing; stop rather than spin should an OS ever do so.
    if (n == 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool Socket::fail() { return fail(detail::last_socket_error()); }

bool Socket::fail(int code) {
  error_.store(code, std::memory_order_relaxed);
  return false;
}

int Socket::fail_count() {
  fail();
  return -1;
}

int Socket::fail_count(int code) {
  fail(code);
  return -1;
}

}  // namespace plat

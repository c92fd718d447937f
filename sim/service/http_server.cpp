#include "sim/service/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace svcsim::internal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 20;               // longest wait between looks at the stop flag
constexpr int kReadTimeoutMs = 5000;       // silence inside a request
constexpr int kWriteTimeoutMs = 5000;      // a peer that does not read
constexpr int kKeepAliveMs = 5000;         // idle connection between requests
constexpr int kKeepAliveMax = 100;         // requests on one connection
constexpr int kHeadDeadlineMs = 10000;     // request line and headers, in all
constexpr size_t kHeadBudget = 64 * 1024;  // bytes read for one request head
constexpr int kDrainMs = 500;              // reading what the peer still sends before closing
constexpr size_t kDrainMax = 1 << 20;

int ms_until(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits up to timeout_ms for fd to become ready for events.  Once stop is
// requested a wait ends at once, but I/O that can go ahead still does (the
// answer in hand reaches a reading client).  A hang-up or error counts as
// ready: the read or write that follows reports it.
bool wait_fd(int fd, short events, int timeout_ms, const HttpServer& server) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int left = ms_until(deadline);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, server.stopping() ? 0 : std::min(left, kSliceMs));
    // A stopping server reads nothing more: a request that comes on a kept
    // connection once stop was asked for is not answered, as one on a new
    // connection is refused.
    if (r > 0) return (events & POLLIN) == 0 || !server.stopping();
    if (r < 0 && errno != EINTR) return false;
    if (left == 0 || server.stopping()) return false;
  }
}

void address_of(const sockaddr_storage& sa, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&sa);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  } else {
    port = -1;
  }
  ip = text;
}

// One accepted connection as cpp-httplib reads and writes it.  Reads are
// buffered; while a request head is being read its size and duration are
// bounded, so a peer cannot hold a connection thread with an endless or
// trickling head.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, const HttpServer& server) : fd_(fd), server_(server) {
    // Headers and body go out in separate writes; without this each answer
    // on a kept-alive connection would wait for the peer's delayed ACK.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }

  // Waits for the first byte of the next request and starts its head.
  bool next_request() {
    if (pos_ == len_ && !wait_fd(fd_, POLLIN, kKeepAliveMs, server_)) return false;
    in_head_ = true;
    head_bytes_ = 0;
    head_deadline_ = Clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
    return true;
  }
  // The head is parsed: the limits above no longer apply.
  void end_head() { in_head_ = false; }
  // Still in the head after the request was answered: it was bad (answered
  // 400 or 414) and the connection's bytes cannot be trusted any more.
  bool head_was_bad() const { return in_head_; }

  bool is_readable() const override { return pos_ < len_ || wait_fd(fd_, POLLIN, read_timeout_ms(), server_); }

  bool is_writable() const override { return wait_fd(fd_, POLLOUT, kWriteTimeoutMs, server_); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (pos_ == len_) {
      if (in_head_ && head_bytes_ >= kHeadBudget) return -1;
      if (!wait_fd(fd_, POLLIN, read_timeout_ms(), server_)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n < 0 ? -1 : 0;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      head_bytes_ += len_;
    }
    const size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // All of it or -1: cpp-httplib loops on what write() returns.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!is_writable()) return -1;
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ip.clear();
      port = -1;
      return;
    }
    address_of(sa, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ip.clear();
      port = -1;
      return;
    }
    address_of(sa, ip, port);
  }

  socket_t socket() const override { return fd_; }

  // With unread request bytes still coming (a request body this service
  // does not read), a plain close would reset the connection and the peer
  // could lose the answer: send FIN first and read on for a short while.
  void close(bool linger) {
    if (linger) {
      ::shutdown(fd_, SHUT_WR);
      const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
      size_t drained = 0;
      while (drained < kDrainMax && wait_fd(fd_, POLLIN, ms_until(deadline), server_)) {
        const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
      }
    } else {
      ::shutdown(fd_, SHUT_RDWR);
    }
    ::close(fd_);
  }

 private:
  int read_timeout_ms() const { return in_head_ ? std::min(kReadTimeoutMs, ms_until(head_deadline_)) : kReadTimeoutMs; }

  int fd_;
  const HttpServer& server_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool in_head_ = false;
  size_t head_bytes_ = 0;
  Clock::time_point head_deadline_{};
};

}  // namespace

bool carries_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

HttpServer::HttpServer() {
  // SO_REUSEADDR only: cpp-httplib's default, SO_REUSEPORT, would let a
  // second service bind the same address and port and share the requests.
  set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // What cpp-httplib announces in Keep-Alive headers.
  set_keep_alive_max_count(kKeepAliveMax);
  set_keep_alive_timeout(kKeepAliveMs / 1000);
}

bool HttpServer::pause(int ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    if (stopping()) return false;
    const int left = ms_until(deadline);
    if (left == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
  }
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  if (connections_ != nullptr) connections_->fetch_add(1);
  Connection conn(sock, *this);
  bool has_body = false;
  const std::function<void(httplib::Request&)> setup = [&](httplib::Request& req) {
    conn.end_head();
    // No compression: the bytes on the wire are the bytes of the answer.
    req.headers.erase("Accept-Encoding");
    if (carries_body(req)) has_body = true;
  };
  for (int n = 1; n <= kKeepAliveMax && !stopping(); ++n) {
    if (!conn.next_request()) break;
    bool closed_by_peer = false;
    if (!process_request(conn, n == kKeepAliveMax, closed_by_peer, setup)) break;
    if (closed_by_peer || has_body || conn.head_was_bad()) break;
  }
  conn.close(has_body || conn.head_was_bad());
  return true;
}

}  // namespace svcsim::internal

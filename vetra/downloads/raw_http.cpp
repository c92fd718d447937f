/*
 * Fetches a file with one plain HTTP GET per connection. OpenUrl cuts a URL into host and path and
 * hands them to OpenHost, which makes the socket and resolves the address but does not connect
 * yet. Exchange connects, sends and collects the raw answer, which StatusCode and SplitBody then
 * read in place.
 */
#include "vetra/downloads/raw_http.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug.h"

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr int kWaitSliceMs = 100;

// Copies text into a record field; false when it does not fit whole.
template <size_t N>
bool put(char (&field)[N], const char* text, size_t length) {
  // The terminating zero needs a byte, so a 128-byte field takes at most 127 characters; a cut
  // host or path would name something else.
  if (length >= N) return false;
  std::memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

}  // namespace

std::unique_ptr<RawHttpConnection> CRawHttp::OpenUrl(const char* url) {
  if (url == nullptr) return nullptr;
  const char* scheme = std::strstr(url, "http://");
  if (scheme == nullptr) return nullptr;
  const char* host = scheme + 7;
  const char* slash = std::strchr(host, '/');
  if (slash == nullptr || slash == host) return nullptr;
  char host_text[128];
  if (!put(host_text, host, static_cast<size_t>(slash - host))) return nullptr;
  return OpenHost(host_text, slash);
}

std::unique_ptr<RawHttpConnection> CRawHttp::OpenHost(const char* host, const char* path) {
  if (host == nullptr || path == nullptr) return nullptr;
  auto c = std::make_unique<RawHttpConnection>();
  if (!put(c->host, host, std::strlen(host)) || !put(c->path, path, std::strlen(path))) return nullptr;
  c->socket = plat::Socket::tcp();
  if (!c->socket.valid()) return nullptr;
  const auto address = plat::resolve_ipv4(c->host);
  if (!address) {
    plat::debug_output(c->host);
    plat::debug_output("が見つかりません\n");
    return nullptr;
  }
  c->address = plat::Ipv4Endpoint{*address, kHttpPort};
  return c;
}

size_t CRawHttp::Exchange(RawHttpConnection& c, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  std::memset(buffer, 0, capacity);
  if (!c.socket.connect(c.address)) {
    // A would_block failure leaves the socket open, other errors close it here; Close checks
    // valid() and accepts either.
    if (c.socket.error_kind() != plat::SocketError::would_block) {
      plat::debug_output("接続失敗\n");
      c.socket.close();
    }
    return 0;
  }
  const std::string request =
      std::string("GET ") + c.path + " HTTP/1.0\r\nUser-Agent: Durnholt(KESTO Quarn)\r\nHost: " + c.host + "\r\n\r\n";
  if (!c.socket.send_all(request.data(), request.size())) {
    if (c.socket.error_kind() != plat::SocketError::would_block) {
      plat::debug_output("Sendエラー\n");
      c.socket.close();
    }
    return 0;
  }
  size_t have = 0;
  int waited_ms = 0;
  while (have < capacity && !stopping_.load()) {
    // Only unbroken silence counts towards the timeout: the default 30000 ms takes 300 empty
    // slices of 100 ms in a row, and received bytes reset the count. The short slice also bounds
    // how long RequestStop goes unnoticed in this loop.
    const plat::WaitResult wait = c.socket.wait_readable(kWaitSliceMs);
    if (wait == plat::WaitResult::timed_out) {
      waited_ms += kWaitSliceMs;
      if (waited_ms >= receive_timeout_ms_.load()) break;
      continue;
    }
    if (wait == plat::WaitResult::error) break;
    const int n = c.socket.recv(buffer + have, capacity - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    waited_ms = 0;
  }
  // A completely filled buffer has no terminating zero, so callers must go by this count.
  return have;
}

void CRawHttp::Close(std::unique_ptr<RawHttpConnection> c) {
  if (!c) return;
  if (c->socket.valid()) {
    c->socket.shutdown_both();
    c->socket.close();
  }
}

bool CRawHttp::SplitBody(const char* answer, size_t length, const char** body, size_t* body_length) {
  if (answer == nullptr || length < 4) return false;
  for (size_t i = 0; i + 4 <= length; ++i) {
    // In the 7-byte answer "A\r\n\r\nBC" the match is at i = 1, so the body is "BC" with length 7
    // - 1 - 4 = 2.
    if (std::memcmp(answer + i, "\r\n\r\n", 4) == 0) {
      *body = answer + i + 4;
      *body_length = length - i - 4;
      return true;
    }
  }
  return false;
}

int CRawHttp::StatusCode(const char* answer, size_t length) {
  // "HTTP/1.0 200 OK": the three digits after the first space.
  if (answer == nullptr || length < 12 || std::strncmp(answer, "HTTP/", 5) != 0) return 0;
  const char* space = static_cast<const char*>(std::memchr(answer, ' ', length));
  // In "HTTP/1.0 200" the space is at index 8 and 8 + 4 = 12, so all three digits lie inside a
  // 12-byte answer.
  if (space == nullptr || static_cast<size_t>(space - answer) + 4 > length) return 0;
  int code = 0;
  for (int i = 1; i <= 3; ++i) {
    const char d = space[i];
    if (d < '0' || d > '9') return 0;
    code = code * 10 + (d - '0');
  }
  return code;
}

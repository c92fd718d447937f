#include "vetra/downloads/raw_http.h"

#include <cctype>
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

size_t CRawHttp::Exchange(RawHttpConnection& c, char* buffer, size_t capacity, RawHttpEnd* end) {
  RawHttpEnd ended = RawHttpEnd::kNoConnection;
  const size_t have = Receive(c, buffer, capacity, &ended);
  if (end != nullptr) *end = ended;
  return have;
}

size_t CRawHttp::Receive(RawHttpConnection& c, char* buffer, size_t capacity, RawHttpEnd* end) {
  received_so_far_.store(0);
  if (buffer == nullptr || capacity == 0) return 0;
  std::memset(buffer, 0, capacity);
  // A client asked to stop starts no new connection.
  if (stopping_.load()) {
    *end = RawHttpEnd::kStopped;
    return 0;
  }
  if (!c.socket.connect(c.address)) {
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
  for (;;) {
    if (stopping_.load()) {
      *end = RawHttpEnd::kStopped;
      break;
    }
    if (have == capacity) {
      *end = RawHttpEnd::kBufferFull;
      break;
    }
    const plat::WaitResult wait = c.socket.wait_readable(kWaitSliceMs);
    if (wait == plat::WaitResult::timed_out) {
      waited_ms += kWaitSliceMs;
      if (waited_ms >= receive_timeout_ms_.load()) {
        *end = RawHttpEnd::kTimedOut;
        break;
      }
      continue;
    }
    if (wait == plat::WaitResult::error) {
      *end = RawHttpEnd::kReceiveFailed;
      break;
    }
    const int n = c.socket.recv(buffer + have, capacity - have);
    if (n == 0) {
      *end = RawHttpEnd::kClosed;
      break;
    }
    if (n < 0) {
      *end = RawHttpEnd::kReceiveFailed;
      break;
    }
    have += static_cast<size_t>(n);
    received_so_far_.store(have);
    waited_ms = 0;
  }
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

int64_t CRawHttp::ContentLength(const char* answer, size_t length) {
  if (answer == nullptr) return -1;
  // The head: up to the empty line (all of it when there is none yet).
  size_t head = length;
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (std::memcmp(answer + i, "\r\n\r\n", 4) == 0) {
      head = i + 2;  // the last header line keeps its CRLF
      break;
    }
  }
  static constexpr char kName[] = "content-length:";
  constexpr size_t kNameLength = sizeof kName - 1;
  // Header lines begin after a CRLF; the status line is not one.
  for (size_t at = 0; at + 2 + kNameLength <= head; ++at) {
    if (answer[at] != '\r' || answer[at + 1] != '\n') continue;
    const char* line = answer + at + 2;
    bool match = true;
    for (size_t k = 0; k < kNameLength && match; ++k) {
      match = std::tolower(static_cast<unsigned char>(line[k])) == kName[k];
    }
    if (!match) continue;
    size_t i = at + 2 + kNameLength;
    while (i < head && (answer[i] == ' ' || answer[i] == '\t')) ++i;
    int64_t value = 0;
    int digits = 0;
    // 18 digits hold any length this client can take, and cannot overflow.
    while (i < head && answer[i] >= '0' && answer[i] <= '9' && digits < 18) {
      value = value * 10 + (answer[i] - '0');
      ++i;
      ++digits;
    }
    while (i < head && (answer[i] == ' ' || answer[i] == '\t')) ++i;
    if (digits == 0 || i >= head || answer[i] != '\r') return -1;
    return value;
  }
  return -1;
}

bool CRawHttp::WholeFileBody(const char* answer, size_t length, RawHttpEnd end, const char** body,
                             size_t* body_length) {
  // The owner's stop and a full buffer leave the rest of the answer unread,
  // whatever the part read says.
  if (end == RawHttpEnd::kStopped || end == RawHttpEnd::kBufferFull || end == RawHttpEnd::kNoConnection) return false;
  if (length == 0 || StatusCode(answer, length) != 200) return false;  // an error page is no file
  if (!SplitBody(answer, length, body, body_length)) return false;
  const int64_t promised = ContentLength(answer, length);
  if (promised >= 0) return static_cast<uint64_t>(*body_length) >= static_cast<uint64_t>(promised);
  // Without a length only the server's close says the body is all there.
  return end == RawHttpEnd::kClosed;
}

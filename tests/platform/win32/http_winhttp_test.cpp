// The HTTP facility on WinHTTP against servers inside this process: a small
// Winsock server on 127.0.0.1 that reads one request per connection and
// plays back a scripted answer byte for byte, so each case states exactly
// what the server sends and what the caller must see.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "http_fetch.h"
#include "backend_cases.h"

namespace {

using plat::HttpOptions;
using plat::HttpRequest;

class Winsock {
 public:
  Winsock() { ok_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~Winsock() {
    if (ok_) WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  WSADATA data_{};
  bool ok_ = false;
};

// One scripted answer: the bytes to send, optionally cut in two by a stall
// (the server sends `before_stall` bytes, then waits until released or
// `stall_ms` passed, then sends the rest).
struct Script {
  std::string reply;
  size_t before_stall = std::string::npos;
  int stall_ms = 0;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (fd_ == INVALID_SOCKET || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "server socket: " << WSAGetLastError();
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    release();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // The requests received, each up to and including its empty line.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Ends a stall early.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  bool wait_readable(SOCKET s) {
    while (!stop_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval tv{0, 20000};
      if (select(0, &set, nullptr, nullptr, &tv) > 0) return true;
    }
    return false;
  }

  bool send_all(SOCKET s, const char* p, size_t n) {
    while (n > 0) {
      const int k = ::send(s, p, static_cast<int>(std::min<size_t>(n, 65536)), 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  void serve() {
    // Every connection gets the same script; a client that follows a
    // redirect or retries shows up as a second request.
    while (wait_readable(fd_)) {
      SOCKET conn = accept(fd_, nullptr, nullptr);
      if (conn == INVALID_SOCKET) return;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos && wait_readable(conn)) {
        const int n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
      }
      const std::string& r = script_.reply;
      const size_t first = std::min(script_.before_stall, r.size());
      bool ok = send_all(conn, r.data(), first);
      if (ok && first < r.size()) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(script_.stall_ms), [this] { return released_; });
        lock.unlock();
        ok = send_all(conn, r.data() + first, r.size() - first);
      }
      shutdown(conn, SD_SEND);
      // Until the client has closed, so it reads everything before a reset.
      while (ok && wait_readable(conn) && recv(conn, buf, sizeof buf, 0) > 0) {
      }
      closesocket(conn);
    }
  }

  Script script_;
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections while this object lives.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (fd_ != INVALID_SOCKET && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
  }
  int port() const { return port_; }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
};

using httptest::fetch;
using httptest::Fetched;
using httptest::pattern_body;
using httptest::status_line;
using httptest::test_options;

class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(winsock_.ok()); }
  Winsock winsock_;
};

TEST_F(WinHttpTest, BodyWithLengthArrivesInPiecesAndTheRequestIsAPlainGet) {
  const std::string body = pattern_body(200 * 1024);
  ScriptedServer server(
      {"HTTP/1.1 200 OK\r\nContent-Length: 204800\r\nContent-Type: application/octet-stream\r\n\r\n" + body});
  const Fetched f = fetch(server.port(), "/data?id=7&x=y");
  ASSERT_TRUE(f.sent) << f.error;
  EXPECT_EQ(f.headers, "HTTP/1.1 200 OK\r\nContent-Length: 204800\r\nContent-Type: application/octet-stream\r\n\r\n");
  EXPECT_TRUE(f.body_complete) << f.error;
  EXPECT_TRUE(f.body == body) << "body of " << f.body.size() << " bytes differs";
  EXPECT_GT(f.pieces.size(), 1u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_EQ(r.substr(0, r.find("\r\n")), "GET /data?id=7&x=y HTTP/1.1");
  EXPECT_NE(r.find("\r\nUser-Agent: zef-test/1.0\r\n"), std::string::npos) << r;
}

// Bytes that may not stand in a request line go out percent-encoded, the
// same bytes as the other backend sends; '%' itself is the caller's.
TEST_F(WinHttpTest, RequestTargetIsEscapedByteForByte) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  const Fetched f = fetch(server.port(), "/a b/\x83\x65?name=\x83\x65%41&c=\x7f");
  ASSERT_TRUE(f.sent) << f.error;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /a%20b/%83e?name=%83e%41&c=%7F HTTP/1.1");
}

// Whatever the status and framing, the final answer is handed over as it is.
TEST_F(WinHttpTest, AnswersAsTheyAre) {
  struct Case {
    const char* what;
    std::string reply;
    const char* status;
    const char* header;  // must be in the headers
    std::string body;
  };
  const Case cases[] = {
      {"redirect is not followed", "HTTP/1.1 302 Found\r\nLocation: /target\r\nContent-Length: 11\r\n\r\nsee /target",
       "HTTP/1.1 302 Found", "\r\nLocation: /target\r\n", "see /target"},
      {"error status is the caller's to judge", "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\nno such thing",
       "HTTP/1.1 404 Not Found", "\r\nContent-Length: 13\r\n", "no such thing"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content", "", ""},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "\r\nTransfer-Encoding: chunked\r\n", "hello world"},
      {"body until the connection closes", "HTTP/1.0 200 OK\r\n\r\nall of it", "HTTP/1.0 200 OK", "", "all of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({c.reply});
    const Fetched f = fetch(server.port(), "/moved");
    ASSERT_TRUE(f.sent) << f.error;
    EXPECT_EQ(status_line(f.headers), c.status);
    EXPECT_NE(f.headers.find(c.header), std::string::npos) << f.headers;
    ASSERT_GE(f.headers.size(), 4u);
    EXPECT_EQ(f.headers.substr(f.headers.size() - 4), "\r\n\r\n");
    EXPECT_TRUE(f.body_complete) << f.error;
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(WinHttpTest, NothingListeningCannotConnect) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const Fetched f = fetch(refusing.port(), "/");
  EXPECT_TRUE(f.opened);
  EXPECT_FALSE(f.sent);
  EXPECT_EQ(f.error, plat::kHttpErrCannotConnect);
}

// A server that goes silent for longer than the receive time-out, before
// its headers or in the middle of its body.
TEST_F(WinHttpTest, SilentServerTimesOut) {
  HttpOptions options = test_options();
  options.receive_timeout_ms = 300;
  {
    ScriptedServer late({"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ntoo late", 0, 5000});
    const Fetched f = fetch(late.port(), "/late-headers", options);
    EXPECT_FALSE(f.sent);
    EXPECT_EQ(f.error, plat::kHttpErrTimeout);
    late.release();
  }
  {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst";
    ScriptedServer stalls({head + "-rest", head.size(), 5000});
    const Fetched f = fetch(stalls.port(), "/stalls", options);
    EXPECT_TRUE(f.sent) << f.error;
    EXPECT_EQ(f.body, "first");
    EXPECT_FALSE(f.body_complete);
    EXPECT_EQ(f.error, plat::kHttpErrTimeout);
    stalls.release();
  }
}

// The proxy gets the request only when the options ask for it, and then
// with the absolute URL as its target.
TEST_F(WinHttpTest, ProxyOnlyWhenAsked) {
  ScriptedServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy"});
  ScriptedServer direct({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"});
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  for (const plattest::ProxyCase& c : plattest::proxy_cases(proxy_address)) {
    SCOPED_TRACE(testing::Message() << "use_proxy " << c.use_proxy << " proxy '" << c.proxy << "'");
    HttpOptions options = test_options();
    options.use_proxy = c.use_proxy;
    options.proxy = c.proxy;
    const Fetched f = fetch(direct.port(), "/p?q=1", options);
    ASSERT_TRUE(f.sent) << f.error;
    EXPECT_EQ(f.body, c.body);
  }
  // Whichever form the request line takes (below), the request names the
  // server it is meant for.
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(direct.port()) + "\r\n";
  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 2u);
  for (const std::string& r : proxied) EXPECT_NE(r.find(host), std::string::npos) << r;
  EXPECT_EQ(direct.requests().size(), 2u);
}

// What Windows' WinHTTP does and Wine's (8.0) does not; these run on Windows
// only (the Wine run filters the suite out, see tests/platform/CMakeLists.txt).
class WinHttpBeyondWine : public WinHttpTest {};

// An interim (1xx) answer is dropped; the caller sees the final one.  Wine
// answers ERROR_WINHTTP_INVALID_SERVER_RESPONSE.
TEST_F(WinHttpBeyondWine, InterimAnswerIsSkipped) {
  ScriptedServer server({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  const Fetched f = fetch(server.port(), "/");
  ASSERT_TRUE(f.sent) << f.error;
  EXPECT_EQ(f.headers, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(f.body, "ok");
}

// A proxy is sent the absolute URL as its target.  Wine sends the path only.
TEST_F(WinHttpBeyondWine, ProxyIsSentTheAbsoluteUrl) {
  ScriptedServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy"});
  HttpOptions options = test_options();
  options.use_proxy = true;
  options.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  const Fetched f = fetch(8080, "/p?q=1", options);
  ASSERT_TRUE(f.sent) << f.error;
  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].substr(0, proxied[0].find("\r\n")), "GET http://127.0.0.1:8080/p?q=1 HTTP/1.1");
}

TEST_F(WinHttpTest, BodyShorterThanDeclaredIsNotComplete) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'z')});
  const Fetched f = fetch(server.port(), "/short");
  ASSERT_TRUE(f.sent) << f.error;
  EXPECT_LE(f.body.size(), 30000u);
  // Either the transfer fails, or the body ends short of its length: the
  // caller (which compares the received count with Content-Length) sees the
  // shortfall in both cases.
  EXPECT_TRUE(!f.body_complete || f.body.size() < 100000u);
}

TEST_F(WinHttpTest, OpenRefusesWhatCannotBeARequest) {
  struct Case {
    const char* host;
    int port;
  };
  const Case cases[] = {{"", 80}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
  for (const Case& c : cases) {
    uint32_t error = 0;
    EXPECT_EQ(plat::open_http_get(test_options(), c.host, c.port, false, "/", &error), nullptr)
        << c.host << ":" << c.port;
    EXPECT_EQ(error, plat::kHttpErrInvalidUrl);
  }
}

}  // namespace

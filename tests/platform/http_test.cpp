// The HTTP facility against servers in this process on 127.0.0.1: a
// cpp-httplib server for ordinary answers, and a bare socket server for
// answers no well-behaved server library would send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "http_fetch.h"
#include "backend_cases.h"
#include "test_support.h"

namespace {

using plat::HttpOptions;
using plat::HttpRequest;

// A cpp-httplib server on an ephemeral port, serving from its own thread.
// Routes are set up before it starts: httplib's route tables are not meant
// to change while it serves.
class TestServer {
 public:
  // The routes callback fills the server's tables first, then the port is bound, then the thread
  // starts. The second parameter lets a test bring its own server object, as the certificate test
  // does with an SSLServer; without it a plain one is made.
  explicit TestServer(const std::function<void(httplib::Server&)>& routes,
                      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    routes(*server_);
    // Binding here, before the thread exists, means the port is known when the constructor returns
    // and port() needs no locking.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop() is called, so it needs a thread of its own.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, and only then can the join finish. Handlers hold
  // references to locals of the test, so those locals are declared before the TestServer: they are
  // then destroyed after it, when no handler runs any more.
  ~TestServer() {
    server_->stop();
    thread_.join();
  }
  // The thread's lambda holds this, so the object must stay where it was built; deleting the
  // copies also keeps a move from being generated.
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// Serves one connection with a canned reply: reads the request up to its
// empty line, writes the reply, closes.
class RawServer {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns: the kernel queues the connection until serve() accepts it. If a step
  // fails, the test is marked failed, port_ stays 0 and no thread is started.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr goes in with port 0, which asks the kernel for a free port, and getsockname then writes
    // the chosen one back into addr. The steps depend on each other, and || stops at the first
    // that fails.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "raw server socket";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ has to be set before the join, because it is what ends the waits in serve(). fd_ is
  // closed after the join since the thread may still be polling it. joinable() is false when the
  // constructor gave up early.
  ~RawServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }

 private:
  // Waits for fd to become readable, giving up when the test is over.
  bool wait_readable(int fd) {
    // Polling in slices of 20 ms lets the thread notice stop_ soon after it is set, even if the
    // peer sends nothing.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // poll also reports a hang-up or a socket error as a positive count. The caller's recv then
      // returns 0 or less, which ends its loop.
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Runs on the server's thread and accepts a single connection; a second client would wait in the
  // queue without an answer. That is why tests make a new RawServer for each reply.
  void serve() {
    if (!wait_readable(fd_)) return;
    const int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string request;
    char buf[1024];
    // The search covers the whole request so far, so an empty line split between two recv calls is
    // still found. If the client closes early, the loop ends and the reply is attempted anyway.
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(conn)) {
      const ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    size_t off = 0;
    while (off < reply_.size()) {
      // send may take just part of the reply, so off tracks how much is gone; a reply of some 80
      // KB can need several rounds. MSG_NOSIGNAL turns a write to a client that has already hung
      // up into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(conn, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing just the sending side tells the client that the reply is over, which is the sole end
    // mark for a body without a length, while this side can go on reading.
    shutdown(conn, SHUT_WR);
    // Until the client has closed, so it reads everything before any reset.
    while (wait_readable(conn) && recv(conn, buf, sizeof buf, 0) > 0) {
    }
    close(conn);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that refuses connections for as long as this
// object lives: bound, so nobody else gets it, but not listening.
class RefusingPort {
 public:
  // Binding to port 0 takes a free port from the kernel, and getsockname tells which. There is no
  // listen() call, so a connection attempt is refused. If a step fails port_ stays 0, which a test
  // can check for.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A handler's wait that the test can cut short, so a server that plays slow
// does not hold up the server's shutdown.
class Gate {
 public:
  // The predicate is checked before sleeping and after each wake-up, so a gate that is already
  // open does not delay the caller and a spurious wake-up does not end the wait early. The gate
  // has no way to close again.
  void wait_up_to(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [this] { return open_; });
  }
  void open() {
    {
      // Changing open_ under the mutex keeps the change from falling between a waiter's check and
      // its going to sleep, where the notification would be lost.
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

using httptest::fetch;
using httptest::Fetched;
using httptest::pattern_body;
using httptest::status_line;
using httptest::test_options;

// Every line ends with CR LF and the block with an empty line.
void expect_crlf_block(const std::string& headers) {
  // Stops this function when the block is too short, because size() - 4 would wrap around below
  // and substr would throw. An ASSERT returns from this helper alone, so the calling test carries
  // on.
  ASSERT_GE(headers.size(), 4u);
  EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == '\n') {
      EXPECT_TRUE(i > 0 && headers[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

TEST(HttpGet, BodyWithLengthArrivesInPieces) {
  const std::string body = pattern_body(200 * 1024);
  // The handler runs on a thread of the server and the checks on the test's thread, so mu guards
  // both strings.
  std::mutex mu;
  std::string agent, target;
  TestServer server([&](httplib::Server& s) {
    s.Get("/data", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        agent = req.get_header_value("User-Agent");
        target = req.target;
      }
      res.set_content(body, "application/octet-stream");
    });
  });

  const Fetched f = fetch(server.port(), "/data?id=7&x=y");
  ASSERT_TRUE(f.sent) << f.error;
  EXPECT_EQ(status_line(f.headers), "HTTP/1.1 200 OK");
  // The number is the size of the body, 200 * 1024 = 204800. Including the line breaks on both
  // sides makes the match cover a whole header line.
  EXPECT_NE(f.headers.find("\r\nContent-Length: 204800\r\n"), std::string::npos) << f.headers;
  expect_crlf_block(f.headers);
  EXPECT_TRUE(f.body_complete) << f.error;
  // Compared with == inside EXPECT_TRUE so that a mismatch prints the size and not two bodies of
  // 200 KB.
  EXPECT_TRUE(f.body == body) << "body of " << f.body.size() << " bytes differs";
  EXPECT_GT(f.pieces.size(), 1u);
  // Even the largest piece announced is smaller than the body, so the body was handed over as it
  // came and not collected first.
  EXPECT_LT(*std::max_element(f.pieces.begin(), f.pieces.end()), body.size());

  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(agent, "zef-test/1.0");
  EXPECT_EQ(target, "/data?id=7&x=y");
}

// Whatever the status, the answer is handed over as it is: a redirect is not
// followed and an error status is for the caller to judge.
TEST(HttpGet, StatusIsTheCallersBusiness) {
  // Counted on a server thread and read by the test, hence atomic. It is declared before the
  // server so that it outlives the handlers.
  std::atomic<int> followed{0};
  TestServer server([&](httplib::Server& s) {
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
      res.set_content("see /target", "text/plain");
    });
    s.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
      ++followed;
      res.set_content("followed", "text/plain");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  // The status is compared with the entire first line, while header is a part looked for anywhere
  // in the header block.
  struct Case {
    const char* path;
    const char* status;
    const char* header;
    const char* body;
  };
  const Case cases[] = {
      {"/moved", "HTTP/1.1 302 Found", "\r\nLocation: /target\r\n", "see /target"},
      {"/gone", "HTTP/1.1 404 Not Found", "\r\nContent-Length: 13\r\n", "no such thing"},
      {"/empty", "HTTP/1.1 204 No Content", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched f = fetch(server.port(), c.path);
    ASSERT_TRUE(f.sent) << f.error;
    EXPECT_EQ(status_line(f.headers), c.status);
    EXPECT_NE(f.headers.find(c.header), std::string::npos) << f.headers;
    expect_crlf_block(f.headers);
    EXPECT_TRUE(f.body_complete) << f.error;
    EXPECT_EQ(f.body, c.body);
  }
  // A client that followed the redirect would have asked this same server for /target and raised
  // the count.
  EXPECT_EQ(followed.load(), 0);
}

TEST(HttpGet, ChunkedBodyWithoutLength) {
  const std::string body = pattern_body(100 * 1024);
  TestServer server([&](httplib::Server& s) {
    s.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the offset reached so far. Once that is the body's
        // size, done() sends the closing zero-length chunk that tells the client the body is
        // complete.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // The 102400 bytes go out as 34 writes of 3000 and a last one of 400.
        const size_t n = std::min<size_t>(3000, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
    });
  });
  const Fetched f = fetch(server.port(), "/stream");
  ASSERT_TRUE(f.sent) << f.error;
  // With chunked coding the length is not known in advance, so the end of the body must be
  // recognised from the chunks and not from a count.
  EXPECT_EQ(f.headers.find("Content-Length"), std::string::npos) << f.headers;
  EXPECT_NE(f.headers.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << f.headers;
  EXPECT_TRUE(f.body_complete) << f.error;
  EXPECT_TRUE(f.body == body) << "body of " << f.body.size() << " bytes differs";
  EXPECT_GT(f.pieces.size(), 1u);
}

TEST(HttpGet, BodyShorterThanDeclaredFails) {
  TestServer server([&](httplib::Server& s) {
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      // Declares 100000 bytes but delivers 10000 each at offsets 0, 10000 and 20000; the call at
      // offset 30000 returns false.
      res.set_content_provider(100000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= 30000) return false;  // gives up: the connection is closed
        const std::string part(10000, 'z');
        return sink.write(part.data(), part.size());
      });
    });
  });
  const Fetched f = fetch(server.port(), "/short");
  ASSERT_TRUE(f.sent) << f.error;
  // The headers were fine, so send succeeds and the failure shows up while the body is pulled.
  // Without this error a truncated body would look like a complete one.
  EXPECT_FALSE(f.body_complete);
  EXPECT_EQ(f.error, plat::kHttpErrConnectionError);
  // An upper bound only, since how much had been handed over when the break was noticed can vary.
  EXPECT_LE(f.body.size(), 30000u);
}

TEST(HttpGet, NothingListeningCannotConnect) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const Fetched f = fetch(refusing.port(), "/");
  // Opening makes no connection: the refusal comes out of send, so opened is true while sent is
  // false.
  EXPECT_TRUE(f.opened);
  EXPECT_FALSE(f.sent);
  EXPECT_EQ(f.error, plat::kHttpErrCannotConnect);
}

// A server that stops sending for longer than the receive time-out, before
// its headers or in the middle of its body.
TEST(HttpGet, SilentServerTimesOut) {
  // Declared before the server because its handlers wait on the gate by reference and must be
  // finished before it is destroyed.
  Gate gate;
  TestServer server([&](httplib::Server& s) {
    s.Get("/late-headers", [&](const httplib::Request&, httplib::Response& res) {
      // The limit of 6 s lies well above the client's 1.5 s, so the client is the one that gives
      // up.
      gate.wait_up_to(std::chrono::seconds(6));
      res.set_content("too late", "text/plain");
    });
    s.Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
        // The first call, at offset 0, sends the five bytes; the next comes with offset 5 and
        // stalls there, so the client has its headers and one piece before the silence begins.
        if (offset > 0) {
          gate.wait_up_to(std::chrono::seconds(6));
          sink.done();
          return true;
        }
        return sink.write("first", 5);
      });
    });
  });
  HttpOptions options = test_options();
  // Long enough for a loaded sanitizer build to deliver the first piece.
  options.receive_timeout_ms = 1500;

  const Fetched late = fetch(server.port(), "/late-headers", options);
  // send waits for the answer's headers, so silence before them is a failure of send itself.
  EXPECT_FALSE(late.sent);
  EXPECT_EQ(late.error, plat::kHttpErrTimeout);

  const Fetched stalls = fetch(server.port(), "/stalls", options);
  EXPECT_TRUE(stalls.sent) << stalls.error;
  // The bytes that came before the time-out are kept in the result, together with the error.
  EXPECT_EQ(stalls.body, "first");
  EXPECT_FALSE(stalls.body_complete);
  EXPECT_EQ(stalls.error, plat::kHttpErrTimeout);
  // Releases the handlers that are still waiting, or the server's destructor would be held up for
  // the rest of their 6 s. None of the checks above leaves the test early, so this line is reached
  // even when one of them fails.
  gate.open();
}

// The proxy gets the request only when the options ask for it; the
// environment's proxy settings never apply.
TEST(HttpGet, ProxyOnlyWhenAsked) {
  std::mutex mu;
  std::vector<std::string> proxied;
  TestServer proxy([&](httplib::Server& s) {
    // Matches any path, so whatever request arrives at the proxy is recorded and answered with a
    // body that differs from the direct server's.
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        proxied.push_back(req.target);
      }
      res.set_content("via proxy", "text/plain");
    });
  });
  TestServer direct([](httplib::Server& s) {
    s.Get("/p", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  });
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  plattest::ScopedEnv env_lower("http_proxy", "http://" + proxy_address);
  plattest::ScopedEnv env_upper("HTTP_PROXY", "http://" + proxy_address);
  plattest::ScopedEnv env_all("ALL_PROXY", "http://" + proxy_address);
  // Names the very address being fetched. A client that obeyed it would go around a proxy the
  // options ask for, just as one that obeyed the variables above would use a proxy nobody asked
  // for; either shows in the bodies and in the list at the end.
  plattest::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");

  for (const plattest::ProxyCase& c : plattest::proxy_cases(proxy_address)) {
    SCOPED_TRACE(testing::Message() << "use_proxy " << c.use_proxy << " proxy '" << c.proxy << "'");
    HttpOptions options = test_options();
    options.use_proxy = c.use_proxy;
    options.proxy = c.proxy;
    const Fetched f = fetch(direct.port(), "/p?q=1", options);
    ASSERT_TRUE(f.sent) << f.error;
    EXPECT_EQ(f.body, c.body);
  }
  std::lock_guard<std::mutex> lock(mu);
  // A request to an HTTP proxy carries the full URL in its request line, where the direct one has
  // just /p?q=1.
  const std::string expected = "http://127.0.0.1:" + std::to_string(direct.port()) + "/p?q=1";
  // Exactly two of the cases are expected to go through the proxy. A change to the case table that
  // adds or removes such a case has to change this count as well.
  EXPECT_EQ(proxied, std::vector<std::string>(2, expected));
}

// A self-signed certificate is not trusted.
TEST(HttpGet, UntrustedCertificateIsASecureFailure) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASSERT_NE(cert, nullptr);
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago until an hour from now, so the dates give no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name and the key signs its own certificate, so the chain leads
  // to no authority the client knows.
  X509_set_issuer_name(cert, name);
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, or 0 when it fails.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  auto tls = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references to the certificate and key, so the test
  // drops its own here.
  X509_free(cert);
  EVP_PKEY_free(key);
  ASSERT_TRUE(tls->is_valid());

  std::atomic<int> served{0};
  TestServer server(
      [&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
          ++served;
          res.set_content("secret", "text/plain");
        });
      },
      std::move(tls));
  const Fetched f = fetch(server.port(), "/", test_options(), "127.0.0.1", true);
  EXPECT_FALSE(f.sent);
  EXPECT_EQ(f.error, plat::kHttpErrSecureFailure);
  // The handshake has to fail before the request goes out; a client that merely reported the
  // problem afterwards would have reached the handler.
  EXPECT_EQ(served.load(), 0);
}

// Answers a server library would not produce.
TEST(HttpGet, OddAnswers) {
  struct Case {
    const char* name;
    std::string reply;
    bool sent;
    uint32_t error;       // of the failing step; 0 when the body completes
    std::string headers;  // expected exactly, when sent
    std::string body;
  };
  // Each filler line takes 1014 or 1015 bytes, so the 80 of them make a well-formed header block
  // of about 81 KB that is refused for its size alone.
  const std::string big_headers = [] {
    std::string h = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 80; ++i) h += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    return h + "Content-Length: 0\r\n\r\n";
  }();
  // When sent is true, error belongs to the body. In "cut short", 3 of 10 declared bytes arrive:
  // send and the headers succeed, the body read so far is kept, and the error comes from the pull
  // that finds the connection closed.
  const Case cases[] = {
      {"interim answer is skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true, 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"},
      {"bare LF lines come out with CR LF", "HTTP/1.1 200 OK\nContent-Length: 2\nX-B: b\n\nok", true, 0,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-B: b\r\n\r\n", "ok"},
      {"trailers are not headers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n", true, 0,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "hello"},
      {"body until the connection closes", "HTTP/1.0 200 OK\r\n\r\nall of it", true, 0, "HTTP/1.0 200 OK\r\n\r\n",
       "all of it"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, plat::kHttpErrConnectionError,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "abc"},
      {"not HTTP", "hello there\r\n\r\n", false, plat::kHttpErrInvalidServerResponse, "", ""},
      {"nothing at all", "", false, plat::kHttpErrConnectionError, "", ""},
      {"headers too large", big_headers, false, plat::kHttpErrInvalidServerResponse, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, since it serves one connection; it is joined and closed at the
    // end of the round.
    RawServer server(c.reply);
    const Fetched f = fetch(server.port(), "/");
    EXPECT_EQ(f.sent, c.sent) << f.error;
    EXPECT_EQ(f.error, c.error);
    // After a failed send, fetch returns before it reads headers or body, so there is nothing
    // further to compare.
    if (!c.sent) continue;
    EXPECT_EQ(f.headers, c.headers);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.body_complete, c.error == 0);
  }
}

// What the request object does when used out of order or after a failure.
TEST(HttpGet, CallsOutOfOrder) {
  TestServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  });
  uint32_t error = 0;
  auto req = plat::open_http_get(test_options(), "127.0.0.1", server.port(), false, "/", &error);
  ASSERT_TRUE(req);
  std::string headers;
  // There are no headers before send, and asking for them must fail with its own code instead of
  // blocking or returning an empty block.
  EXPECT_FALSE(req->raw_headers(&headers, &error));
  EXPECT_EQ(error, plat::kHttpErrHeaderNotFound);
  size_t count = 0;
  // Just the refusal is checked here; which error code comes with it is left open.
  EXPECT_FALSE(req->data_available(&count, &error));

  RefusingPort refusing;
  auto refused = plat::open_http_get(test_options(), "127.0.0.1", refusing.port(), false, "/", &error);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->send(&error));
  // Cleared so that the check below proves the second call reported the error itself and that it
  // is not left over from the first.
  error = 0;
  // A failed request stays failed: sending again and asking for the body both give the error of
  // the first attempt.
  EXPECT_FALSE(refused->send(&error));
  EXPECT_EQ(error, plat::kHttpErrCannotConnect);
  error = 0;
  EXPECT_FALSE(refused->data_available(&count, &error));
  EXPECT_EQ(error, plat::kHttpErrCannotConnect);
}

// The request line is made from the parts given; nothing in host or path
// can move the request elsewhere, and bytes that cannot stand in a request
// line are escaped.
TEST(HttpGet, RequestIsBuiltFromItsParts) {
  std::mutex mu;
  std::vector<std::string> targets;
  TestServer server([&](httplib::Server& s) {
    // Any target; httplib matches against the decoded path, which may hold
    // line breaks that '.' does not match.
    s.Get(R"([\s\S]*)", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      targets.push_back(req.target);
      res.set_content("ok", "text/plain");
    });
  });
  struct Case {
    std::string path;
    std::string target;
  };
  // A space becomes %20 and each of the three bytes of the UTF-8 character gets its own escape,
  // while an existing %20 is kept and does not turn into %2520. The CR LF becomes %0D%0A, so the
  // text after it stays part of the target and does not start a header line.
  const Case cases[] = {
      {"/a b", "/a%20b"},
      {"relative", "/relative"},
      {"", "/"},
      {"/q?x=1 2", "/q?x=1%202"},
      {"/already%20escaped", "/already%20escaped"},
      {"/\xe3\x81\x82", "/%E3%81%82"},
      {"/line\r\nX-Injected: 1", "/line%0D%0AX-Injected:%201"},
  };
  // Hex digits of an escape may come in either case.
  auto upper_escapes = [](std::string s) {
    // The bound leaves room for two digits after the percent sign. Changing just those digits, %e3
    // to %E3 for instance, keeps the comparison exact for the rest of the path.
    for (size_t i = 0; i + 2 < s.size(); ++i) {
      if (s[i] != '%') continue;
      for (size_t j = i + 1; j <= i + 2; ++j) s[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[j])));
    }
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched f = fetch(server.port(), c.path);
    ASSERT_TRUE(f.sent) << f.error;
    EXPECT_EQ(status_line(f.headers), "HTTP/1.1 200 OK");
    // Taken after fetch returns and released at the end of the round. Held across the next fetch,
    // it would block the handler, which needs the same mutex to answer.
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(upper_escapes(targets.back()), c.target);
    // Emptied so that the next case cannot pass on a target recorded for this one.
    targets.clear();
  }

  struct Refused {
    std::string host;
    int port;
  };
  // The ports -1 and 65536 lie just outside the 16-bit range, and a slash or a space cannot be
  // part of a host name. Each is turned down by open_http_get itself with a null request, before
  // anything is sent.
  const Refused refused[] = {
      {"", 80}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}, {"evil.example/x", 80}, {"a b", 80},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.host + " " + std::to_string(r.port));
    uint32_t error = 0;
    EXPECT_EQ(plat::open_http_get(test_options(), r.host, r.port, false, "/", &error), nullptr);
    EXPECT_EQ(error, plat::kHttpErrInvalidUrl);
  }
}

// Requests on several threads at once share nothing.
TEST(HttpGet, ConcurrentRequests) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The length depends on the number in the path, 20003 bytes for /n/3, so an answer that
      // reached the wrong thread shows up by its size.
      res.set_content(std::string(20000 + std::stoi(req.matches[1].str()), 'n'), "text/plain");
    });
  });
  constexpr int kThreads = 4;
  // Sized in advance so that each thread writes to an element of its own and the vector is not
  // reallocated meanwhile; no lock is needed.
  std::vector<Fetched> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { results[i] = fetch(server.port(), "/n/" + std::to_string(i)); });
  }
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].body_complete) << results[i].error;
    EXPECT_EQ(results[i].body.size(), 20000u + i);
  }
}

}  // namespace

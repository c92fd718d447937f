// Connection reuse in the HTTP facility, against an HTTP/1.1 server in
// another process (peers/keepalive_peer.cpp) that logs every connection and
// every request it reads: a kept connection carries the next request, a
// connection the server closed is not used again, and a request that met a
// kept connection breaking is never sent a second time.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_fetch.h"
#include "platform/http.h"

extern char** environ;

namespace {

class KeepAlivePeer {
 public:
  explicit KeepAlivePeer(const char* mode) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(ZEF_KEEPALIVE_PEER), const_cast<char*>(mode), nullptr};
    if (posix_spawn(&pid_, ZEF_KEEPALIVE_PEER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_peer_ = in[1];
    from_peer_ = out[0];
    const std::string first = next_line();
    if (first.rfind("port ", 0) == 0) port_ = std::stoi(first.substr(5));
  }

  ~KeepAlivePeer() { end(); }
  KeepAlivePeer(const KeepAlivePeer&) = delete;
  KeepAlivePeer& operator=(const KeepAlivePeer&) = delete;

  int port() const { return port_; }

  // The next line of the peer's log; empty when none comes within 5 s.
  std::string next_line() {
    for (;;) {
      const size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        log_.push_back(line);
        return line;
      }
      pollfd p{from_peer_, POLLIN, 0};
      if (from_peer_ < 0 || poll(&p, 1, 5000) <= 0) return std::string();
      char buf[512];
      const ssize_t n = read(from_peer_, buf, sizeof buf);
      if (n <= 0) return std::string();
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads the log up to the line wanted; false when it never comes.
  bool wait_for(const std::string& wanted) {
    for (;;) {
      const std::string line = next_line();
      if (line.empty()) return false;
      if (line == wanted) return true;
    }
  }

  // Ends the peer and returns its whole log.
  std::vector<std::string> end() {
    if (to_peer_ >= 0) {
      close(to_peer_);
      to_peer_ = -1;
    }
    while (from_peer_ >= 0 && !next_line().empty()) {
    }
    if (from_peer_ >= 0) {
      close(from_peer_);
      from_peer_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return log_;
  }

 private:
  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  int port_ = 0;
  std::string buffered_;
  std::vector<std::string> log_;
};

size_t count_of(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

TEST(HttpConnectionReuse, AKeptConnectionCarriesTheNextRequest) {
  KeepAlivePeer peer("keep");
  ASSERT_GT(peer.port(), 0);
  for (const char* path : {"/first", "/second", "/third"}) {
    const httptest::Fetched f = httptest::fetch(peer.port(), path);
    ASSERT_TRUE(f.sent) << path << ": error " << f.error;
    EXPECT_EQ(httptest::status_line(f.headers), "HTTP/1.1 200 OK");
    EXPECT_EQ(f.body, std::string("served ") + path);
  }
  const std::vector<std::string> log = peer.end();
  EXPECT_EQ(count_of(log, "connection 1"), 1u);
  EXPECT_EQ(count_of(log, "connection 2"), 0u) << "a second connection was opened";
  EXPECT_EQ(count_of(log, "request 1 /third"), 1u);
}

TEST(HttpConnectionReuse, AConnectionTheServerClosedIsNotUsedAgain) {
  KeepAlivePeer peer("close-idle");
  ASSERT_GT(peer.port(), 0);
  const httptest::Fetched first = httptest::fetch(peer.port(), "/first");
  ASSERT_TRUE(first.sent) << first.error;
  ASSERT_TRUE(peer.wait_for("closed 1"));
  // The server's FIN is on its way over loopback; let it land.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const httptest::Fetched second = httptest::fetch(peer.port(), "/second");
  ASSERT_TRUE(second.sent) << "the closed connection was used: error " << second.error;
  EXPECT_EQ(second.body, "served /second");
  const std::vector<std::string> log = peer.end();
  EXPECT_EQ(count_of(log, "request 2 /second"), 1u);
  EXPECT_EQ(count_of(log, "request 1 /second"), 0u);
}

TEST(HttpConnectionReuse, ARequestIsNeverSentTwice) {
  KeepAlivePeer peer("drop-second");
  ASSERT_GT(peer.port(), 0);
  const httptest::Fetched first = httptest::fetch(peer.port(), "/first");
  ASSERT_TRUE(first.sent) << first.error;
  // The server reads this one on the kept connection and closes it without
  // an answer: it may have acted on it, so the request fails rather than
  // going out again on a new connection.
  const httptest::Fetched second = httptest::fetch(peer.port(), "/second");
  EXPECT_FALSE(second.sent);
  EXPECT_EQ(second.error, plat::kHttpErrConnectionError);
  // A request after that starts afresh on a new connection.
  const httptest::Fetched third = httptest::fetch(peer.port(), "/third");
  ASSERT_TRUE(third.sent) << third.error;
  EXPECT_EQ(third.body, "served /third");
  const std::vector<std::string> log = peer.end();
  size_t second_seen = 0;
  for (const std::string& line : log) {
    if (line.size() > 8 && line.compare(line.size() - 8, 8, " /second") == 0) ++second_seen;
  }
  EXPECT_EQ(second_seen, 1u) << "the request reached the server more than once";
}

}  // namespace

// An HTTP/1.1 server in a process of its own, for the tests of connection
// reuse in the HTTP facility: keepalive_peer MODE
//
// It listens on an ephemeral port of 127.0.0.1, prints "port N" on its
// standard output, and then logs what it sees there, one line each:
// "connection N" when it accepts its Nth connection, "request N PATH" for
// every request read whole on connection N, "closed N" when it has closed
// connection N.  MODE says how it treats a connection:
//
//   keep          answers every request, keeps the connection open
//   close-idle    answers the first request and then closes the connection
//                 (as a server whose idle time-out ran out) without saying
//                 so in the answer
//   drop-second   answers the first request; reads the second whole and
//                 closes without answering (the server went down while the
//                 request was on its way, or closed just as it arrived)
//
// It ends when its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Mode { kKeep, kCloseIdle, kDropSecond };

struct Connection {
  int fd;
  int number;
  int requests = 0;
  std::string pending;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string answer_for(const std::string& path) {
  const std::string body = "served " + path;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Handles what arrived on c; false when the connection is to be closed.
bool serve(Mode mode, Connection& c) {
  for (;;) {
    const size_t end = c.pending.find("\r\n\r\n");
    if (end == std::string::npos) return c.pending.size() < 65536;
    const std::string head = c.pending.substr(0, end);
    c.pending.erase(0, end + 4);
    const size_t sp1 = head.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    const std::string path = sp2 == std::string::npos ? std::string("?") : head.substr(sp1 + 1, sp2 - sp1 - 1);
    ++c.requests;
    say("request " + std::to_string(c.number) + " " + path);
    if (mode == Mode::kDropSecond && c.requests >= 2) return false;
    if (!send_all(c.fd, answer_for(path))) return false;
    if (mode == Mode::kCloseIdle) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Mode mode;
  if (std::strcmp(argv[1], "keep") == 0) {
    mode = Mode::kKeep;
  } else if (std::strcmp(argv[1], "close-idle") == 0) {
    mode = Mode::kCloseIdle;
  } else if (std::strcmp(argv[1], "drop-second") == 0) {
    mode = Mode::kDropSecond;
  } else {
    return 2;
  }

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 1;
  }
  say("port " + std::to_string(ntohs(addr.sin_port)));

  std::vector<Connection> connections;
  int accepted = 0;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char b[64];
      if (read(STDIN_FILENO, b, sizeof b) <= 0) break;
    }
    for (size_t i = connections.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      Connection& c = connections[i];
      char buf[4096];
      const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      bool keep = n > 0;
      if (keep) {
        c.pending.append(buf, static_cast<size_t>(n));
        keep = serve(mode, c);
      }
      if (!keep) {
        close(c.fd);
        say("closed " + std::to_string(c.number));
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        connections.push_back({fd, ++accepted, 0, std::string()});
        say("connection " + std::to_string(accepted));
      }
    }
  }
  for (const Connection& c : connections) close(c.fd);
  close(listener);
  return 0;
}

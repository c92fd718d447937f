// operator-service: the simulated operator network service in the
// foreground, for trying the cabinet by hand.  Serves until SIGINT or
// SIGTERM, or until standard input ends; prints each request it gets.
//
//   operator-service [--ip 127.0.0.2] [--port 80] [--secret 12345678]
//                    [--lobby-db PATH] [--checkin-port N]
//   operator-service --control 127.0.0.1:PORT
//
// It also serves the five configuration files under /zefconfig and the
// rotating news program /vetra/server/news.php (three pictures), which the
// cabinet fetches from port 80 (news server: the setting news.server).
// The store's news image, the event picture and the rotation's pictures are
// real JPEGs (sample_pictures.h); http://<ip>/news/ shows them all.
//
// With --checkin-port the lobby check-in program (one request line and one
// answer per TCP connection) also listens on port N of the same address;
// a cabinet reaches it with the settings convar.vetra_lobby_address and
// convar.vetra_lobby_port.  It names the game server 10.0.0.7:27016, team 0.
//
// With --lobby-db the lobby programs answer from a lobby with state kept in
// the SQLite database PATH (created when missing; ":memory:" keeps nothing),
// so that a second run sees the cards, players and records of the first.
//
// With --control it serves no pages itself: it listens on the loopback
// address and port given (port 0: an ephemeral one) for the control
// interface (control_service.h), through which test programs that cannot
// link the simulated service (the Windows builds, under Wine) create and
// drive services and lobby stores in this process.  It prints
// "control <ip>:<port>" on standard output once it listens.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "sim/checkin/checkin_service.h"
#include "sim/service/control_service.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "sim/service/sample_pictures.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: operator-service [--ip ADDRESS] [--port N] [--secret TEXT] [--lobby-db PATH]\n"
               "                        [--checkin-port N]\n"
               "       operator-service --control 127.0.0.1:PORT\n");
  return 2;
}

// Bytes outside printable ASCII as \xNN, so Shift_JIS or junk stays readable.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

bool parse_port(const std::string& value, int* port) {
  char* end = nullptr;
  errno = 0;
  const long p = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || value[0] == '-' || value[0] == '+' || errno != 0 || *end != '\0' || p < 0 || p > 65535) {
    return false;
  }
  *port = static_cast<int>(p);
  return true;
}

// Waits for SIGINT or SIGTERM (taken through sfd), or the end of standard
// input; calls tick every 200 ms.
template <typename Tick>
void serve_until_told(int sfd, Tick tick) {
  bool stdin_open = true;
  for (;;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
    const int r = poll(fds, 2, 200);
    tick();
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0) break;                                // end of input
      if (n < 0 && errno != EINTR) stdin_open = false;  // not readable at all: wait for a signal
    } else if (fds[1].revents & (POLLERR | POLLNVAL)) {
      stdin_open = false;
    }
  }
}

void print_requests(svcsim::OperatorService& service) {
  for (const svcsim::RecordedRequest& r : service.take_requests()) {
    std::string line = r.method + " " + r.path;
    if (!r.query.empty()) line += "?" + r.query;
    std::printf("%s  [Host: %s] [User-Agent: %s]\n", printable(line).c_str(), printable(r.host).c_str(),
                printable(r.user_agent).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip = "127.0.0.1";
  int port = 80;
  std::string secret = svcsim::kDefaultSecret;
  std::string lobby_db;
  std::string control;
  int checkin_port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--ip") {
      ip = value;
    } else if (arg == "--port") {
      if (!parse_port(value, &port)) return usage();
    } else if (arg == "--secret") {
      secret = value;
    } else if (arg == "--lobby-db") {
      if (value.empty()) return usage();
      lobby_db = value;
    } else if (arg == "--control") {
      control = value;
    } else if (arg == "--checkin-port") {
      if (!parse_port(value, &checkin_port)) return usage();
    } else {
      return usage();
    }
  }

  // The signals are taken through a descriptor; the server's threads
  // inherit the mask and never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int sfd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (sfd < 0) {
    std::perror("operator-service: signalfd");
    return 1;
  }

  if (!control.empty()) {
    const std::size_t colon = control.rfind(':');
    int control_port = 0;
    const std::string control_ip = colon == std::string::npos ? std::string() : control.substr(0, colon);
    if (colon == std::string::npos || !parse_port(control.substr(colon + 1), &control_port) ||
        !svcsim::is_loopback_ipv4(control_ip)) {
      std::fprintf(stderr, "operator-service: --control takes a loopback address and port, e.g. 127.0.0.1:8790\n");
      return 2;
    }
    svcsim::ControlService service;
    if (!service.start(control_ip, control_port)) {
      std::fprintf(stderr, "operator-service: cannot listen on %s port %d: %s\n", control_ip.c_str(), control_port,
                   std::strerror(errno));
      return 1;
    }
    std::printf("control %s:%d\n", control_ip.c_str(), service.port());
    std::fflush(stdout);
    serve_until_told(sfd, [] {});
    service.stop();
    close(sfd);
    std::fprintf(stderr, "operator-service: stopped\n");
    return 0;
  }

  svcsim::OperatorService service;
  service.set_secret(secret);
  std::unique_ptr<svcsim::LobbyStore> lobby;
  if (!lobby_db.empty()) {
    lobby = std::make_unique<svcsim::LobbyStore>(lobby_db);
    if (!lobby->ok()) {
      std::fprintf(stderr, "operator-service: lobby database %s: %s\n", lobby_db.c_str(), lobby->error().c_str());
      return 1;
    }
    lobby->attach(service);
  }
  if (!service.start(ip, port)) {
    std::fprintf(stderr, "operator-service: cannot listen on %s port %d: %s\n", ip.c_str(), port, std::strerror(errno));
    return 1;
  }
  // What the configuration download and the news pictures fetch (always
  // from port 80 of the lobby host and of the news server).
  for (const char* file : {"/zef/cfg/config.cfg", "/zef/cfg/skill.cfg", "/zefmp/cfg/config.cfg",
                           "/zefmp/cfg/battle.cfg", "/zefmp/cfg/mission.cfg"}) {
    service.set_file(std::string("/zefconfig") + file, std::string("// simulated ") + file + "\n");
  }
  service.set_news_rotation(
      {"http://" + ip + "/news/news1.jpeg", "http://" + ip + "/news/news2.jpeg", "http://" + ip + "/news/news3.jpeg"});
  std::fprintf(stderr, "operator-service: serving %s (certify %s)%s%s\n", service.base_url().c_str(),
               svcsim::kDefaultCertifyPath, lobby ? ", lobby database " : "", lobby ? lobby_db.c_str() : "");
  // The pictures a cabinet saves, where a person can look at them.
  std::fprintf(stderr, "operator-service: store pictures on %s/news/:", service.base_url().c_str());
  for (std::size_t i = 0; i < svcsim::kSamplePictureCount; ++i) {
    std::fprintf(stderr, " %s (%zu bytes)", svcsim::kSamplePictures[i].name, svcsim::kSamplePictures[i].size);
  }
  std::fprintf(stderr, "\n");

  checkinsim::CheckinService checkin;
  size_t checkins_printed = 0;
  if (checkin_port >= 0) {
    const auto address = plat::parse_dotted_ipv4(ip);
    if (!address || !checkin.start(*address, static_cast<uint16_t>(checkin_port))) {
      std::fprintf(stderr, "operator-service: cannot listen for check-ins on %s port %d\n", ip.c_str(), checkin_port);
      return 1;
    }
    std::fprintf(stderr, "operator-service: lobby check-in on %s port %d\n", ip.c_str(), checkin.port());
  }
  auto print_checkins = [&] {
    const auto lines = checkin.requests();
    for (; checkins_printed < lines.size(); ++checkins_printed) {
      std::printf("check-in: %s\n", lines[checkins_printed].c_str());
    }
    std::fflush(stdout);
  };

  serve_until_told(sfd, [&] {
    print_requests(service);
    print_checkins();
  });
  service.stop();
  checkin.stop();
  print_requests(service);
  print_checkins();
  close(sfd);
  std::fprintf(stderr, "operator-service: stopped\n");
  return 0;
}

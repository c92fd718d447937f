// operator-service: the simulated operator network service in the
// foreground, for trying the cabinet by hand.  Serves until SIGINT or
// SIGTERM; logs one line per answered request on standard error (method,
// path, status) and prints what each request carried on standard output.
//
//   operator-service [--ip 127.0.0.2] [--port 80] [--secret 12345678]
//                    [--lobby-db PATH] [--checkin-port N] [--quiet]
//   operator-service --control 127.0.0.1:PORT
//   operator-service --help | --version
//
// Standard input: when it is a pipe (or socket), its end stops the service,
// so a parent that feeds it a pipe and goes away takes the service with it;
// on a terminal, end of input (Ctrl-D) stops it while it runs in the
// foreground.  Either way it says so on standard error.  Any other standard
// input (/dev/null, a file: what a shell gives a job started with '&') is
// never read, and the service runs until a signal.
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
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "apps/common/option_error.h"
#include "platform/socket.h"
#include "sim/checkin/checkin_service.h"
#include "sim/service/control_service.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "sim/service/sample_pictures.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "operator-service";
constexpr int kExitUsage = 2;

void help() {
  std::printf(
      "usage: operator-service [OPTION]...\n"
      "       operator-service --control 127.0.0.1:PORT\n"
      "The simulated operator network service of the ZEF cabinet: the certify page,\n"
      "news images, lobby programs, configuration files and the news rotation over\n"
      "HTTP, for trying a cabinet by hand.  Serves until SIGINT or SIGTERM.\n"
      "\n"
      "  --ip ADDRESS        the IPv4 address to listen on (default 127.0.0.1)\n"
      "  --port N            the HTTP port, 0 for any free one (default 80; the\n"
      "                      cabinet's attestation and news always use 80)\n"
      "  --secret TEXT       the attestation digest text shared with the cabinet\n"
      "                      (default %s; the cabinet's service.digest_secret)\n"
      "  --lobby-db PATH     answer the lobby programs from a lobby with state in\n"
      "                      the SQLite database PATH (created when missing;\n"
      "                      :memory: keeps nothing)\n"
      "  --checkin-port N    also the lobby check-in program on port N\n"
      "  --control IP:PORT   serve no pages: listen on a loopback address for the\n"
      "                      control interface the Windows tests drive services\n"
      "                      through; prints \"control IP:PORT\" once it listens\n"
      "  -q, --quiet         no line per request (the access log on standard error,\n"
      "                      the requests' details and check-ins on standard output)\n"
      "  -h, --help          display this help and exit\n"
      "      --version       output version information and exit\n"
      "\n"
      "Each answered request is logged on standard error as METHOD PATH STATUS.\n"
      "Standard input: when it is a pipe, its end stops the service; on a terminal,\n"
      "Ctrl-D does while it runs in the foreground.  Other input (/dev/null, a file,\n"
      "a job started with '&') is not read: the service runs until a signal.\n"
      "It reads no settings file and no environment variables.\n"
      "\n"
      "Exit status: 0 when stopped, 1 when it cannot listen or open the database,\n"
      "2 for a bad command line.\n",
      svcsim::kDefaultSecret);
}

void version() { std::printf("%s (ZEF cabinet) %s\n", kProgram, ZEF_VERSION); }

// A bad command line: what is wrong on one line, then where to look.
int refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, why.c_str(), kProgram);
  return kExitUsage;
}

// Bytes outside printable ASCII as \\xNN, so Shift_JIS or junk stays readable.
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

// What standard input is, and so whether its end means "stop".
enum class Input {
  Pipe,      // a pipe or socket: its end is the other side going away
  Terminal,  // Ctrl-D, read only while this runs in the terminal's foreground
  Ignored,   // /dev/null, a file, none: its end means nothing
};

Input standard_input() {
  if (isatty(STDIN_FILENO)) return Input::Terminal;
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) return Input::Ignored;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? Input::Pipe : Input::Ignored;
}

// Waits for SIGINT or SIGTERM (taken through sfd), or the end of a
// standard input that means it (standard_input()); calls tick every 200 ms.
// Says on standard error why it stops.
template <typename Tick>
void serve_until_told(int sfd, Tick tick) {
  const Input input = standard_input();
  bool input_open = input != Input::Ignored;
  for (;;) {
    // A background job that reads its terminal is stopped by SIGTTIN, so
    // the terminal is watched only while this is its foreground.
    const bool watch = input_open && (input == Input::Pipe || tcgetpgrp(STDIN_FILENO) == getpgrp());
    pollfd fds[2] = {{sfd, POLLIN, 0}, {watch ? STDIN_FILENO : -1, POLLIN, 0}};
    const int r = poll(fds, 2, 200);
    tick();
    if (r < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: poll: %s: stopping\n", kProgram, std::strerror(errno));
      return;
    }
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      const ssize_t n = read(sfd, &info, sizeof info);
      const int signo = n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : SIGTERM;
      std::fprintf(stderr, "%s: %s: stopping\n", kProgram, signo == SIGINT ? "SIGINT" : "SIGTERM");
      return;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0) {
        std::fprintf(stderr, "%s: standard input ended: stopping\n", kProgram);
        return;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) input_open = false;  // unreadable: wait for a signal
    } else if (fds[1].revents & (POLLERR | POLLNVAL)) {
      input_open = false;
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
  bool quiet = false;
  enum : int { kIp = 256, kPort, kSecret, kLobbyDb, kControl, kCheckinPort, kVersion };
  static const option kOptions[] = {
      {"ip", required_argument, nullptr, kIp},
      {"port", required_argument, nullptr, kPort},
      {"secret", required_argument, nullptr, kSecret},
      {"lobby-db", required_argument, nullptr, kLobbyDb},
      {"control", required_argument, nullptr, kControl},
      {"checkin-port", required_argument, nullptr, kCheckinPort},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":qh", kOptions, nullptr)) != -1;) {
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kIp: ip = value; break;
      case kPort:
        if (!parse_port(value, &port)) return refuse("--port takes a port number 0..65535, not '" + value + "'");
        break;
      case kSecret: secret = value; break;
      case kLobbyDb:
        if (value.empty()) return refuse("--lobby-db takes a path");
        lobby_db = value;
        break;
      case kControl: control = value; break;
      case kCheckinPort:
        if (!parse_port(value, &checkin_port)) {
          return refuse("--checkin-port takes a port number 0..65535, not '" + value + "'");
        }
        break;
      case 'q': quiet = true; break;
      case 'h': help(); return 0;
      case kVersion: version(); return 0;
      default: return refuse(zefcli::getopt_error(c, optopt, argv[optind - 1]));
    }
  }
  if (optind < argc) return refuse(std::string("unexpected argument '") + argv[optind] + "'");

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
      return refuse("--control takes a loopback address and port, e.g. 127.0.0.1:8790, not '" + control + "'");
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
  // The access log: one line per answer, written whole by one call (stdio
  // locks the stream for it), from the connections' threads.
  if (!quiet) {
    service.set_answer_observer([](const svcsim::AnsweredRequest& a) {
      std::fprintf(stderr, "%s: %s %s %d\n", kProgram, printable(a.method).c_str(), printable(a.path).c_str(),
                   a.status);
    });
  }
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

  const auto print_all = [&] {
    if (quiet) return;
    print_requests(service);
    print_checkins();
  };
  serve_until_told(sfd, print_all);
  service.stop();
  checkin.stop();
  print_all();
  close(sfd);
  std::fprintf(stderr, "operator-service: stopped\n");
  return 0;
}

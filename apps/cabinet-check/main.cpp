// cabinet-check: the technician's check of a cabinet's I/O and network.
//
// In the order a fault is looked for: the configured port is opened and set
// to 115200 8N1, the sense line is read, the I/O library resets and
// enumerates the JVS chain, every board's identification and features are
// printed, the inputs are read live for a while, and the operator's host is
// tried.  Each step prints one "ok" or "PROBLEM" line; a problem is said in
// words with the setting to change.  Exit status: 0 when nothing is wrong, 1
// when something is, 2 for a bad command line.
//
// It runs the I/O library as the game does (Vek_Init, the exports), linked
// statically so that the library's own diagnostic lines ("vek: ...") and
// what enumeration found can be read here.
#include <getopt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/option_error.h"
#include "platform/debug.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "vekman.h"
#include "vekman/library.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

constexpr const char* kPort = "COM2";
constexpr int kBusPatienceMs = 40'000;  // ten resets of a second, then 31 boards to identify
constexpr int kConnectPatienceMs = 3'000;
constexpr int kMaxInputSeconds = 3600;

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: cabinet-check [--inputs-seconds N] [--service HOST:PORT | --no-service]\n"
               "Checks a ZEF cabinet's I/O and network in the order a fault is looked for: the\n"
               "JVS port COM2 and its sense line, the I/O boards on the chain, their inputs\n"
               "(read live) and the operator's host.  Each step prints \"ok\" or \"PROBLEM\",\n"
               "a problem with the setting to change.\n"
               "\n"
               "      --inputs-seconds N   read the inputs live for N seconds, 0..%d (default 5)\n"
               "      --service HOST:PORT  try this host instead of the configured one\n"
               "      --no-service         do not try the operator's host\n"
               "  -h, --help               display this help and exit\n"
               "      --version            output version information and exit\n"
               "\n"
               "Settings, from the environment (ZEF_<SECTION>_<NAME>) or cabinet.ini in the\n"
               "working directory (ZEF_CONFIG names another file): serial.COM2 (the port's\n"
               "device), serial.sense (cts, cts_inverted or file), serial.sense_file,\n"
               "convar.vetra_lobby_address and convar.vetra_lobby_port (the operator's host,\n"
               "default 192.168.0.100:80), debug.output.\n"
               "\n"
               "Exit status: 0 all well, 1 a problem found, 2 a bad command line.\n",
               kMaxInputSeconds);
}

// A bad command line: what is wrong, on one line, then where to look.
int refuse(const std::string& why) {
  std::fprintf(stderr, "cabinet-check: %s\nTry 'cabinet-check --help' for more information.\n", why.c_str());
  return 2;
}

// Text from outside (a board's identification) as one printable line.
std::string printable(const char* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  return out;
}

// The library's diagnostic lines, collected while the check runs.
class LibraryLines {
 public:
  LibraryLines() {
    plat::set_debug_capture([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      if (text.rfind("vek: ", 0) == 0 && lines_.size() < 64) lines_.push_back(text);
    });
  }
  ~LibraryLines() { plat::set_debug_capture(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Report {
  int problems = 0;
  void ok(const std::string& what) { std::printf("ok       %s\n", what.c_str()); }
  void info(const std::string& what) { std::printf("         %s\n", what.c_str()); }
  void problem(const std::string& what, const std::string& change) {
    ++problems;
    std::printf("PROBLEM  %s\n         change: %s\n", what.c_str(), change.c_str());
  }
};

std::string device_setting_help() {
  return "serial.COM2 (environment ZEF_SERIAL_COM2) to the I/O board's serial device, e.g. /dev/ttyUSB0 or "
         "\\\\.\\COM3";
}

// Opens the port as the library will, reads the sense line, and lets go.
// false when the library cannot get further.
bool check_port(Report& report) {
  const std::string device = plat::serial_device_path(kPort);
  report.info(std::string("port     ") + kPort + " is " + (device.empty() ? std::string("(no device)") : device) +
              "; sense " + plat::setting_or("serial.sense", "cts") +
              (plat::setting_or("serial.sense", "cts") == "file" ? " " + plat::setting_or("serial.sense_file", "")
                                                                 : std::string()));
  std::string why;
  std::unique_ptr<plat::SerialPort> port = plat::open_serial_port(kPort, &why);
  if (!port) {
    report.problem("the JVS port cannot be opened: " + why, device_setting_help());
    return false;
  }
  if (!port->configure(plat::SerialSettings{})) {
    report.problem("the JVS port does not take 115200 8N1: " + port->last_error(),
                   device_setting_help() + " (a serial port, not another device)");
    return false;
  }
  report.ok(std::string("port     ") + kPort + " opens and takes 115200 8N1");
  bool set = false;
  const bool readable = port->read_sense(&set);
  const std::string sense = port->describe_sense();
  if (!readable) {
    report.problem("the sense line cannot be read: " + sense,
                   plat::setting_or("serial.sense", "cts") == "file"
                       ? "serial.sense_file (ZEF_SERIAL_SENSE_FILE) to the GPIO value file the sense line is on"
                       : "serial.sense = file and serial.sense_file (ZEF_SERIAL_SENSE, ZEF_SERIAL_SENSE_FILE) to "
                         "the GPIO value file: this port has no CTS input");
    return false;
  }
  report.ok("sense    " + sense + " before the reset");
  return true;
}

// What a JVS feature entry says, in words.
std::string describe_feature(const uint8_t f[4]) {
  char text[96];
  switch (f[0]) {
    case 0x01: std::snprintf(text, sizeof text, "switches: %u players x %u", f[1], f[2]); break;
    case 0x02: std::snprintf(text, sizeof text, "coin slots: %u", f[1]); break;
    case 0x03: std::snprintf(text, sizeof text, "analog inputs: %u channels, %u bits", f[1], f[2]); break;
    case 0x04: std::snprintf(text, sizeof text, "rotary inputs: %u", f[1]); break;
    case 0x05: std::snprintf(text, sizeof text, "keycode input"); break;
    case 0x06: std::snprintf(text, sizeof text, "screen position: %u x %u bits, %u channels", f[1], f[2], f[3]); break;
    case 0x07: std::snprintf(text, sizeof text, "misc switches: %u", (f[1] << 8) | f[2]); break;
    case 0x10: std::snprintf(text, sizeof text, "card slots: %u", f[1]); break;
    case 0x11: std::snprintf(text, sizeof text, "medal hoppers: %u", f[1]); break;
    case 0x12: std::snprintf(text, sizeof text, "general outputs: %u", f[1]); break;
    case 0x13: std::snprintf(text, sizeof text, "analog outputs: %u", f[1]); break;
    case 0x14: std::snprintf(text, sizeof text, "character output: %u x %u, type %u", f[1], f[2], f[3]); break;
    case 0x15: std::snprintf(text, sizeof text, "backup data"); break;
    default: std::snprintf(text, sizeof text, "function 0x%02X (%u %u %u)", f[0], f[1], f[2], f[3]); break;
  }
  return text;
}

// Why the bus did not come up, from the library's lines and state.
void report_bus_failure(Report& report, int state, const std::vector<std::string>& lines) {
  std::string said;
  for (std::string line : lines) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    said += (said.empty() ? "" : "; ") + line;
  }
  if (said.empty()) said = "the library said nothing";
  if (state == VEK_STATE_TOO_MANY_NODES) {
    report.problem("too many I/O boards on the chain (JVS takes 30): " + said, "take boards off the chain");
  } else if (state == VEK_STATE_OPENING) {
    report.problem("the chain did not come up in time: " + said,
                   "check the boards' power and cable, then serial.sense / serial.sense_file");
  } else if (said.find("sense line") != std::string::npos) {
    report.problem("the JVS chain does not answer: " + said,
                   "power and cable of the first I/O board; if they are fine, serial.sense (cts, cts_inverted or "
                   "file) and serial.sense_file must name where the sense line is wired");
  } else {
    report.problem("the JVS chain failed: " + said,
                   "the cable and the boards (a board that does not answer), or serial.COM2 if it names the "
                   "wrong port");
  }
}

std::string input_line(int node) {
  const vek::NodeRecord r = vek::library().manager.record(node);
  char text[256];
  int n = std::snprintf(text, sizeof text, "inputs   node %d: switches 0x%08X coins %u %u analog", node,
                        static_cast<unsigned>(r.switch_word), static_cast<unsigned>(r.coin[0] & 0x3FFF),
                        static_cast<unsigned>(r.coin[1] & 0x3FFF));
  for (int ch = 0; ch < 8 && n > 0 && static_cast<size_t>(n) < sizeof text; ++ch) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %u", static_cast<unsigned>(r.analog[ch]));
  }
  return text;
}

// The bus: reset, enumeration, identification, then the inputs live.
void check_bus(Report& report, int input_seconds) {
  LibraryLines lines;
  if (!Vek_Init()) {
    report_bus_failure(report, Vek_GetState(), lines.lines());
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusPatienceMs);
  while (!Vek_IsEnable() && !vek::is_error_state(Vek_GetState()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!Vek_IsEnable()) {
    report_bus_failure(report, Vek_GetState(), lines.lines());
    Vek_Exit();
    return;
  }
  const vek::JvsLink& link = vek::library().link;
  const int nodes = link.node_count();
  if (nodes == 0) {
    report.problem("the bus came up with no I/O board on it",
                   "the cable to the first board and its power; serial.sense if the line reads set with none");
    Vek_Exit();
    return;
  }
  report.ok("bus      " + std::to_string(nodes) + " I/O board" + (nodes == 1 ? "" : "s"));
  for (int n = 1; n <= nodes; ++n) {
    const vek::NodeInfo& info = link.node_info(n);
    report.info("node " + std::to_string(n) + "   " + printable(info.identification, sizeof info.identification));
    char revisions[96];
    std::snprintf(revisions, sizeof revisions, "command format %u.%u, JVS %u.%u, communication %u.%u",
                  info.command_revision >> 4, info.command_revision & 0xF, info.jvs_revision >> 4,
                  info.jvs_revision & 0xF, info.comm_version >> 4, info.comm_version & 0xF);
    report.info(std::string("         ") + revisions);
    for (int code = 1; code < 32; ++code) {
      if (info.features[code][0] != 0) report.info("         " + describe_feature(info.features[code]));
    }
  }
  // Inputs: one line a board at the start, then a line whenever one moves.
  std::vector<std::string> last(static_cast<size_t>(nodes) + 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(input_seconds);
  bool first = true;
  do {
    for (int n = 1; n <= nodes; ++n) {
      const std::string now = input_line(n);
      if (now != last[static_cast<size_t>(n)]) {
        std::printf("%s\n", now.c_str());
        std::fflush(stdout);
        last[static_cast<size_t>(n)] = now;
      }
    }
    if (vek::is_error_state(Vek_GetState())) {
      report_bus_failure(report, Vek_GetState(), lines.lines());
      break;
    }
    if (first) {
      first = false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } while (std::chrono::steady_clock::now() < until);
  Vek_Exit();
}

// One TCP connect to the operator's host, given up after a few seconds.
void check_service(Report& report, const std::string& host, int port, const std::string& change) {
  const std::string where = host + ":" + std::to_string(port);
  if (port < 1 || port > 65535) {
    report.problem("the operator's port " + std::to_string(port) + " is no TCP port", change);
    return;
  }
  plat::NetScope net;
  int resolve_error = 0;
  const std::optional<plat::Ipv4Address> addr = plat::resolve_ipv4(host, &resolve_error);
  if (!addr) {
    report.problem(
        "the operator's host " + host + " has no IPv4 address (resolver error " + std::to_string(resolve_error) + ")",
        change);
    return;
  }
  struct Attempt {
    std::mutex mu;
    bool done = false;
    bool ok = false;
    std::string why;
  };
  auto attempt = std::make_shared<Attempt>();
  const plat::Ipv4Endpoint to{*addr, static_cast<uint16_t>(port)};
  // The connect runs on a thread of its own: a host that never answers
  // would hold it for minutes.  Left behind, it ends with the process.
  std::thread([attempt, to] {
    plat::Socket s = plat::Socket::tcp();
    const bool ok = s.valid() && s.connect(to);
    const std::string why = ok ? std::string() : plat::socket_error_name(s.error_kind());
    std::lock_guard<std::mutex> lock(attempt->mu);
    attempt->done = true;
    attempt->ok = ok;
    attempt->why = why;
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectPatienceMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(attempt->mu);
      if (attempt->done) {
        if (attempt->ok) {
          report.ok("service  " + where + " (" + plat::to_dotted(*addr) + ") takes a connection");
        } else {
          report.problem("the operator's host " + where + " refuses: " + attempt->why, change);
        }
        return;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  report.problem(
      "the operator's host " + where + " did not answer within " + std::to_string(kConnectPatienceMs / 1000) + " s",
      change + ", or the cabinet's network cable and address");
}

bool parse_number(const char* text, long low, long high, long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long input_seconds = 5;
  bool try_service = true;
  std::string service_host = plat::setting_or("convar.vetra_lobby_address", "192.168.0.100");
  std::string service_port_text = plat::setting_or("convar.vetra_lobby_port", "80");
  std::string change =
      "convar.vetra_lobby_address and convar.vetra_lobby_port (ZEF_CONVAR_VETRA_LOBBY_ADDRESS, "
      "ZEF_CONVAR_VETRA_LOBBY_PORT)";
  enum : int { kInputsSeconds = 256, kService, kNoService, kVersion };
  static const option kOptions[] = {
      {"inputs-seconds", required_argument, nullptr, kInputsSeconds},
      {"service", required_argument, nullptr, kService},
      {"no-service", no_argument, nullptr, kNoService},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kInputsSeconds:
        if (!parse_number(optarg, 0, kMaxInputSeconds, &input_seconds)) {
          return refuse("--inputs-seconds takes a number from 0 to " + std::to_string(kMaxInputSeconds) + ", not '" +
                        optarg + "'");
        }
        break;
      case kService: {
        const std::string value = optarg;
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
          return refuse("--service takes HOST:PORT, not '" + value + "'");
        }
        service_host = value.substr(0, colon);
        service_port_text = value.substr(colon + 1);
        change = "the --service argument";
        break;
      }
      case kNoService: try_service = false; break;
      case 'h': usage(stdout); return 0;
      case kVersion: std::printf("cabinet-check (ZEF cabinet) %s\n", ZEF_VERSION); return 0;
      default: return refuse(zefcli::getopt_error(c, optopt, argv[optind - 1]));
    }
  }
  if (optind < argc) return refuse(std::string("unexpected argument '") + argv[optind] + "'");

  Report report;
  if (check_port(report)) check_bus(report, static_cast<int>(input_seconds));
  if (try_service) {
    long port = 0;
    if (!parse_number(service_port_text.c_str(), 1, 65535, &port)) {
      report.problem("the operator's port \"" + service_port_text.substr(0, 32) + "\" is no TCP port", change);
    } else {
      check_service(report, service_host, static_cast<int>(port), change);
    }
  }
  if (report.problems == 0) {
    std::printf("all well\n");
    return 0;
  }
  std::printf("%d problem%s found\n", report.problems, report.problems == 1 ? "" : "s");
  return 1;
}

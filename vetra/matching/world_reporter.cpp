// Report packets, the session's socket and the world server's commands.
// Map in world_reporter.h.
#include "vetra/matching/world_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "game/dedicated.h"
#include "platform/debug.h"
#include "platform/process.h"

namespace world_report {

// Turns status values into report datagrams, and datagrams from the world server into packets and
// commands. Open has to succeed before SendReport or Receive can do anything. Both share
// destination_, which Receive moves to the sender's endpoint, so a reply steers the reports after
// it. The packet, command line and watchdog functions keep no state and depend only on their
// arguments.
std::array<uint8_t, kPacketBytes> EncodePacket(const Packet& packet) {
  std::array<uint8_t, kPacketBytes> bytes{};
  for (size_t w = 0; w < kPacketWords; ++w) {
    // Shifting puts the low byte first whatever the host's byte order: kMagic, 0x5A565254, leaves
    // as 54 52 56 5A.
    for (size_t b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(packet[w] >> (8 * b));
  }
  return bytes;
}

Packet DecodePacket(const uint8_t* data, size_t length) {
  Packet packet{};
  // Null data counts as length 0 and gives an all-zero packet; bytes past the 32nd are dropped,
  // which keeps i / 4 inside the packet.
  const size_t n = data == nullptr ? 0 : std::min(length, kPacketBytes);
  // ORs each byte into a word that starts at zero, so a 6-byte datagram fills word 0 and the low
  // half of word 1.
  for (size_t i = 0; i < n; ++i) packet[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
  return packet;
}

Packet MakeReport(int32_t game_port, int32_t value_a, int32_t value_b) {
  return Packet{kMagic,
                kTypeReport,
                0,
                static_cast<uint32_t>(game_port),
                kProtocolNumber,
                static_cast<uint32_t>(value_a),
                static_cast<uint32_t>(value_b),
                0};
}

std::string LauncherCommandLine(const std::string& working_dir, int32_t game_port) {
  // Sixteen bytes hold the longest int32_t text, 11 characters with its sign, and the terminator.
  char port[16];
  std::snprintf(port, sizeof port, "%d", static_cast<int>(game_port));
  return "\"" + working_dir + "\\" + kLauncherProgram + "\" -port " + port;
}

std::string StartScriptCommandLine(const std::string& working_dir) {
  // Only the script path is quoted: for C:\srv the line is wscript "C:\srv\run_matchd.vbs".
  return std::string(kScriptHost) + " \"" + working_dir + "\\" + kStartScript + "\"";
}

WatchdogDecision DecideWatchdog(bool send_pending, int32_t answered, int64_t since_send_ms, int64_t since_receive_ms) {
  WatchdogDecision d;
  if (!send_pending && since_send_ms >= WatchdogRule::kResendAfterSendMs) d.schedule = true;
  if (answered == kAnsweredGoOn) {
    if (since_receive_ms >= WatchdogRule::kResendAfterReceiveMs) d.schedule = true;
    // Closing comes with a scheduled report, since 17000 ms is also past the 7000 ms limit; at
    // 7500 ms only the report is scheduled.
    if (since_receive_ms >= WatchdogRule::kCloseAfterReceiveMs) d.close = true;
  }
  return d;
}

}  // namespace world_report

using namespace world_report;

CWorldReporter::CWorldReporter(Setup setup)
    : setup_(std::move(setup)), receive_buffer_(std::make_unique<uint8_t[]>(kReceiveBytes)) {
  // Reads setup_, not the parameter, whose strings have been moved out by now.
  world_address_ = plat::parse_dotted_ipv4(setup_.world_address);
  if (world_address_ && setup_.world_port > 0 && setup_.world_port <= 65535) {
    destination_ = plat::Ipv4Endpoint{*world_address_, static_cast<uint16_t>(setup_.world_port)};
  }
}

CWorldReporter::~CWorldReporter() = default;

bool CWorldReporter::Open() {
  const int32_t port = local_port();
  // The range check comes before the cast to 16 bits, which would otherwise wrap to another port.
  // The highest usable game port is 65435, giving 65535.
  if (setup_.game_port < 0 || port > 65535) return false;
  std::unique_ptr<plat::DatagramSocket> socket = plat::os_datagram_network().open_udp();
  if (socket == nullptr || !socket->bind(static_cast<uint16_t>(port))) {
    plat::debug_output("World report: cannot open the report port\n");
    return false;
  }
  // Stored only once bound, so a failed Open leaves socket_ as it was.
  socket_ = std::move(socket);
  return true;
}

bool CWorldReporter::SendReport(int32_t value_a, int32_t value_b) {
  if (!destination_ || socket_ == nullptr) return false;
  const auto bytes = EncodePacket(MakeReport(setup_.game_port, value_a, value_b));
  return socket_->send_to(*destination_, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

std::optional<Packet> CWorldReporter::Receive() {
  // One look, without waiting: a datagram that is there, or none.
  if (socket_ == nullptr || socket_->wait_readable(0) != plat::WaitResult::readable) return std::nullopt;
  std::memset(receive_buffer_.get(), 0, kReceiveBytes);
  plat::Ipv4Endpoint from;
  const int n = socket_->recv_from(receive_buffer_.get(), kReceiveBytes, &from);
  if (n <= 0) return std::nullopt;
  // Commands stop and restart this server: only the world server it
  // reports to gives them.  Its port may differ from the one reports go
  // to; later reports follow it.
  if (!world_address_ || from.addr != *world_address_) {
    plat::debug_output("World report: datagram from another host ignored\n");
    return std::nullopt;
  }
  destination_ = from;
  const Packet packet = DecodePacket(receive_buffer_.get(), static_cast<size_t>(n));
  if (packet[0] != kMagic) return std::nullopt;
  return packet;
}

bool RunWorldServerCommand(uint32_t type, const std::string& working_dir, int32_t game_port) {
  std::string line;
  switch (type) {
    case kTypeRestartLauncher: line = LauncherCommandLine(working_dir, game_port); break;
    case kTypeRestartScript: line = StartScriptCommandLine(working_dir); break;
    case kTypeStop: break;
    // Returns before StopServer, so an unknown type or an acknowledgement never stops the server.
    default: return false;
  }
  // A plain stop leaves the line empty and goes straight to StopServer.
  if (!line.empty()) {
    plat::debug_output("World report: restart: ");
    plat::debug_output(line.c_str());
    plat::debug_output("\n");
    plat::StartOptions options;
    options.new_process_group = true;
    if (auto process = plat::Process::start(line, working_dir, options)) {
      (void)process->wait();
    } else {
      plat::debug_output("World report: the restart program cannot be started\n");
    }
  }
  plat::debug_output("World report: StopServer\n");
  StopServer();
  return true;
}

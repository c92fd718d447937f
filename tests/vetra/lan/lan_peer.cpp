// A cabinet's LAN socket in a process of its own, for the transport tests:
//
//   lan_peer echo PORT COUNT        sends a member record to 127.0.0.1:PORT
//                                   from a port of its own, then sends back
//                                   each of the next COUNT datagrams it
//                                   receives to their sender, as received
//   lan_peer listen PORT OUT        binds PORT and waits for a member record
//                                   (exactly 200 bytes); writes
//                                   "SOURCE LENGTH NAME" into the file OUT
//   lan_peer broadcast PORT STOP    listens on PORT and broadcasts a member
//                                   record named "NS-A" to PORT every 50 ms
//                                   until the file STOP exists
//
// Exit codes: 0 done, 1 bad arguments, 2 the socket failed (code on
// stderr), 3 nothing came or nobody stopped it in time (30 s), 4 the
// broadcaster never heard its own broadcast.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vetra/lan/udp_socket.h"

namespace {

constexpr int kPatienceMs = 30000;
constexpr int kSliceMs = 50;

struct Last : CLanDatagramHandler {
  LAN_ADDRESS from{};
  std::vector<uint8_t> bytes;
  void HandleDatagram(const LAN_ADDRESS& source, const uint8_t* data, int length) override {
    from = source;
    bytes.assign(data, data + length);
  }
};

LAN_MEMBER Record(const char* name) {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  record.player_id = 1;
  std::snprintf(record.name, sizeof record.name, "%s", name);
  return record;
}

int Failed(const char* what, const CUdpSocket& socket) {
  std::fprintf(stderr, "lan_peer: %s failed (%d)\n", what, socket.LastError());
  return 2;
}

int Echo(uint16_t port, int count) {
  Last last;
  CMissionLanSocket socket(last);
  if (!socket.Create()) return Failed("create", socket);
  if (!socket.Bind(0)) return Failed("bind", socket);
  const LAN_MEMBER hello = Record("ECHO");
  if (!socket.SendTo(plat::Ipv4Endpoint{plat::kIpv4Loopback, port}, &hello, sizeof hello)) {
    return Failed("send", socket);
  }
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  for (int i = 0; i < count; ++i) {
    if (!socket.Receive(buffer.data(), buffer.size(), kPatienceMs)) return 3;
    if (!socket.SendTo(LanEndpoint(last.from), last.bytes.data(), last.bytes.size())) return Failed("send", socket);
  }
  return 0;
}

int Listen(uint16_t port, const std::string& out) {
  Last last;
  CMissionLanSocket socket(last);
  if (!socket.Create()) return Failed("create", socket);
  if (!socket.Bind(port)) return Failed("bind", socket);
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!socket.Receive(buffer.data(), buffer.size(), kSliceMs) || last.bytes.size() != kLanMemberSize) continue;
    LAN_MEMBER record;
    std::memcpy(&record, last.bytes.data(), sizeof record);
    TerminateLanTexts(record);
    const std::string temp = out + ".part";
    std::ofstream(temp) << plat::to_dotted(LanEndpoint(last.from).addr) << ' ' << last.bytes.size() << ' '
                        << record.name << '\n';
    std::filesystem::rename(temp, out);
    return 0;
  }
  return 3;
}

int Broadcast(uint16_t port, const std::string& stop) {
  CUdpSocket socket;
  if (!socket.Create()) return Failed("create", socket);
  // The cabinet's own ear: an OS hands a broadcast back to its sender's
  // host, and the LAN code counts on hearing itself.
  Last last;
  CMissionLanSocket ear(last);
  if (!ear.Create()) return Failed("create", ear);
  if (!ear.Bind(port)) return Failed("bind", ear);
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  bool heard_self = false;
  const LAN_MEMBER record = Record("NS-A");
  for (int waited = 0; waited < kPatienceMs; waited += kSliceMs) {
    if (std::filesystem::exists(stop)) return heard_self ? 0 : 4;
    if (!socket.Broadcast(port, &record, sizeof record)) return Failed("broadcast", socket);
    // Waiting for its own datagram is the pause between broadcasts.
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
    while (std::chrono::steady_clock::now() < next) {
      if (ear.Receive(buffer.data(), buffer.size(), kSliceMs) && last.bytes.size() == kLanMemberSize &&
          std::memcmp(last.bytes.data(), &record, sizeof record) == 0) {
        heard_self = true;
      }
    }
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  plat::NetScope net;
  if (argc != 4 || !net.ok()) return 1;
  const std::string mode = argv[1];
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
  if (mode == "echo") return Echo(port, std::atoi(argv[3]));
  if (mode == "listen") return Listen(port, argv[3]);
  if (mode == "broadcast") return Broadcast(port, argv[3]);
  return 1;
}

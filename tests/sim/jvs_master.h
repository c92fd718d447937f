// A minimal JVS master for the simulator's tests: it frames requests with
// the library's encode_packet and takes replies apart with its own decoder,
// so the two directions check each other.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "sim/jvs/jvs_bus.h"

namespace jvstest {

using Bytes = std::vector<uint8_t>;

struct Packet {
  uint8_t node = 0;
  Bytes data;  // without the checksum
  bool complete = false;
  bool checksum_ok = false;
};

// Splits bytes off the wire into packets.  Bytes before a sync are skipped;
// an unescaped sync always starts a new packet.
inline std::vector<Packet> decode(const Bytes& wire) {
  std::vector<Packet> packets;
  size_t i = 0;
  while (i < wire.size()) {
    if (wire[i++] != 0xE0) continue;
    Bytes body;  // node, length, data, checksum; unescaped
    while (i < wire.size() && wire[i] != 0xE0) {
      uint8_t b = wire[i++];
      if (b == 0xD0 && i < wire.size() && wire[i] != 0xE0) b = static_cast<uint8_t>(wire[i++] + 1);
      body.push_back(b);
      if (body.size() >= 2 && body.size() == 2u + body[1]) break;
    }
    Packet p;
    if (!body.empty()) p.node = body[0];
    if (body.size() >= 3 && body.size() == 2u + body[1]) {
      p.complete = true;
      p.data.assign(body.begin() + 2, body.end() - 1);
      uint8_t sum = 0;
      for (size_t k = 0; k + 1 < body.size(); ++k) sum = static_cast<uint8_t>(sum + body[k]);
      p.checksum_ok = sum == body.back();
    }
    packets.push_back(std::move(p));
  }
  return packets;
}

class Master {
 public:
  explicit Master(std::unique_ptr<plat::SerialPort> port) : port_(std::move(port)) {
    plat::SerialSettings settings;
    settings.read_total_timeout_ms = 20;
    EXPECT_TRUE(port_->configure(settings));
  }
  explicit Master(jvssim::JvsBus& bus) : Master(bus.make_port()) {}

  plat::SerialPort& port() { return *port_; }

  void write(const Bytes& bytes) {
    EXPECT_EQ(port_->write(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  }
  void send(uint8_t node, const Bytes& data) { write(jvssim::encode_packet(node, data)); }

  // Everything that arrives until a read times out.
  Bytes drain() {
    Bytes out;
    uint8_t buf[64];
    int n;
    while ((n = port_->read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    EXPECT_EQ(n, 0);
    return out;
  }

  std::vector<Packet> exchange(uint8_t node, const Bytes& data) {
    send(node, data);
    return decode(drain());
  }

  // The data of the one clean packet to the master that answers; empty (and
  // a test failure) when the answer is anything else.
  Bytes ask(uint8_t node, const Bytes& data) {
    const auto packets = exchange(node, data);
    if (packets.size() == 1 && packets[0].complete && packets[0].checksum_ok && packets[0].node == 0x00) {
      return packets[0].data;
    }
    ADD_FAILURE() << "no clean reply from node " << int{node} << " (" << packets.size() << " packets)";
    return {};
  }

  // Reset, then one address per node in chain order.
  void enumerate(int nodes) {
    send(0xFF, {0xF0, 0xD9});
    EXPECT_TRUE(drain().empty());
    for (int k = 1; k <= nodes; ++k) {
      EXPECT_EQ(ask(0xFF, {0xF1, static_cast<uint8_t>(k)}), (Bytes{0x01, 0x01}));
    }
  }

  bool sense() {
    bool on = false;
    EXPECT_TRUE(port_->get_cts(&on));
    return on;
  }

 private:
  std::unique_ptr<plat::SerialPort> port_;
};

// A bus of n enumerated nodes on a fast clock with a master attached.
struct Rig {
  explicit Rig(int nodes = 1, bool enumerate = true) : bus(nodes, clock), master(bus) {
    if (enumerate) master.enumerate(nodes);
    bus.clear_log();
  }
  plat::ScaledClock clock{0.01};
  jvssim::JvsBus bus;
  Master master;
};

}  // namespace jvstest

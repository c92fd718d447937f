#include "sim/jvs/jvs_bus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>

#include "sim/jvs/jvs_node.h"

namespace jvssim {
namespace {

using detail::kMaxLogEntries;
using detail::kMaxPacketData;
using detail::Node;
using WireClock = std::chrono::steady_clock;

// 115200 baud, 8N1: ten bit times per byte.
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
// JVS has addresses 1..31; one board more lets a master's handling of an
// over-long chain be tested.
constexpr int kMaxNodes = 32;
// Bytes waiting for the master beyond this are lost, like a driver's receive
// buffer overrunning when nobody reads.
constexpr size_t kMaxQueuedBytes = 4096;
constexpr size_t kMaxGarbage = 512;
// Sync plus node, length and up to 255 body bytes, each possibly escaped.
constexpr size_t kMaxRawPacket = 1 + 2 * (2 + 255);
// The latest a late reply may come (an hour).
constexpr int kMaxLateMs = 3'600'000;

using jvs::code;
using jvs::Command;
using jvs::kBroadcastAddress;
using jvs::kEscape;
using jvs::kMasterAddress;
using jvs::kSync;
// Where the stray packet of the foreign-reply fault is addressed.
constexpr uint8_t kForeignAddress = 0x05;

void append_escaped(std::vector<uint8_t>& out, uint8_t value) {
  if (value == kSync || value == kEscape) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(value - 1));
  } else {
    out.push_back(value);
  }
}

// checksum_error is added to the right checksum (0 for a good packet).
void append_packet(std::vector<uint8_t>& out, uint8_t node, const uint8_t* data, size_t len, uint8_t checksum_error) {
  const auto length = static_cast<uint8_t>(len + 1);
  out.push_back(kSync);
  append_escaped(out, node);
  append_escaped(out, length);
  uint8_t sum = static_cast<uint8_t>(node + length);
  for (size_t i = 0; i < len; ++i) {
    append_escaped(out, data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  append_escaped(out, static_cast<uint8_t>(sum + checksum_error));
}

// Statistics count up to INT_MAX and stay there on a very long run.
void bump(int& counter, size_t n = 1) {
  const auto room = static_cast<size_t>(std::numeric_limits<int>::max() - counter);
  counter += static_cast<int>(std::min(n, room));
}

std::string hex_line(const char* prefix, const uint8_t* bytes, size_t len, const char* note) {
  static const char kDigits[] = "0123456789abcdef";
  std::string line = prefix;
  for (size_t i = 0; i < len; ++i) {
    line += ' ';
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0xF];
  }
  line += note;
  line += '\n';
  return line;
}

}  // namespace

std::vector<uint8_t> encode_packet(uint8_t node, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  if (data.size() > kMaxPacketData) return out;  // the length byte cannot say it
  append_packet(out, node, data.data(), data.size(), 0);
  return out;
}

struct JvsBus::Impl {
  Impl(int node_count, plat::Clock& c) : clock(c) {
    const int n = std::clamp(node_count, 0, kMaxNodes);
    nodes.reserve(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) nodes.emplace_back(i);
    raw.reserve(kMaxRawPacket);
  }

  Node* node(int position) {
    if (position < 1 || position > static_cast<int>(nodes.size())) return nullptr;
    return &nodes[static_cast<size_t>(position - 1)];
  }

  bool all_addressed() const {
    return std::all_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.address != 0; });
  }
  // The sense line: set once every board on the chain has an address.
  bool sense() const {
    if (sense_dropped) return false;
    return all_addressed() || (sense_stuck && sense_held);
  }

  // Bytes the master can read at time now (the queue is in arrival order).
  size_t readable(WireClock::time_point now) const {
    auto end =
        std::partition_point(to_master.begin(), to_master.end(), [&](const WireByte& b) { return b.arrival <= now; });
    return static_cast<size_t>(end - to_master.begin());
  }

  void sniff(const char* prefix, const uint8_t* bytes, size_t len, const char* note = "") {
    if (!sniffer) return;
    std::fputs(hex_line(prefix, bytes, len, note).c_str(), stderr);
  }

  // ---- master to bus
  void write(const uint8_t* buf, size_t len) {
    auto at = WireClock::time_point{};
    if (wire_time) at = std::max(WireClock::now(), master_line_free);
    for (size_t i = 0; i < len; ++i) {
      if (wire_time) at += kByteTime;
      receive(buf[i], at);
    }
    if (wire_time) master_line_free = at;
    bump(stats.bytes_from_master, len);
  }

  // The boards' receiver: one byte off the wire, arriving at time at.
  void receive(uint8_t byte, WireClock::time_point at) {
    if (byte == kSync) {
      // An unescaped sync always starts a packet; one in progress is lost.
      if (rx_state != Rx::Hunt && raw.size() > 1) {
        bump(stats.bad_packets_from_master);
        sniff(">", raw.data(), raw.size(), " (cut off)");
      }
      raw.assign(1, byte);
      rx_state = Rx::Node;
      rx_escaped = false;
      return;
    }
    if (rx_state == Rx::Hunt) return;  // line noise between packets
    if (raw.size() < kMaxRawPacket) raw.push_back(byte);
    if (byte == kEscape && !rx_escaped) {
      rx_escaped = true;
      return;
    }
    if (rx_escaped) {
      byte = static_cast<uint8_t>(byte + 1);
      rx_escaped = false;
    }
    switch (rx_state) {
      case Rx::Node:
        rx_node = byte;
        rx_state = Rx::Length;
        break;
      case Rx::Length:
        if (byte == 0) {  // not even room for the checksum
          bump(stats.bad_packets_from_master);
          sniff(">", raw.data(), raw.size(), " (bad length)");
          rx_state = Rx::Hunt;
          break;
        }
        rx_length = byte;
        rx_got = 0;
        rx_state = Rx::Body;
        break;
      case Rx::Body:
        rx_body[rx_got++] = byte;
        if (rx_got == rx_length) {
          rx_state = Rx::Hunt;
          packet_complete(at);
        }
        break;
      case Rx::Hunt: break;
    }
  }

  void packet_complete(WireClock::time_point at) {
    const size_t data_len = rx_length - 1u;
    uint8_t sum = static_cast<uint8_t>(rx_node + rx_length);
    for (size_t i = 0; i < data_len; ++i) sum = static_cast<uint8_t>(sum + rx_body[i]);
    if (sum != rx_body[data_len]) {
      bump(stats.bad_packets_from_master);
      sniff(">", raw.data(), raw.size(), " (bad checksum)");
      return;
    }
    bump(stats.packets_from_master);
    sniff(">", raw.data(), raw.size());
    if (frames.size() == kMaxLogEntries) frames.pop_front();
    std::vector<uint8_t> frame{rx_node};
    frame.insert(frame.end(), rx_body.begin(), rx_body.begin() + static_cast<long>(data_len));
    frames.push_back(std::move(frame));

    const uint8_t* data = rx_body.data();
    if (rx_node == kBroadcastAddress) {
      broadcast(data, data_len, at);
    } else if (rx_node != kMasterAddress) {
      auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.address == rx_node; });
      if (it == nodes.end()) return;  // for a board that is not on this chain
      if (data_len == 1 && Command{data[0]} == Command::kRetransmit) bump(stats.retransmit_requests);
      transmit(*it, it->handle(data, data_len), at);
    }
  }

  void broadcast(const uint8_t* data, size_t len, WireClock::time_point at) {
    for (size_t i = 0; i + 1 < len; i += 2) {
      if (Command{data[i]} == Command::kReset) {
        if (data[i + 1] != jvs::kResetArgument) continue;
        bump(stats.resets);
        // A board that ignores resets keeps the sense line as it was.
        if (sense_stuck) sense_held = sense_held || all_addressed();
        for (Node& n : nodes) n.reset();
      } else if (Command{data[i]} == Command::kSetAddress) {
        const uint8_t address = data[i + 1];
        if (address == kMasterAddress || address == kBroadcastAddress) continue;
        // The first board without an address is the one whose sense input
        // is pulled: it takes the address and answers.
        auto it = std::find_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.address == 0; });
        if (it == nodes.end()) continue;
        transmit(*it, it->take_address(address), at);
      } else {
        return;  // nothing else is sent to every board at once
      }
    }
  }

  // ---- bus to master
  void transmit(Node& n, const std::vector<uint8_t>& reply, WireClock::time_point at) {
    if (reply.empty() || n.faults.silent) return;
    std::vector<uint8_t> wire;
    if (!n.faults.garbage.empty()) {
      sniff("<", n.faults.garbage.data(), n.faults.garbage.size(), " (garbage)");
      wire = std::move(n.faults.garbage);
      n.faults.garbage.clear();
    }
    if (n.faults.foreign > 0) {
      --n.faults.foreign;
      const size_t start = wire.size();
      const uint8_t stray[] = {code(jvs::Status::kNormal), code(jvs::Report::kNormal)};
      append_packet(wire, kForeignAddress, stray, sizeof stray, 0);
      sniff("<", wire.data() + start, wire.size() - start, " (addressed elsewhere)");
    }
    uint8_t checksum_error = 0;
    if (n.faults.corrupt_checksum > 0) {
      --n.faults.corrupt_checksum;
      checksum_error = 0x5A;
    }
    auto delay = WireClock::duration::zero();
    if (n.faults.late > 0) {
      --n.faults.late;
      delay = std::chrono::milliseconds(n.faults.late_ms);
    }
    const size_t start = wire.size();
    append_packet(wire, kMasterAddress, reply.data(), reply.size(), checksum_error);
    std::string note = checksum_error ? " (bad checksum)" : "";
    if (delay > WireClock::duration::zero()) note += " (late)";
    sniff("<", wire.data() + start, wire.size() - start, note.c_str());
    queue_to_master(wire, at, delay);
  }

  // at: when the master's packet was complete (with wire time; without it
  // the packet is complete now).  delay: how late the board answers.
  void queue_to_master(const std::vector<uint8_t>& wire, WireClock::time_point at, WireClock::duration delay) {
    // Without wire time a byte is readable at once (arrival at the clock's
    // epoch), unless a late packet ahead of it still holds the line.
    auto t = bus_line_free;
    if (wire_time) t = std::max(at, t);
    const auto now = WireClock::now();
    // Queued behind a late packet that has not arrived yet: as late as it.
    bool held = !to_master.empty() && to_master.back().held && to_master.back().arrival > now;
    if (delay > WireClock::duration::zero()) {
      t = std::max(t, (wire_time ? at : now) + delay);
      held = true;
    }
    for (uint8_t b : wire) {
      if (wire_time) t += kByteTime;
      if (to_master.size() == kMaxQueuedBytes) break;  // overrun
      to_master.push_back({b, t, held});
      bump(stats.bytes_to_master);
    }
    bus_line_free = t;
    cv.notify_all();
  }

  // Calls f on board `position` under the lock; nothing for a board that
  // is not on the chain.
  template <typename F>
  void with_node(int position, F f) {
    std::lock_guard<std::mutex> lock(mu);
    if (Node* n = node(position)) f(*n);
  }
  // Calls f on node 1's card slot under the lock (no slot on an empty chain).
  template <typename F>
  void with_slot(F f) {
    with_node(1, [&](Node& n) { f(*n.card_slot()); });
  }

  // The simulated serial port the master opens.
  class Port : public plat::SerialPort {
   public:
    explicit Port(std::shared_ptr<Impl> bus) : bus_(std::move(bus)) {}

    bool configure(const plat::SerialSettings& settings) override {
      timeout_ms_.store(settings.read_total_timeout_ms);
      return true;
    }

    int bytes_waiting() override {
      std::lock_guard<std::mutex> lock(bus_->mu);
      return static_cast<int>(bus_->readable(WireClock::now()));
    }

    int read(uint8_t* buf, size_t max) override {
      if (max == 0) return 0;
      if (buf == nullptr) return -1;
      auto& bus = *bus_;
      std::unique_lock<std::mutex> lock(bus.mu);
      size_t n = bus.readable(WireClock::now());
      const auto timeout = static_cast<int>(std::min<uint32_t>(timeout_ms_.load(), 1u << 30));
      if (n == 0 && timeout > 0) {
        if (bus.to_master.empty()) {
          bus.clock.wait_ms(lock, bus.cv, timeout, [&] { return !bus.to_master.empty(); });
        }
        // Bytes already on the wire land within their wire time.  A late
        // packet is waited for only for the time-out, in steps of one
        // millisecond of the bus's clock: the time-out runs on that clock,
        // the arrival on the real one, and nothing signals the arrival.
        // (When the wait above already took part of the time-out, this one
        // can make the read last up to twice the time-out.)
        int late_wait_left_ms = timeout;
        while (!bus.to_master.empty() && (n = bus.readable(WireClock::now())) == 0) {
          if (!bus.to_master.front().held) {
            bus.cv.wait_until(lock, bus.to_master.front().arrival);
          } else if (late_wait_left_ms-- > 0) {
            bus.clock.wait_ms(lock, bus.cv, 1, [&] { return bus.readable(WireClock::now()) > 0; });
          } else {
            break;
          }
        }
      }
      n = std::min(n, max);
      for (size_t i = 0; i < n; ++i) {
        buf[i] = bus.to_master.front().value;
        bus.to_master.pop_front();
      }
      return static_cast<int>(n);
    }

    int write(const uint8_t* buf, size_t len) override {
      if (len == 0) return 0;
      if (buf == nullptr) return -1;
      len = std::min<size_t>(len, std::numeric_limits<int>::max());
      std::lock_guard<std::mutex> lock(bus_->mu);
      bus_->write(buf, len);
      return static_cast<int>(len);
    }

    // Drops what has arrived; bytes still on the wire come afterwards, as
    // they would after a driver's purge.
    bool purge_input() override {
      std::lock_guard<std::mutex> lock(bus_->mu);
      const size_t n = bus_->readable(WireClock::now());
      bus_->to_master.erase(bus_->to_master.begin(), bus_->to_master.begin() + static_cast<long>(n));
      return true;
    }

    bool get_cts(bool* on) override {
      if (on == nullptr) return false;
      std::lock_guard<std::mutex> lock(bus_->mu);
      *on = bus_->sense();
      return true;
    }

    bool set_rts(bool on) override {
      std::lock_guard<std::mutex> lock(bus_->mu);
      if (bus_->rts != on) bump(on ? bus_->stats.rts_raises : bus_->stats.rts_drops);
      bus_->rts = on;
      return true;
    }

   private:
    std::shared_ptr<Impl> bus_;  // keeps the bus alive as long as the port
    std::atomic<uint32_t> timeout_ms_{plat::SerialSettings{}.read_total_timeout_ms};
  };

  mutable std::mutex mu;
  std::condition_variable cv;
  plat::Clock& clock;
  std::vector<Node> nodes;

  // Receiver for the master's packets.
  enum class Rx { Hunt, Node, Length, Body };
  Rx rx_state = Rx::Hunt;
  bool rx_escaped = false;
  uint8_t rx_node = 0;
  uint8_t rx_length = 0;
  size_t rx_got = 0;
  std::array<uint8_t, 255> rx_body{};
  std::vector<uint8_t> raw;  // the packet as it came, for the sniffer

  struct WireByte {
    uint8_t value;
    WireClock::time_point arrival;
    bool held;  // by a late reply: waited for no longer than a read's time-out
  };
  std::deque<WireByte> to_master;
  bool wire_time = false;
  WireClock::time_point master_line_free{};
  WireClock::time_point bus_line_free{};

  bool sniffer = false;
  bool sense_dropped = false;
  bool sense_stuck = false;
  bool sense_held = false;
  bool rts = false;
  BusStats stats;
  std::deque<std::vector<uint8_t>> frames;
  std::vector<std::string> registered;
};

// ---- JvsBus

JvsBus::JvsBus(int node_count, plat::Clock& clock) : impl_(std::make_shared<Impl>(node_count, clock)) {}

JvsBus::~JvsBus() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    names.swap(impl_->registered);
  }
  for (const auto& name : names) plat::register_serial_port(name, nullptr);
}

std::unique_ptr<plat::SerialPort> JvsBus::make_port() { return std::make_unique<Impl::Port>(impl_); }

void JvsBus::register_as(const std::string& port_name) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (std::find(impl_->registered.begin(), impl_->registered.end(), port_name) == impl_->registered.end()) {
      impl_->registered.push_back(port_name);
    }
  }
  std::shared_ptr<Impl> impl = impl_;
  plat::register_serial_port(
      port_name, [impl]() -> std::unique_ptr<plat::SerialPort> { return std::make_unique<Impl::Port>(impl); });
}

void JvsBus::set_wire_time(bool emulate) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->wire_time = emulate;
}

std::optional<WireClock::time_point> JvsBus::next_arrival() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->to_master.empty()) return std::nullopt;
  return impl_->to_master.front().arrival;
}

void JvsBus::set_sniffer(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->sniffer = on;
}

int JvsBus::node_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->nodes.size());
}

void JvsBus::set_identity(int node, const NodeIdentity& identity) {
  impl_->with_node(node, [&](Node& n) { n.set_identity(identity); });
}

int JvsBus::address_of(int node) const {
  int address = 0;
  impl_->with_node(node, [&](Node& n) { address = n.address; });
  return address;
}

void JvsBus::set_switch_word(int node, uint32_t word) {
  impl_->with_node(node, [&](Node& n) { n.switch_word = word; });
}

void JvsBus::set_coin(int node, int slot, uint16_t count, uint8_t condition) {
  if (slot < 1 || slot > 2) return;
  impl_->with_node(node, [&](Node& n) {
    n.coin_count[static_cast<size_t>(slot - 1)] = std::min<uint16_t>(count, 0x3FFF);  // 14 bits
    n.coin_condition[static_cast<size_t>(slot - 1)] = condition & 3;
  });
}

uint16_t JvsBus::coin_count(int node, int slot) const {
  uint16_t count = 0;
  if (slot < 1 || slot > 2) return count;
  impl_->with_node(node, [&](Node& n) { count = n.coin_count[static_cast<size_t>(slot - 1)]; });
  return count;
}

void JvsBus::set_analog(int node, int channel, uint16_t value) {
  if (channel < 1 || channel > 8) return;
  impl_->with_node(node, [&](Node& n) { n.analog[static_cast<size_t>(channel - 1)] = value; });
}

void JvsBus::set_screen_position(int node, uint16_t x, uint16_t y) {
  impl_->with_node(node, [&](Node& n) {
    n.screen_x = x;
    n.screen_y = y;
  });
}

uint16_t JvsBus::output_word(int node) const {
  uint16_t word = 0;
  impl_->with_node(node, [&](Node& n) { word = n.output_word; });
  return word;
}

std::array<uint16_t, 6> JvsBus::analog_outputs(int node) const {
  std::array<uint16_t, 6> values{};
  impl_->with_node(node, [&](Node& n) { values = n.analog_out; });
  return values;
}

std::vector<std::pair<int, int>> JvsBus::coin_decreases(int node) const {
  std::vector<std::pair<int, int>> log;
  impl_->with_node(node, [&](Node& n) { log.assign(n.coin_decreases.begin(), n.coin_decreases.end()); });
  return log;
}

// ---- card slot on node 1

void JvsBus::insert_card(const Card& card) {
  impl_->with_slot([&](detail::CardSlot& s) { s.insert(card); });
}

void JvsBus::take_card() {
  impl_->with_slot([](detail::CardSlot& s) { s.take(); });
}

CardPosition JvsBus::card_position() const {
  CardPosition position = CardPosition::None;
  impl_->with_slot([&](detail::CardSlot& s) { position = s.position(); });
  return position;
}

void JvsBus::set_card_steps(int exchanges_per_position) {
  impl_->with_slot([&](detail::CardSlot& s) { s.set_steps(exchanges_per_position); });
}

void JvsBus::set_card_jammed(bool jammed) {
  impl_->with_slot([&](detail::CardSlot& s) { s.set_jammed(jammed); });
}

void JvsBus::set_auto_take(bool on) {
  impl_->with_slot([&](detail::CardSlot& s) { s.set_auto_take(on); });
}

void JvsBus::reader_busy_for(int asks) {
  impl_->with_slot([&](detail::CardSlot& s) { s.script_busy(asks); });
}

void JvsBus::reader_access_errors(int reads) {
  impl_->with_slot([&](detail::CardSlot& s) { s.script_access_errors(reads); });
}

void JvsBus::reader_force_status(int status) {
  impl_->with_slot([&](detail::CardSlot& s) { s.force_status(status); });
}

void JvsBus::reader_hang(bool hang) {
  impl_->with_slot([&](detail::CardSlot& s) { s.set_hang(hang); });
}

int JvsBus::reader_commands(uint8_t code) const {
  int count = 0;
  const uint8_t first = jvs::code(Command::kCardStatus);
  if (code < first || code > jvs::code(Command::kCardGetId)) return count;
  impl_->with_node(1, [&](Node& n) { count = n.reader_counts[code - first]; });
  return count;
}

// ---- faults

void JvsBus::corrupt_checksum_next(int node, int replies) {
  impl_->with_node(node, [&](Node& n) { n.faults.corrupt_checksum = std::max(0, replies); });
}

void JvsBus::status3_next(int node, int replies) {
  impl_->with_node(node, [&](Node& n) { n.faults.status3 = std::max(0, replies); });
}

void JvsBus::set_silent(int node, bool silent) {
  impl_->with_node(node, [&](Node& n) { n.faults.silent = silent; });
}

void JvsBus::foreign_reply_next(int node, int replies) {
  impl_->with_node(node, [&](Node& n) { n.faults.foreign = std::max(0, replies); });
}

void JvsBus::garbage_next(int node, std::vector<uint8_t> bytes) {
  if (bytes.size() > kMaxGarbage) bytes.resize(kMaxGarbage);
  impl_->with_node(node, [&](Node& n) { n.faults.garbage = std::move(bytes); });
}

void JvsBus::bad_report_next(int node, uint8_t cmd) {
  impl_->with_node(node, [&](Node& n) { ++n.faults.bad_report[cmd]; });
}

void JvsBus::oversize_next(int node, int extra_bytes) {
  impl_->with_node(node, [&](Node& n) { n.faults.oversize = std::clamp(extra_bytes, 0, 255); });
}

void JvsBus::delay_next_replies(int node, int ms, int replies) {
  impl_->with_node(node, [&](Node& n) {
    n.faults.late_ms = std::clamp(ms, 0, kMaxLateMs);
    n.faults.late = std::max(0, replies);
  });
}

void JvsBus::drop_sense(bool dropped) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->sense_dropped = dropped;
}

void JvsBus::set_sense_stuck(bool stuck) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->sense_stuck = stuck;
  impl_->sense_held = stuck && impl_->all_addressed();
}

bool JvsBus::rts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rts;
}

BusStats JvsBus::stats() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->stats;
}

std::vector<std::vector<uint8_t>> JvsBus::frames_from_master() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->frames.begin(), impl_->frames.end()};
}

void JvsBus::clear_log() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frames.clear();
  impl_->stats = BusStats{};
  for (Node& n : impl_->nodes) {
    n.coin_decreases.clear();
    n.reader_counts = {};
  }
}

}  // namespace jvssim

// One I/O board on the JVS chain.
//
// The board answers the packets addressed to it: it walks the commands in the
// packet and builds the reply data (status byte, then one section per
// command).  Framing, escaping and the wire are the bus's business.
//
// Not thread-safe on its own: the bus holds its lock around every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "sim/jvs/card_reader_unit.h"
#include "sim/jvs/jvs_bus.h"

namespace jvssim::detail {

// The largest reply data a packet can carry: the length byte counts the data
// and the checksum and cannot exceed 255.
constexpr size_t kMaxPacketData = 254;
// Bounds of what the board keeps about itself.
constexpr size_t kMaxIdentification = 250;
constexpr size_t kMaxFeatureGroups = 62;
constexpr size_t kMaxLogEntries = 4096;

// What a board will do wrong on demand.  The board itself applies the content
// faults; the bus applies the ones that happen on the wire.
struct NodeFaults {
  // content
  int status3 = 0;
  std::array<int, 256> bad_report{};  // per command code
  int oversize = 0;
  // wire
  int corrupt_checksum = 0;
  int foreign = 0;
  std::vector<uint8_t> garbage;
  bool silent = false;
  int late = 0;     // replies still to send late
  int late_ms = 0;  // how late, after the master's packet was complete
};

class Node {
 public:
  explicit Node(int position);

  int position() const { return position_; }
  uint8_t address = 0;
  NodeFaults faults;

  void set_identity(const NodeIdentity& identity);

  // A packet addressed to this board.  Returns the reply data (status byte
  // first), or an empty vector when the board has nothing to say.
  std::vector<uint8_t> handle(const uint8_t* data, size_t len);
  // Address assignment (broadcast 0xF1) taken by this board.
  std::vector<uint8_t> take_address(uint8_t new_address);
  // Broadcast reset: the address is gone and the outputs drop.  Inputs
  // (switches, coin counters, the card) are physical and stay.
  void reset();

  // ---- state the bus reads and writes for the tests
  uint32_t switch_word = 0;
  std::array<uint16_t, 2> coin_count{};
  std::array<uint8_t, 2> coin_condition{};
  std::array<uint16_t, 8> analog{};
  uint16_t screen_x = 0, screen_y = 0;
  uint16_t output_word = 0;
  std::array<uint16_t, 6> analog_out{};
  std::deque<std::pair<int, int>> coin_decreases;
  std::array<int, 6> reader_counts{};  // by reader command, jvs::Command::kCardStatus first

  CardSlot* card_slot() { return slot_.get(); }
  const CardSlot* card_slot() const { return slot_.get(); }

 private:
  // Parameter bytes that follow a command code, given the bytes available
  // after it (some commands say their own length).  -1: not a command this
  // board knows.
  long parameter_length(jvs::Command command, const uint8_t* rest, size_t rest_len) const;
  // Carries out one command and appends its section.
  void execute(jvs::Command command, const uint8_t* params, std::vector<uint8_t>& out);
  std::vector<uint8_t> remember(std::vector<uint8_t> reply);

  int position_;
  std::string identification_;
  uint8_t command_revision_, jvs_revision_, comm_version_;
  std::vector<std::array<uint8_t, 4>> features_;
  std::vector<uint8_t> last_reply_;
  std::unique_ptr<CardSlot> slot_;  // node 1 only
};

}  // namespace jvssim::detail

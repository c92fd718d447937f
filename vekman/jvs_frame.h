// JVS framing: packets, the 0xD0 escape, checksums and the master's receive
// state machine.  Pure code, no I/O: the link feeds it bytes and acts on what
// it reports, the fuzzers feed it anything.
//
// On the wire a packet is  E0 node len data... sum  where len counts the data
// and the checksum, sum = node + len + data (mod 256), and every byte after
// the sync that is E0 or D0 goes out as D0 followed by the byte minus one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vekman/jvs_codes.h"

namespace vek::jvs {

// The bus's codes (jvs_codes.h) are the framing's own names too.
using namespace ::jvs;

// Largest packet on the wire: everything after the sync escaped.
constexpr size_t kMaxWirePacket = 516;

// Encodes one packet (sync, node, length, data, checksum, escaped) into out.
// Returns the wire length, or 0 when the data does not fit one packet
// (253 data bytes at most) or out is too small.
size_t encode_packet(uint8_t node, const uint8_t* data, size_t len, uint8_t* out, size_t cap);

// The master's receive state machine for one reply.  Feed every byte read
// from the line; it reports when a packet addressed to the master ended.
class ReplyReceiver {
 public:
  enum class Event {
    kNone,         // keep reading
    kPacket,       // a packet with a good checksum: data() / size()
    kBadChecksum,  // a packet to us ended with a wrong checksum
  };

  void reset();
  Event feed(uint8_t byte);

  // Unescaped data of the last good packet (status byte first).  A packet
  // longer than the buffer keeps its first kCapacity bytes and still checks.
  const uint8_t* data() const { return data_; }
  size_t size() const { return stored_ < kCapacity ? stored_ : kCapacity; }

  static constexpr size_t kCapacity = 256;

 private:
  enum class Phase { kWaitSync, kAddress, kLength, kData, kChecksum };
  Phase phase_ = Phase::kWaitSync;
  bool escaped_ = false;
  uint8_t length_ = 0;
  uint8_t sum_ = 0;
  size_t stored_ = 0;
  uint8_t data_[kCapacity] = {};
};

}  // namespace vek::jvs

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

namespace vek::jvs {

constexpr uint8_t kSync = 0xE0;
constexpr uint8_t kEscape = 0xD0;
constexpr uint8_t kBroadcast = 0xFF;
constexpr uint8_t kMasterAddress = 0x00;

// Status byte of a reply.
constexpr uint8_t kStatusNormal = 1;
constexpr uint8_t kStatusUnknownCommand = 2;
constexpr uint8_t kStatusChecksumError = 3;
constexpr uint8_t kStatusOverflow = 4;
constexpr uint8_t kReportNormal = 1;

// Commands the master uses.
enum Command : uint8_t {
  kCmdReset = 0xF0,  // followed by 0xD9
  kCmdResetArg = 0xD9,
  kCmdSetAddress = 0xF1,
  kCmdReadId = 0x10,
  kCmdCommandRevision = 0x11,
  kCmdJvsRevision = 0x12,
  kCmdCommVersion = 0x13,
  kCmdFeatureCheck = 0x14,
  kCmdSwitchInputs = 0x20,
  kCmdCoinInputs = 0x21,
  kCmdAnalogInputs = 0x22,
  kCmdScreenPosition = 0x25,
  kCmdRetransmit = 0x2F,
  kCmdCoinDecrease = 0x30,
  kCmdGeneralOutput = 0x32,
  kCmdAnalogOutput = 0x33,
  kCmdCardStatus = 0x6D,
  kCmdCardAbort = 0x6E,
  kCmdCardReadSerial = 0x6F,
  kCmdCardGetSerial = 0x70,
  kCmdCardSelect = 0x71,
  kCmdCardGetId = 0x72,
};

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
    None,         // keep reading
    Packet,       // a packet with a good checksum: data() / size()
    BadChecksum,  // a packet to us ended with a wrong checksum
  };

  void reset();
  Event feed(uint8_t byte);

  // Unescaped data of the last good packet (status byte first).  A packet
  // longer than the buffer keeps its first kCapacity bytes and still checks.
  const uint8_t* data() const { return data_; }
  size_t size() const { return stored_ < kCapacity ? stored_ : kCapacity; }

  static constexpr size_t kCapacity = 256;

 private:
  enum class Phase { WaitSync, Address, Length, Data, Checksum };
  Phase phase_ = Phase::WaitSync;
  bool escaped_ = false;
  uint8_t length_ = 0;
  uint8_t sum_ = 0;
  size_t stored_ = 0;
  uint8_t data_[kCapacity] = {};
};

}  // namespace vek::jvs

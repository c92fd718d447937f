#include "vekman/jvs_frame.h"

namespace vek::jvs {

namespace {

// Appends b, escaped when it collides with the sync or escape byte.
bool put_escaped(uint8_t b, uint8_t* out, size_t cap, size_t& pos) {
  if (b == kSync || b == kEscape) {
    if (pos + 2 > cap) return false;
    out[pos++] = kEscape;
    out[pos++] = static_cast<uint8_t>(b - 1);
    return true;
  }
  if (pos + 1 > cap) return false;
  out[pos++] = b;
  return true;
}

}  // namespace

size_t encode_packet(uint8_t node, const uint8_t* data, size_t len, uint8_t* out, size_t cap) {
  // The length byte counts the checksum too and must fit a byte; the link
  // refuses queues of 254 bytes or more before it gets here.
  if (len > 253 || cap < 1) return 0;
  size_t pos = 0;
  out[pos++] = kSync;
  const auto length = static_cast<uint8_t>(len + 1);
  uint8_t sum = static_cast<uint8_t>(node + length);
  if (!put_escaped(node, out, cap, pos) || !put_escaped(length, out, cap, pos)) return 0;
  for (size_t i = 0; i < len; ++i) {
    sum = static_cast<uint8_t>(sum + data[i]);
    if (!put_escaped(data[i], out, cap, pos)) return 0;
  }
  if (!put_escaped(sum, out, cap, pos)) return 0;
  return pos;
}

void ReplyReceiver::reset() {
  phase_ = Phase::kWaitSync;
  escaped_ = false;
  length_ = 0;
  sum_ = 0;
  stored_ = 0;
}

ReplyReceiver::Event ReplyReceiver::feed(uint8_t b) {
  // A sync byte starts a packet wherever it appears; no sender escapes into
  // one, so it is never data.
  if (b == kSync) {
    phase_ = Phase::kAddress;
    escaped_ = false;
    return Event::kNone;
  }
  if (phase_ == Phase::kWaitSync) return Event::kNone;
  if (b == kEscape && !escaped_) {
    escaped_ = true;
    return Event::kNone;
  }
  if (escaped_) {
    b = static_cast<uint8_t>(b + 1);
    escaped_ = false;
  }

  switch (phase_) {
    case Phase::kWaitSync: break;
    case Phase::kAddress:
      // Replies from the nodes go to the master; anything else on the line
      // (another master's traffic, a node talking to a node) is skipped.
      phase_ = (b == kMasterAddress) ? Phase::kLength : Phase::kWaitSync;
      break;
    case Phase::kLength:
      length_ = b;
      sum_ = b;
      stored_ = 0;
      phase_ = (length_ <= 1) ? Phase::kChecksum : Phase::kData;
      break;
    case Phase::kData:
      if (stored_ < kCapacity) data_[stored_] = b;
      ++stored_;
      sum_ = static_cast<uint8_t>(sum_ + b);
      if (stored_ + 1 >= length_) phase_ = Phase::kChecksum;
      break;
    case Phase::kChecksum: phase_ = Phase::kWaitSync; return (b == sum_) ? Event::kPacket : Event::kBadChecksum;
  }
  return Event::kNone;
}

}  // namespace vek::jvs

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
  phase_ = Phase::WaitSync;
  escaped_ = false;
  length_ = 0;
  sum_ = 0;
  stored_ = 0;
}

ReplyReceiver::Event ReplyReceiver::feed(uint8_t b) {
  // A sync byte starts a packet wherever it appears; no sender escapes into
  // one, so it is never data.
  if (b == kSync) {
    phase_ = Phase::Address;
    escaped_ = false;
    return Event::None;
  }
  if (phase_ == Phase::WaitSync) return Event::None;
  if (b == kEscape && !escaped_) {
    escaped_ = true;
    return Event::None;
  }
  if (escaped_) {
    b = static_cast<uint8_t>(b + 1);
    escaped_ = false;
  }

  switch (phase_) {
    case Phase::WaitSync: break;
    case Phase::Address:
      // Replies from the nodes go to the master; anything else on the line
      // (another master's traffic, a node talking to a node) is skipped.
      phase_ = (b == kMasterAddress) ? Phase::Length : Phase::WaitSync;
      break;
    case Phase::Length:
      length_ = b;
      sum_ = b;
      stored_ = 0;
      phase_ = (length_ <= 1) ? Phase::Checksum : Phase::Data;
      break;
    case Phase::Data:
      if (stored_ < kCapacity) data_[stored_] = b;
      ++stored_;
      sum_ = static_cast<uint8_t>(sum_ + b);
      if (stored_ + 1 >= length_) phase_ = Phase::Checksum;
      break;
    case Phase::Checksum: phase_ = Phase::WaitSync; return (b == sum_) ? Event::Packet : Event::BadChecksum;
  }
  return Event::None;
}

}  // namespace vek::jvs

// Framing and the master's receive state machine, byte by byte.
#include "vekman/jvs_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vek::jvs::ReplyReceiver;
using Bytes = std::vector<uint8_t>;

// A refused packet comes back as an empty vector, because encode_packet then returns 0.
Bytes encode(uint8_t node, const Bytes& data) {
  uint8_t out[vek::jvs::kMaxWirePacket];
  const size_t n = vek::jvs::encode_packet(node, data.data(), data.size(), out, sizeof out);
  return Bytes(out, out + n);
}

// An empty wire means the full bytes are not compared and only the escaped length byte is checked.
struct EncodeCase {
  const char* name;
  uint8_t node;
  Bytes data;
  Bytes wire;
};

// The length byte counts the data plus the checksum, and the checksum is the low byte of the sum
// of address, length and data before escaping. In the plain case 0x01 + 0x04 + 0x20 + 0x01 + 0x03
// = 0x29. An escaped byte goes out as 0xD0 followed by its value minus one.
TEST(JvsFrame, EncodeEscapesEveryByteAfterTheSync) {
  const EncodeCase cases[] = {
      {"plain", 0x01, {0x20, 0x01, 0x03}, {0xE0, 0x01, 0x04, 0x20, 0x01, 0x03, 0x29}},
      {"broadcast reset", 0xFF, {0xF0, 0xD9}, {0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB}},
      {"data E0 and D0", 0x01, {0xE0, 0xD0}, {0xE0, 0x01, 0x03, 0xD0, 0xDF, 0xD0, 0xCF, 0xB4}},
      // 0x01 + 0x02 + 0xDD = 0xE0: the checksum itself is escaped.
      {"checksum E0", 0x01, {0xDD}, {0xE0, 0x01, 0x02, 0xDD, 0xD0, 0xDF}},
      // 207 data bytes make the length byte 0xD0.
      {"length D0", 0x01, Bytes(207, 0x00), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = encode(c.node, c.data);
    if (!c.wire.empty()) {
      EXPECT_EQ(wire, c.wire);
    } else {
      // Must stop the test on failure, since the next lines index up to wire[3].
      ASSERT_GE(wire.size(), 4u);
      EXPECT_EQ(wire[2], 0xD0);
      EXPECT_EQ(wire[3], 0xCF);
    }
  }
}

TEST(JvsFrame, EncodeRefusesWhatDoesNotFit) {
  uint8_t out[vek::jvs::kMaxWirePacket];
  const Bytes big(254, 0x11);
  EXPECT_EQ(vek::jvs::encode_packet(1, big.data(), big.size(), out, sizeof out), 0u);
  // Needs 14 bytes even unescaped, and 24 with every 0xE0 doubled, so a 12-byte buffer is too
  // small.
  const Bytes data(10, 0xE0);
  EXPECT_EQ(vek::jvs::encode_packet(1, data.data(), data.size(), out, 12), 0u);
}

struct FeedResult {
  std::vector<ReplyReceiver::Event> events;
  Bytes last_packet;
};

// Each call uses a fresh receiver, so no state carries over between cases. The payload is copied
// as soon as its event arrives, before another byte is fed.
FeedResult feed(const Bytes& wire) {
  ReplyReceiver rx;
  FeedResult r;
  for (uint8_t b : wire) {
    const auto ev = rx.feed(b);
    if (ev == ReplyReceiver::Event::kNone) continue;
    r.events.push_back(ev);
    if (ev == ReplyReceiver::Event::kPacket) r.last_packet.assign(rx.data(), rx.data() + rx.size());
  }
  return r;
}

TEST(JvsFrame, ReceiverDecodesWhatTheEncoderWrites) {
  const Bytes payloads[] = {
      {0x01, 0x01, 0x00}, {0x01, 0x01, 0xE0, 0xD0, 0xDF, 0xCF, 0xFF},
      Bytes(206, 0xD0),  // length 0xCF, all data escaped
      Bytes(207, 0x01),  // length 0xD0
      Bytes(223, 0x02),  // length 0xE0
  };
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.size());
    const auto r = feed(encode(0x00, p));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], ReplyReceiver::Event::kPacket);
    EXPECT_EQ(r.last_packet, p);
  }
}

TEST(JvsFrame, ReceiverSkipsWhatIsNotAGoodPacketForTheMaster) {
  using E = ReplyReceiver::Event;
  Bytes to_node5 = encode(0x05, {0x01, 0x01});
  Bytes good = encode(0x00, {0x01, 0x01, 0x42});
  Bytes bad_sum = good;
  // The checksum goes from 0x48 to 0x49, neither of which needs escaping, so only the sum is
  // wrong.
  bad_sum.back() ^= 0x01;
  Bytes cut = good;
  // Leaves sync, address, length and one data byte, so the receiver is still mid-packet when the
  // next sync arrives.
  cut.resize(4);

  struct Case {
    const char* name;
    Bytes wire;
    std::vector<E> events;
  };
  std::vector<Case> cases = {
      {"garbage before", {0x12, 0xD0, 0xFF, 0x00, 0x03}, {E::kPacket}},
      {"reply to another address", to_node5, {E::kPacket}},
      {"wrong checksum", bad_sum, {E::kBadChecksum}},
      {"sync restarts a cut packet", cut, {E::kPacket}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a good packet appended, a single kPacket event proves that the bytes before it were
    // dropped silently.
    if (std::string(c.name) != "wrong checksum") c.wire.insert(c.wire.end(), good.begin(), good.end());
    const auto r = feed(c.wire);
    EXPECT_EQ(r.events, c.events);
    if (!c.events.empty() && c.events.back() == E::kPacket) {
      EXPECT_EQ(r.last_packet, (Bytes{0x01, 0x01, 0x42}));
    }
  }
}

TEST(JvsFrame, ReceiverKeepsOversizedAndEmptyPacketsInBounds) {
  // Length 0 and 1 carry no data: a packet of nothing.
  for (uint8_t len : {0x00, 0x01}) {
    // With address 0 the sum equals the length, so the last byte is a valid checksum.
    const auto r = feed({0xE0, 0x00, len, len});
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], ReplyReceiver::Event::kPacket);
    EXPECT_TRUE(r.last_packet.empty());
  }
  // The longest a length byte allows: 254 data bytes, all stored.
  const auto r = feed(encode(0x00, Bytes(254 - 1, 0x01)));
  ASSERT_EQ(r.events.size(), 1u);
  // 253 data bytes plus the checksum give length byte 0xFE; encode_packet refuses 254.
  EXPECT_EQ(r.last_packet.size(), 253u);
}

}  // namespace

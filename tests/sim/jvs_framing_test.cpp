// Framing on the wire: escaping, the boards' receiver, the sniffer, and
// bytes from a master that does not follow the protocol.
#include <algorithm>
#include <random>

#include "tests/sim/jvs_master.h"

namespace {

using jvssim::encode_packet;
using jvstest::Bytes;
using jvstest::decode;
using jvstest::Rig;

// The parentheses matter: Bytes{n, value} would be a list of two bytes instead of n copies.
Bytes filled(size_t n, uint8_t value) { return Bytes(n, value); }

// A packet is sync, node, length, data and checksum. The checksum is the low byte of the sum of
// the unescaped node, length and data: 0xFF + 0x03 + 0xF0 + 0xD9 = 0x2CB gives 0xCB. A 0xE0 or
// 0xD0 after the sync is sent as 0xD0 and the value less one.
TEST(EncodePacket, EscapesEveryByteAfterTheSync) {
  struct Case {
    const char* what;
    uint8_t node;
    Bytes data;
    Bytes wire;
  };
  const Case cases[] = {
      {"plain", 0x01, {0x10}, {0xE0, 0x01, 0x02, 0x10, 0x13}},
      {"no data", 0x02, {}, {0xE0, 0x02, 0x01, 0x03}},
      {"data 0xE0", 0x01, {0xE0}, {0xE0, 0x01, 0x02, 0xD0, 0xDF, 0xE3}},
      {"data 0xD0", 0x01, {0xD0}, {0xE0, 0x01, 0x02, 0xD0, 0xCF, 0xD3}},
      {"checksum 0xE0", 0x01, {0xDD}, {0xE0, 0x01, 0x02, 0xDD, 0xD0, 0xDF}},
      {"checksum 0xD0", 0x01, {0xCD}, {0xE0, 0x01, 0x02, 0xCD, 0xD0, 0xCF}},
      {"node 0xE0", 0xE0, {0x01}, {0xE0, 0xD0, 0xDF, 0x02, 0x01, 0xE3}},
      {"node 0xD0", 0xD0, {0x01}, {0xE0, 0xD0, 0xCF, 0x02, 0x01, 0xD3}},
      {"checksum wraps", 0xFF, {0xF0, 0xD9}, {0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_packet(c.node, c.data), c.wire);
  }
}

TEST(EncodePacket, LengthByteIsEscapedToo) {
  struct Case {
    size_t data_bytes;
    // The bytes the length takes up on the wire, two when it is escaped: 207 data bytes make
    // length 208 = 0xD0, sent as 0xD0 0xCF.
    Bytes length_on_wire;
  };
  // The length counts the data and the checksum.
  const Case cases[] = {{207, {0xD0, 0xCF}}, {223, {0xD0, 0xDF}}, {254, {0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    const Bytes wire = encode_packet(0x01, filled(c.data_bytes, 0x01));
    // Guards the comparison below from reading past the end; the 2 is the sync and node 0x01,
    // which needs no escape.
    ASSERT_GE(wire.size(), 2 + c.length_on_wire.size());
    EXPECT_TRUE(std::equal(c.length_on_wire.begin(), c.length_on_wire.end(), wire.begin() + 2));
    const auto packets = decode(wire);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].checksum_ok);
    EXPECT_EQ(packets[0].data.size(), c.data_bytes);
  }
  // 255 data bytes and the checksum would need length 256, so no packet at all comes back.
  EXPECT_TRUE(encode_packet(0x01, filled(255, 0x01)).empty()) << "length byte would overflow";
}

TEST(EncodePacket, RoundTripsRandomData) {
  // The fixed seed makes each run try the same packets, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    // Sizes run from 0 to 254, the most that fits in a packet.
    Bytes data(rng() % 255);
    // About a quarter of the bytes are forced to 0xD0 or 0xE0, so that escapes are frequent and
    // also come back to back.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xD0 + (rng() % 2) * 0x10 : rng());
    const auto node = static_cast<uint8_t>(rng());
    const Bytes wire = encode_packet(node, data);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), 0xE0), 1) << "only the sync is 0xE0";
    const auto packets = decode(wire);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].checksum_ok);
    EXPECT_EQ(packets[0].node, node);
    EXPECT_EQ(packets[0].data, data);
  }
}

// What the boards' receiver makes of master bytes that are not one clean
// packet: (good packets, bad packets, replies).
TEST(Receiver, CountsGoodAndBadPackets) {
  const Bytes ask = encode_packet(0x01, {0x11});  // e0 01 02 11 14
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // `good` counts well-formed packets whoever they are for, answered or not. `bad` counts packets
  // cut off by a sync, with a wrong checksum or with length zero. A packet still waiting for bytes
  // counts as neither.
  struct Case {
    const char* what;
    Bytes wire;
    int good, bad, replies;
  };
  const Case cases[] = {
      {"clean", ask, 1, 0, 1},
      {"noise before the sync", cat({{0x00, 0x13, 0xD0, 0xFF}, ask}), 1, 0, 1},
      {"cut off by a new sync", cat({{0xE0, 0x01, 0x05, 0x20}, ask}), 1, 1, 1},
      {"bad checksum", {0xE0, 0x01, 0x02, 0x11, 0x15}, 0, 1, 0},
      {"zero length", cat({{0xE0, 0x01, 0x00}, ask}), 1, 1, 1},
      {"for a node not on the chain", encode_packet(0x07, {0x11}), 1, 0, 0},
      {"addressed to the master", encode_packet(0x00, {0x01, 0x01}), 1, 0, 0},
      {"two packets in one write", cat({ask, ask}), 2, 0, 2},
      {"empty packet", encode_packet(0x01, {}), 1, 0, 0},
      {"unfinished", {0xE0, 0x01, 0x03, 0x11}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.master.write(c.wire);
    const auto replies = decode(rig.master.drain());
    EXPECT_EQ(static_cast<int>(replies.size()), c.replies);
    for (const auto& r : replies) EXPECT_EQ(r.data, (Bytes{0x01, 0x01, 0x13}));
    const auto stats = rig.bus.stats();
    EXPECT_EQ(stats.packets_from_master, c.good);
    EXPECT_EQ(stats.bad_packets_from_master, c.bad);
    // Raw bytes are counted, so noise, syncs and escapes are included.
    EXPECT_EQ(stats.bytes_from_master, static_cast<int>(c.wire.size()));
  }
}

// The receiver has to keep its state between writes, even between an escape byte and the byte it
// belongs to.
TEST(Receiver, AssemblesAPacketWrittenByteByByte) {
  Rig rig;
  // Output bytes 0xE0 0xD0 travel escaped.
  const Bytes wire = encode_packet(0x01, {0x32, 0x02, 0xE0, 0xD0});
  EXPECT_EQ(wire, (Bytes{0xE0, 0x01, 0x05, 0x32, 0x02, 0xD0, 0xDF, 0xD0, 0xCF, 0xEA}));
  for (uint8_t b : wire) rig.master.write({b});
  const auto replies = decode(rig.master.drain());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].data, (Bytes{0x01, 0x01}));
  EXPECT_EQ(rig.bus.output_word(1), 0xE0D0);
}

TEST(Receiver, LogsEveryCleanFrameUnescaped) {
  // Not enumerated by the Rig, which would clear the log afterwards and lose the reset and address
  // frames expected below.
  Rig rig(2, false);
  rig.master.enumerate(2);
  rig.master.write({0xE0, 0x02, 0x02, 0x10, 0x00});  // bad checksum: not logged
  // A logged frame is the node followed by the data, without sync, length, checksum or escapes.
  rig.master.ask(0x02, {0x32, 0x02, 0xE0, 0xD0});
  const std::vector<Bytes> expected = {
      {0xFF, 0xF0, 0xD9},
      {0xFF, 0xF1, 0x01},
      {0xFF, 0xF1, 0x02},
      {0x02, 0x32, 0x02, 0xE0, 0xD0},
  };
  EXPECT_EQ(rig.bus.frames_from_master(), expected);
  EXPECT_EQ(rig.bus.output_word(2), 0xE0D0);
  rig.bus.clear_log();
  EXPECT_TRUE(rig.bus.frames_from_master().empty());
  EXPECT_EQ(rig.bus.stats().packets_from_master, 0);
}

TEST(Sniffer, PrintsBothDirectionsAsHex) {
  Rig rig;
  rig.bus.set_sniffer(true);
  testing::internal::CaptureStderr();
  rig.master.ask(0x01, {0x11});
  rig.master.write({0xE0, 0x01, 0x02, 0x11, 0x00});
  // Switched off before the second request, so its two lines must be absent from the captured
  // text.
  rig.bus.set_sniffer(false);
  rig.master.ask(0x01, {0x11});
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "> e0 01 02 11 14\n"
            "< e0 00 04 01 01 13 19\n"
            "> e0 01 02 11 00 (bad checksum)\n");
}

// No byte sequence from the master may upset the boards: afterwards they
// still answer a clean packet.
TEST(Receiver, SurvivesRandomBytes) {
  // Three nodes and a card, so that random commands can reach the slot and the reader as well as
  // the plain inputs and outputs.
  Rig rig(3);
  rig.bus.insert_card({});
  std::mt19937 rng(20240611);
  // Bytes that mean something to the protocol come up often.
  const uint8_t interesting[] = {0xE0, 0xD0, 0xFF, 0x01, 0x02, 0x03, 0x00, 0xF0, 0xD9, 0xF1,
                                 0x10, 0x14, 0x20, 0x2F, 0x30, 0x32, 0x33, 0x6D, 0x6F, 0x71};
  for (int round = 0; round < 3000; ++round) {
    Bytes chunk(rng() % 64);
    for (auto& b : chunk) {
      b = rng() % 2 ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng());
    }
    // Some rounds send well-framed packets of random commands, so the
    // boards' command parser gets random input too.
    if (round % 3 == 0) {
      static const uint8_t nodes[] = {0x01, 0x02, 0x03, 0xFF};
      // Half a chunk is at most 31 bytes, which always fits in a packet.
      chunk = encode_packet(nodes[rng() % 4], Bytes(chunk.begin(), chunk.begin() + chunk.size() / 2));
    }
    rig.master.write(chunk);
    if (round % 16 == 0) {
      uint8_t buf[300];
      // Replies are read only every sixteenth round, so this bounds how far they may pile up in
      // between.
      ASSERT_LE(rig.master.port().bytes_waiting(), 4096);
      ASSERT_GE(rig.master.port().read(buf, sizeof buf), 0);
    }
  }
  // Leftover replies must go first, because enumerate() expects silence after its reset. The nodes
  // need new addresses since the random bytes may have reset or renumbered them.
  rig.master.drain();
  rig.master.enumerate(3);
  for (uint8_t node = 1; node <= 3; ++node) {
    EXPECT_EQ(rig.master.ask(node, {0x11}), (Bytes{0x01, 0x01, 0x13})) << int{node};
  }
  const auto stats = rig.bus.stats();
  EXPECT_GT(stats.bad_packets_from_master, 0);
  // Every third of the 3000 rounds sends one framed packet, which makes 1000. The reset, three
  // addresses and three requests at the end take the count past that.
  EXPECT_GT(stats.packets_from_master, 1000);
}

}  // namespace

// The I/O boards as the master sees them: enumeration and the sense line,
// identification, inputs and outputs, command handling, retransmission and
// the faults that can be switched on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/manual_clock.h"
#include "platform/settings.h"
#include "tests/sim/jvs_master.h"

namespace {

using jvssim::JvsBus;
using jvstest::Bytes;
using jvstest::decode;
using jvstest::Master;
using jvstest::Packet;
using jvstest::Rig;

// Adds no terminating NUL, so expected identification replies append a 0x00 of their own.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Looks at the frame only: 0x00 is the master's own address, and a status such as 0x03 in the data
// still counts as clean. Callers check the data themselves.
bool is_clean_reply(const Packet& p) { return p.complete && p.checksum_ok && p.node == 0x00; }

// ---------------------------------------------------------------- enumeration

TEST(Enumeration, AssignsAddressesInChainOrderAndSetsSense) {
  // An empty chain, a single board, the smallest chain with an order to it, and a long one.
  // Addresses run up to 0x20 + 31 = 0x3F, which leaves 0x40 free for the extra request further
  // down.
  for (int nodes : {0, 1, 2, 31}) {
    SCOPED_TRACE(nodes);
    // With false the boards start without addresses, so the test can send every enumeration packet
    // itself.
    Rig rig(nodes, false);
    Master& m = rig.master;
    EXPECT_EQ(m.sense(), nodes == 0) << "set only when no board lacks an address";
    m.send(0xFF, {0xF0, 0xD9});
    EXPECT_TRUE(m.drain().empty()) << "nobody answers a reset";
    for (int k = 1; k <= nodes; ++k) {
      // Checked before each assignment: the line must stay clear until the last board has its
      // address, not change with the first.
      EXPECT_FALSE(m.sense());
      // Addresses need not be the chain positions.
      const auto address = static_cast<uint8_t>(0x20 + k);
      EXPECT_EQ(m.ask(0xFF, {0xF1, address}), (Bytes{0x01, 0x01}));
      EXPECT_EQ(rig.bus.address_of(k), address);
      if (k < nodes) {
        // The next board in the chain is still without an address, so one broadcast has reached
        // one board only.
        EXPECT_EQ(rig.bus.address_of(k + 1), 0);
      }
    }
    EXPECT_TRUE(m.sense());
    EXPECT_TRUE(m.exchange(0xFF, {0xF1, 0x40}).empty()) << "every board has an address";
    if (nodes > 0) {
      // The last board is asked at its assigned address. Its text ends in its chain position, k,
      // and not in the address 0x20 + k, which shows that the two are kept apart.
      const Bytes id = m.ask(static_cast<uint8_t>(0x20 + nodes), {0x10});
      EXPECT_EQ(id,
                cat({{0x01, 0x01}, text("ZEF SIM;I/O BD JVS;SIM-0001;Ver1.00;NODE " + std::to_string(nodes)), {0x00}}));
    }
    m.send(0xFF, {0xF0, 0xD9});
    EXPECT_TRUE(m.drain().empty());
    EXPECT_EQ(m.sense(), nodes == 0);
    for (int k = 1; k <= nodes; ++k) EXPECT_EQ(rig.bus.address_of(k), 0);
    // Counted per reset packet and not per board: the result is 2 for 31 boards and also for an
    // empty chain.
    EXPECT_EQ(rig.bus.stats().resets, 2);
  }
}

TEST(Enumeration, ChainHoldsAtMostThirtyTwoBoards) {
  // One more than JVS can address, so a master meets a chain too long.
  plat::ScaledClock clock(0.01);
  // Out-of-range counts are clamped rather than refused: 40 becomes 32 and -1 becomes 0.
  EXPECT_EQ(JvsBus(40, clock).node_count(), 32);
  EXPECT_EQ(JvsBus(-1, clock).node_count(), 0);
}

TEST(Enumeration, IgnoresMalformedBroadcasts) {
  Rig rig(1, false);
  // None of these may be answered or change an address. The two invalid addresses matter because a
  // board at 0x00 or 0xFF could not be told from the master or from a broadcast.
  const Bytes cases[] = {
      {0xF0, 0x00},  // reset without its argument
      {0xF1},        // address missing
      {0xF1, 0x00},  // the master's own address
      {0xF1, 0xFF},  // the broadcast address
      {0x10},        // not a broadcast command
  };
  for (const Bytes& data : cases) {
    EXPECT_TRUE(rig.master.exchange(0xFF, data).empty());
    EXPECT_EQ(rig.bus.address_of(1), 0);
  }
  EXPECT_EQ(rig.bus.stats().resets, 0);
}

TEST(Enumeration, ResetDropsOutputsButKeepsInputs) {
  Rig rig;
  rig.bus.set_coin(1, 1, 9, 0);
  // One packet with two output commands: the output word becomes 0x1234 and the first analog
  // output 0x0005. Both are non-zero beforehand, so the zeros expected below must come from the
  // reset inside enumerate().
  rig.master.ask(0x01, {0x32, 0x02, 0x12, 0x34, 0x33, 0x01, 0x00, 0x05});
  rig.master.enumerate(1);
  EXPECT_EQ(rig.bus.output_word(1), 0);
  EXPECT_EQ(rig.bus.analog_outputs(1)[0], 0);
  EXPECT_EQ(rig.bus.coin_count(1, 1), 9);
}

// ---------------------------------------------------------------- sense line

TEST(Sense, DroppedWhileRunning) {
  // Rig enumerates its boards unless told otherwise, so the sense line is already set here and
  // both boards answer at their addresses.
  Rig rig(2);
  EXPECT_TRUE(rig.master.sense());
  rig.bus.drop_sense(true);
  EXPECT_FALSE(rig.master.sense());
  EXPECT_EQ(rig.master.ask(0x02, {0x11}), (Bytes{0x01, 0x01, 0x13})) << "the boards still talk";
  rig.bus.drop_sense(false);
  EXPECT_TRUE(rig.master.sense());
}

TEST(Sense, StuckNeverClearsOnReset) {
  Rig rig(2, false);
  rig.bus.set_sense_stuck(true);
  EXPECT_FALSE(rig.master.sense()) << "nothing has set it yet";
  rig.master.enumerate(2);
  EXPECT_TRUE(rig.master.sense());
  rig.master.send(0xFF, {0xF0, 0xD9});
  EXPECT_EQ(rig.bus.address_of(1), 0);
  // The addresses are gone, yet the line holds its earlier level. Sticking keeps a line that was
  // once set; it does not set one, as the first check shows.
  EXPECT_TRUE(rig.master.sense());
  rig.bus.set_sense_stuck(false);
  // Releasing the fault shows the real state at once, with no further packet: no board has an
  // address, so the line is clear.
  EXPECT_FALSE(rig.master.sense());
}

// ---------------------------------------------------------------- identification

TEST(Identification, AnswersRevisionsAndFeatures) {
  Rig rig(2);
  jvssim::NodeIdentity custom;
  custom.identification = "TEST;BOARD";
  custom.command_revision = 0x11;
  custom.jvs_revision = 0x20;
  custom.comm_version = 0x21;
  // Each entry is four bytes, a function code and three parameters. They appear unchanged in the
  // 0x14 reply: {0x02, 1, 0, 0} becomes 02 01 00 00.
  custom.features = {{{0x01, 2, 12, 0}}, {{0x02, 1, 0, 0}}};
  rig.bus.set_identity(2, custom);
  struct Case {
    uint8_t node;
    Bytes request;
    Bytes reply;
  };
  // Commands sharing a packet share one status byte, and each then adds its report and value: 01,
  // then 01 13, 01 30 and 01 10. The feature list is closed by four zero bytes, so two entries
  // give 2 + 2 * 4 + 4 = 14 bytes.
  const Case cases[] = {
      {1, {0x11, 0x12, 0x13}, {0x01, 0x01, 0x13, 0x01, 0x30, 0x01, 0x10}},
      {1, {0x14}, {0x01, 0x01, 0x01, 0x01, 0x18, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x10, 0x00, 0x06,
                   0x10, 0x10, 0x01, 0x12, 0x10, 0x00, 0x00, 0x13, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {2, {0x10}, cat({{0x01, 0x01}, text("TEST;BOARD"), {0x00}})},
      {2, {0x11, 0x12, 0x13}, {0x01, 0x01, 0x11, 0x01, 0x20, 0x01, 0x21}},
      {2, {0x14}, {0x01, 0x01, 0x01, 0x02, 0x0C, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << int{c.node} << " cmd " << int{c.request[0]});
    EXPECT_EQ(rig.master.ask(c.node, c.request), c.reply);
  }
  // Back to the defaults.
  rig.bus.set_identity(2, {});
  EXPECT_EQ(rig.master.ask(0x02, {0x11}), (Bytes{0x01, 0x01, 0x13}));
  // Status and report, the 42 characters of the default text with its one-digit node number, and
  // the NUL.
  EXPECT_EQ(rig.master.ask(0x02, {0x10}).size(), 2 + 42 + 1u);
}

// The reply's length byte is escaped like any other byte.
TEST(Identification, ReplyLengthByteEscaped) {
  struct Case {
    size_t id_chars;
    Bytes length_on_wire;
  };
  // length = status + report + text + NUL + checksum
  const Case cases[] = {{204, {0xD0, 0xCF}}, {220, {0xD0, 0xDF}}, {250, {0xFE}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id_chars);
    Rig rig;
    jvssim::NodeIdentity id;
    id.identification = std::string(c.id_chars, 'A');
    rig.bus.set_identity(1, id);
    // send() and drain() instead of ask(), because the escapes are visible only in the raw bytes.
    rig.master.send(0x01, {0x10});
    const Bytes wire = rig.master.drain();
    ASSERT_GE(wire.size(), 4u);
    // The length follows the sync byte 0xE0 and the node byte, so it starts at offset 2 and takes
    // one or two bytes there.
    EXPECT_TRUE(std::equal(c.length_on_wire.begin(), c.length_on_wire.end(), wire.begin() + 2));
    const auto packets = decode(wire);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_TRUE(is_clean_reply(packets[0]));
    // The decoded data has status, report, text and NUL but not the checksum, hence 3 over the
    // text where the length byte is 4 over it.
    EXPECT_EQ(packets[0].data.size(), c.id_chars + 3);
  }
  Rig rig;
  jvssim::NodeIdentity id;
  id.identification = std::string(300, 'B');
  rig.bus.set_identity(1, id);
  // The same size as the 250-character case above, 250 + 3, so the 50 characters too many are cut
  // and the board still answers.
  EXPECT_EQ(rig.master.ask(0x01, {0x10}).size(), 253u) << "text held to what one reply carries";
}

// ---------------------------------------------------------------- inputs

TEST(Inputs, SwitchesCoinsAnalogScreen) {
  Rig rig(2);
  // The top byte is the system byte, 0x80, and the three below it are the player's switch bytes in
  // the order they are sent: 12, 34, 56.
  rig.bus.set_switch_word(2, 0x80123456);
  rig.bus.set_coin(2, 1, 0x0123, 0);
  // The two condition bits sit above the 14-bit count in the reply: 3 << 14 | 0x3FFF gives FF FF.
  // Without the clamp a larger count would run into the condition.
  rig.bus.set_coin(2, 2, 0xFFFF, 3);  // held at 14 bits
  // Every channel gets its own value, 0x2002 for channel 2 and 0x3003 for channel 3, so swapped
  // channels or swapped bytes show.
  for (int ch = 1; ch <= 8; ++ch) rig.bus.set_analog(2, ch, static_cast<uint16_t>(0x1000 * ch + ch));
  // Replaces the loop's 0x1001 on channel 1 with two bytes that both need escaping.
  rig.bus.set_analog(2, 1, 0xE0D0);
  rig.bus.set_screen_position(2, 0x0140, 0xD0E0);
  struct Case {
    const char* what;
    Bytes request;
    Bytes sections;  // after the status byte
  };
  // A rejected command contributes its report 0x02 and no data, and the commands after it still
  // run: in the "two players" case 0x02 is followed by 01 13 from 0x11.
  const Case cases[] = {
      {"switches", {0x20, 0x01, 0x03}, {0x01, 0x80, 0x12, 0x34, 0x56}},
      {"switches, 2 bytes", {0x20, 0x01, 0x02}, {0x01, 0x80, 0x12, 0x34}},
      {"system byte only", {0x20, 0x00, 0x03}, {0x01, 0x80}},
      {"coins", {0x21, 0x02}, {0x01, 0x01, 0x23, 0xFF, 0xFF}},
      {"one coin slot", {0x21, 0x01}, {0x01, 0x01, 0x23}},
      {"analog",
       {0x22, 0x08},
       {0x01, 0xE0, 0xD0, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04, 0x50, 0x05, 0x60, 0x06, 0x70, 0x07, 0x80, 0x08}},
      {"analog, 2 channels", {0x22, 0x02}, {0x01, 0xE0, 0xD0, 0x20, 0x02}},
      {"screen", {0x25, 0x01}, {0x01, 0x01, 0x40, 0xD0, 0xE0}},
      {"several in one packet",
       {0x20, 0x01, 0x01, 0x21, 0x01, 0x25, 0x01},
       {0x01, 0x80, 0x12, 0x01, 0x01, 0x23, 0x01, 0x01, 0x40, 0xD0, 0xE0}},
      // Beyond what the board has: parameter error for that command only.
      {"two players", {0x20, 0x02, 0x03, 0x11}, {0x02, 0x01, 0x13}},
      {"four switch bytes", {0x20, 0x01, 0x04}, {0x02}},
      {"three coin slots", {0x21, 0x03}, {0x02}},
      {"nine analog channels", {0x22, 0x09}, {0x02}},
      {"screen channel 2", {0x25, 0x02}, {0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rig.master.ask(0x02, c.request), cat({{0x01}, c.sections}));
  }
  // 0xE0 and 0xD0 in the data travel escaped.
  rig.master.send(0x02, {0x22, 0x01});
  const Bytes wire = rig.master.drain();
  // 0xE0 goes out as D0 DF and 0xD0 as D0 CF. They must be adjacent, since they are the high and
  // low byte of one channel.
  const Bytes escaped = {0xD0, 0xDF, 0xD0, 0xCF};
  EXPECT_NE(std::search(wire.begin(), wire.end(), escaped.begin(), escaped.end()), wire.end());
}

// ---------------------------------------------------------------- outputs

TEST(Outputs, CoinDecrease) {
  // slot_count is the number of coins in slot 1 before the request, not a number of slots. Each
  // case has its own Rig, so counts and log start fresh.
  struct Case {
    int slot_count;
    Bytes request;
    uint8_t report;
    int count_after;
  };
  // The amount is sent high byte first: 0x01 0x01 is 257, and 300 - 257 = 43. Slots count from 1,
  // so both 0 and 3 are refused and the 5 coins stay.
  const Case cases[] = {
      {10, {0x30, 0x01, 0x00, 0x03}, 0x01, 7},   {10, {0x30, 0x01, 0x00, 0x14}, 0x01, 0},  // not below zero
      {300, {0x30, 0x01, 0x01, 0x01}, 0x01, 43}, {5, {0x30, 0x03, 0x00, 0x01}, 0x02, 5},   // no slot 3
      {5, {0x30, 0x00, 0x00, 0x01}, 0x02, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << (c.request[2] << 8 | c.request[3]));
    Rig rig;
    rig.bus.set_coin(1, 1, static_cast<uint16_t>(c.slot_count), 2);
    EXPECT_EQ(rig.master.ask(0x01, c.request), (Bytes{0x01, c.report}));
    EXPECT_EQ(rig.bus.coin_count(1, 1), c.count_after);
    const auto log = rig.bus.coin_decreases(1);
    if (c.report == 0x01) {
      // The log holds the amount asked for, not the amount taken: a request for 20 with 10 coins
      // logs 20 although the count stops at zero.
      EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, c.request[2] << 8 | c.request[3]}}));
    } else {
      EXPECT_TRUE(log.empty());
    }
    // The condition bits are untouched.
    EXPECT_EQ(rig.master.ask(0x01, {0x21, 0x01})[2] >> 6, 2);
  }
}

// All cases run on one Rig, so each expected row holds what earlier rows left behind. Their order
// matters, and a new row changes what those after it must expect.
TEST(Outputs, GeneralPurposeAndAnalog) {
  Rig rig;
  struct Case {
    Bytes request;
    uint8_t report;
    uint16_t word;
    std::array<uint16_t, 6> analog;
  };
  // A short 0x32 still sets the whole word: one byte 0xAB turns 0x1234 into 0xAB00, with the low
  // half cleared. A short 0x33 writes only the channels it names, so two channels leave 3, 4, 5
  // and 0xFFFF in place. A refused command changes nothing.
  const Case cases[] = {
      {{0x32, 0x02, 0x12, 0x34}, 0x01, 0x1234, {}},
      {{0x32, 0x01, 0xAB}, 0x01, 0xAB00, {}},
      {{0x32, 0x03, 0x01, 0x02, 0x03}, 0x02, 0xAB00, {}},  // 24 outputs: not on this board
      {{0x32, 0x00}, 0x02, 0xAB00, {}},
      {{0x33, 0x06, 0xE0, 0xD0, 0, 2, 0, 3, 0, 4, 0, 5, 0xFF, 0xFF}, 0x01, 0xAB00, {0xE0D0, 2, 3, 4, 5, 0xFFFF}},
      {{0x33, 0x02, 0x10, 0x01, 0x10, 0x02}, 0x01, 0xAB00, {0x1001, 0x1002, 3, 4, 5, 0xFFFF}},
      {{0x33, 0x07, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0x02, 0xAB00, {0x1001, 0x1002, 3, 4, 5, 0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cmd " << int{c.request[0]} << " n " << int{c.request[1]});
    EXPECT_EQ(rig.master.ask(0x01, c.request), (Bytes{0x01, c.report}));
    EXPECT_EQ(rig.bus.output_word(1), c.word);
    EXPECT_EQ(rig.bus.analog_outputs(1), c.analog);
  }
}

// ---------------------------------------------------------------- command handling

TEST(Commands, UnknownTruncatedAndOversizedPackets) {
  Rig rig(2);
  rig.bus.set_coin(1, 1, 5, 0);
  struct Case {
    const char* what;
    uint8_t node;
    Bytes request;
    Bytes reply;
  };
  // An unknown command refuses the whole packet, leaving a bare status 0x02. Cut-off parameters
  // fail only their own command: earlier reports stay, as in 01, 01 13, 02. Six identifications of
  // 1 + 42 + 1 bytes and a status make 265 bytes, more than a one-byte length can state, so the
  // answer is status 0x04.
  const Case cases[] = {
      {"unknown command rejects the packet", 1, {0x11, 0x99}, {0x02}},
      {"nothing before it is carried out", 1, {0x30, 0x01, 0x00, 0x01, 0x99}, {0x02}},
      {"retransmit inside a packet", 1, {0x11, 0x2F}, {0x02}},
      {"reader only on node 1", 2, {0x6D}, {0x02}},
      {"packet ends inside parameters", 1, {0x11, 0x20, 0x01}, {0x01, 0x01, 0x13, 0x02}},
      {"output byte count past the end", 1, {0x32, 0x02, 0x01}, {0x01, 0x02}},
      {"reply too long for one packet", 1, Bytes(6, 0x10), {0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rig.master.ask(c.node, c.request), c.reply);
  }
  // The coin decrease stood before the unknown command and still did not run, so the packet is
  // checked before any of it is carried out.
  EXPECT_EQ(rig.bus.coin_count(1, 1), 5);
  EXPECT_EQ(rig.bus.output_word(1), 0);
}

TEST(Commands, RetransmitResendsTheLastReply) {
  Rig rig;
  rig.bus.set_switch_word(1, 0x01000000);
  const Bytes first = rig.master.ask(0x01, {0x20, 0x01, 0x03});
  // Changed between the answer and the resend, so a board that built its reply anew would send
  // 0x02 where the stored one has 0x01.
  rig.bus.set_switch_word(1, 0x02000000);
  rig.bus.corrupt_checksum_next(1, 1);
  const auto bad = rig.master.exchange(0x01, {0x2F});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].checksum_ok);
  EXPECT_EQ(bad[0].data, first) << "same data, damaged on the wire";
  // The damage was to the one transmission and not to the stored reply, so a second resend is
  // intact.
  EXPECT_EQ(rig.master.ask(0x01, {0x2F}), first);
  EXPECT_EQ(rig.master.ask(0x01, {0x20, 0x01, 0x03}), (Bytes{0x01, 0x01, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(rig.bus.stats().retransmit_requests, 2);

  // After a new enumeration the last thing the board said is its address
  // acknowledgement.
  rig.master.enumerate(1);
  EXPECT_EQ(rig.master.ask(0x01, {0x2F}), (Bytes{0x01, 0x01}));
}

// ---------------------------------------------------------------- faults

// Faults that last a number of replies hit exactly those replies.
TEST(Faults, CountedFaultsHitTheNextReplies) {
  // arm switches the fault on at node 1 for the given number of replies; check_faulty examines one
  // exchange made while it lasts.
  struct Case {
    const char* what;
    std::function<void(JvsBus&, int)> arm;
    // The packets of one faulty answer to 0x11.
    std::function<void(const std::vector<Packet>&)> check_faulty;
  };
  const Case cases[] = {
      {"wrong checksum", [](JvsBus& b, int n) { b.corrupt_checksum_next(1, n); },
       [](const std::vector<Packet>& p) {
         ASSERT_EQ(p.size(), 1u);
         EXPECT_TRUE(p[0].complete);
         EXPECT_FALSE(p[0].checksum_ok);
         EXPECT_EQ(p[0].data, (Bytes{0x01, 0x01, 0x13}));
       }},
      {"status 3", [](JvsBus& b, int n) { b.status3_next(1, n); },
       [](const std::vector<Packet>& p) {
         ASSERT_EQ(p.size(), 1u);
         EXPECT_TRUE(is_clean_reply(p[0]));
         EXPECT_EQ(p[0].data, (Bytes{0x03}));
       }},
      {"packet addressed elsewhere first", [](JvsBus& b, int n) { b.foreign_reply_next(1, n); },
       [](const std::vector<Packet>& p) {
         ASSERT_EQ(p.size(), 2u);
         EXPECT_TRUE(p[0].checksum_ok);
         EXPECT_EQ(p[0].node, 0x05);
         EXPECT_TRUE(is_clean_reply(p[1]));
         EXPECT_EQ(p[1].data, (Bytes{0x01, 0x01, 0x13}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.arm(rig.bus, 2);
    // Two faulty replies are armed and two consumed. The ordinary answer that follows proves the
    // count ran out, neither early nor late.
    for (int i = 0; i < 2; ++i) c.check_faulty(rig.master.exchange(0x01, {0x11}));
    EXPECT_EQ(rig.master.ask(0x01, {0x11}), (Bytes{0x01, 0x01, 0x13}));
  }
}

TEST(Faults, Status3RejectsWithoutCarryingOut) {
  Rig rig;
  rig.bus.set_coin(1, 1, 5, 0);
  rig.bus.status3_next(1, 1);
  EXPECT_EQ(rig.master.ask(0x01, {0x30, 0x01, 0x00, 0x01}), (Bytes{0x03}));
  // The count is as before, so a master may repeat the request after status 3 without a coin being
  // taken twice.
  EXPECT_EQ(rig.bus.coin_count(1, 1), 5);
  EXPECT_TRUE(rig.bus.coin_decreases(1).empty());
}

TEST(Faults, SilentNodeActsButNeverAnswers) {
  Rig rig(2, false);
  rig.bus.set_silent(2, true);
  // No drain is needed before the next ask(), since a reset draws no answer.
  rig.master.send(0xFF, {0xF0, 0xD9});
  EXPECT_EQ(rig.master.ask(0xFF, {0xF1, 0x01}), (Bytes{0x01, 0x01}));
  EXPECT_TRUE(rig.master.exchange(0xFF, {0xF1, 0x02}).empty());
  // The missing answer does not mean a missing address: the board took address 2, and so the sense
  // line is set as well.
  EXPECT_EQ(rig.bus.address_of(2), 2);
  EXPECT_TRUE(rig.master.sense());
  EXPECT_TRUE(rig.master.exchange(0x02, {0x32, 0x01, 0x80}).empty());
  EXPECT_EQ(rig.bus.output_word(2), 0x8000);
  rig.bus.set_silent(2, false);
  EXPECT_EQ(rig.master.ask(0x02, {0x11}), (Bytes{0x01, 0x01, 0x13}));
}

TEST(Faults, GarbageBeforeTheNextReplyOnly) {
  Rig rig;
  const Bytes garbage = {0x00, 0x55, 0xD0, 0xFF, 0x13};
  rig.bus.garbage_next(1, garbage);
  rig.master.send(0x01, {0x11});
  // Compared as raw bytes: the garbage is passed on exactly as given, its 0xD0 not escaped, and
  // the real reply follows directly behind it.
  EXPECT_EQ(rig.master.drain(), cat({garbage, jvssim::encode_packet(0x00, {0x01, 0x01, 0x13})}));
  EXPECT_EQ(rig.master.ask(0x01, {0x11}), (Bytes{0x01, 0x01, 0x13}));
}

TEST(Faults, BadReportForOneCommandOnce) {
  Rig rig;
  rig.bus.set_coin(1, 1, 4, 0);
  // Two faults are armed at once for different commands. Each waits for its own command, so 0x11
  // in the same packet is answered normally.
  rig.bus.bad_report_next(1, 0x30);
  rig.bus.bad_report_next(1, 0x21);
  const Bytes request = {0x11, 0x21, 0x01, 0x30, 0x01, 0x00, 0x01};
  EXPECT_EQ(rig.master.ask(0x01, request), (Bytes{0x01, 0x01, 0x13, 0x02, 0x02}));
  EXPECT_EQ(rig.bus.coin_count(1, 1), 4) << "a command with a parameter error is not carried out";
  // 0x21 stands before 0x30 in the packet and therefore reads 4, the count before the decrease.
  // Commands run in packet order.
  EXPECT_EQ(rig.master.ask(0x01, request), (Bytes{0x01, 0x01, 0x13, 0x01, 0x00, 0x04, 0x01}));
  EXPECT_EQ(rig.bus.coin_count(1, 1), 3);
}

TEST(Faults, OversizeReplyHeldToOnePacket) {
  struct Case {
    int extra;
    size_t data_bytes;
  };
  // The length byte counts the data and the checksum, so 255 leaves at most 254 data bytes: 3 +
  // 300 is cut to 254, while 3 + 5 fits.
  const Case cases[] = {{5, 3 + 5}, {300, 254}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Rig rig;
    rig.bus.oversize_next(1, c.extra);
    const Bytes data = rig.master.ask(0x01, {0x11});
    ASSERT_EQ(data.size(), c.data_bytes);
    // The extra bytes come after the genuine answer, which stays readable at the front.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 3, Bytes{0x01, 0x01, 0x13}.begin()));
    EXPECT_EQ(rig.master.ask(0x01, {0x11}).size(), 3u) << "once only";
  }
}

// ---------------------------------------------------------------- late replies

// How late the board answers in these tests: long against the master's read
// time-out (20 ms of a clock scaled to 0.2 ms), so a read that waited for the
// late reply instead of its time-out shows.
constexpr auto kLate = std::chrono::milliseconds(400);
using SteadyClock = std::chrono::steady_clock;

// Sleeps until `when` has passed by the steady clock: some runtimes (MinGW's
// under Wine) may wake a sleep_until a little early.
void sleep_past(SteadyClock::time_point when) {
  while (SteadyClock::now() < when) std::this_thread::sleep_until(when);
}

// A reply that must not arrive before `due` is not readable yet, unless the
// test itself was held up past `due`; reading for it takes the read's own
// time-out.
void expect_nothing_yet(jvstest::Master& m, SteadyClock::time_point due) {
  const auto started = SteadyClock::now();
  uint8_t buf[8];
  const int n = m.port().read(buf, sizeof buf);
  // Taken after the read, so that finished < due proves the whole read lay before the due time. If
  // the thread was held up beyond it, data is legitimate and the check is skipped.
  const auto finished = SteadyClock::now();
  EXPECT_LT(finished - started, kLate / 2) << "a read waits its time-out, not for a late reply";
  if (finished < due) {
    EXPECT_EQ(n, 0) << "readable before its time";
    EXPECT_EQ(m.port().bytes_waiting(), 0);
  }
}

TEST(LateReplies, ReadableOnlyAfterTheirTime) {
  Rig rig;
  EXPECT_FALSE(rig.bus.next_arrival().has_value());
  rig.bus.delay_next_replies(1, static_cast<int>(kLate.count()), 1);
  // The moment the board takes the request is not known exactly, only that it lies between before
  // and after. Checks that nothing has come use before + kLate, and the check that the reply is
  // there uses after + kLate.
  const auto before = SteadyClock::now();
  rig.master.send(0x01, {0x11});
  const auto after = SteadyClock::now();
  const auto arrival = rig.bus.next_arrival();
  ASSERT_TRUE(arrival.has_value());
  EXPECT_GE(*arrival, before + kLate);
  expect_nothing_yet(rig.master, before + kLate);
  rig.master.port().purge_input();  // drops what has arrived, not what is late
  expect_nothing_yet(rig.master, before + kLate);

  sleep_past(after + kLate);
  const Bytes reply = jvssim::encode_packet(0x00, {0x01, 0x01, 0x13});
  EXPECT_EQ(rig.master.port().bytes_waiting(), static_cast<int>(reply.size()));
  EXPECT_EQ(rig.master.drain(), reply);
  EXPECT_FALSE(rig.bus.next_arrival().has_value());
  // Only the one reply was late.
  const auto next = SteadyClock::now();
  rig.master.send(0x01, {0x11});
  // Must be asked before drain(): once the bytes are read there is no next arrival, as shown
  // above, and the optional would be empty.
  EXPECT_LE(*rig.bus.next_arrival(), next + kLate / 2);
  EXPECT_EQ(rig.master.drain(), reply);
}

// A master that gives up on the late reply and asks for a resend gets the
// late reply first, then the resend: right behind it, or with two late
// replies, late from its own request.  Bytes on the wire or not, the order
// holds.
TEST(LateReplies, ResendDuringTheDelayComesAfterTheLateReply) {
  // Time for a few short packets to cross the wire at 115200 baud.
  constexpr auto kWireMargin = std::chrono::milliseconds(20);
  struct Case {
    bool wire_time;
    int late_replies;
  };
  const Case cases[] = {{false, 1}, {true, 1}, {false, 2}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wire time " << c.wire_time << ", late replies " << c.late_replies);
    Rig rig;
    rig.bus.set_wire_time(c.wire_time);
    rig.bus.delay_next_replies(1, static_cast<int>(kLate.count()), c.late_replies);
    const auto first_asked = SteadyClock::now();
    rig.master.send(0x01, {0x11});
    const auto first_sent = SteadyClock::now();
    expect_nothing_yet(rig.master, first_asked + kLate);
    // Puts the resend request at least 200 ms after the first. If the resend is delayed too, it
    // comes due from about 600 ms against 400 ms for the first, which leaves a gap to tell them
    // apart.
    std::this_thread::sleep_for(kLate / 2);
    // The resend is damaged on the wire, which tells the two apart.
    rig.bus.corrupt_checksum_next(1, 1);
    const auto resend_asked = SteadyClock::now();
    rig.master.send(0x01, {0x2F});
    const auto resend_sent = SteadyClock::now();
    expect_nothing_yet(rig.master, first_asked + kLate);

    // The late reply has arrived; a resend that is not late itself with it.
    sleep_past(first_sent + kLate + kWireMargin);
    Bytes wire = rig.master.drain();
    // Only while the resend's own delay cannot have passed is the number of packets certain: two
    // if just the first reply was late, one if both are. On a held-up run the check is skipped and
    // the final one below still applies.
    if (SteadyClock::now() < resend_asked + kLate) {
      EXPECT_EQ(jvstest::decode(wire).size(), c.late_replies == 1 ? 2u : 1u);
    }
    sleep_past(resend_sent + kLate + kWireMargin);
    const Bytes rest = rig.master.drain();
    // The two drains are joined before decoding, so the final check holds however the packets were
    // split between them.
    wire.insert(wire.end(), rest.begin(), rest.end());
    const auto packets = jvstest::decode(wire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(is_clean_reply(packets[0]));
    EXPECT_EQ(packets[0].data, (Bytes{0x01, 0x01, 0x13}));
    EXPECT_TRUE(packets[1].complete);
    // The bad checksum marks the second packet as the resend, since the data of the two is equal.
    // Swapped packets would fail here and on the clean check above.
    EXPECT_FALSE(packets[1].checksum_ok);
    EXPECT_EQ(packets[1].data, (Bytes{0x01, 0x01, 0x13}));
    EXPECT_EQ(rig.bus.stats().retransmit_requests, 1);
  }
}

// ---------------------------------------------------------------- the port

TEST(Port, ReadsWhatHasArrivedAndTimesOut) {
  Rig rig;
  plat::SerialPort& port = rig.master.port();
  uint8_t buf[8];
  EXPECT_EQ(port.bytes_waiting(), 0);
  EXPECT_EQ(port.read(buf, sizeof buf), 0) << "nothing came within the time-out";
  // The checksum is the sum of node, length and data: 0x08 + 0x01 + 3 * (0x01 + 0x13) = 0x45.
  rig.master.send(0x01, {0x11, 0x11, 0x11});  // reply: e0 00 08 01 01 13 01 13 01 13 45
  EXPECT_EQ(port.bytes_waiting(), 11);
  EXPECT_EQ(port.read(buf, 4), 4);
  EXPECT_EQ(port.bytes_waiting(), 7);
  EXPECT_EQ(port.read(buf, 0), 0);
  // Eight bytes are asked for and seven are there: the read returns what it has and does not fail
  // for want of the eighth.
  EXPECT_EQ(port.read(buf, sizeof buf), 7);
  EXPECT_EQ(buf[6], 0x45);
  EXPECT_EQ(rig.bus.stats().bytes_to_master, 11);

  EXPECT_EQ(port.read(nullptr, 4), -1);
  EXPECT_EQ(port.write(nullptr, 4), -1);
  EXPECT_FALSE(port.get_cts(nullptr));
  EXPECT_TRUE(port.set_rts(true));
  EXPECT_TRUE(rig.bus.rts());
  EXPECT_TRUE(port.set_rts(false));
  EXPECT_FALSE(rig.bus.rts());
}

// On a clock that steps, a read's time-out is the clock's: a read with
// nothing to read ends when a step reaches its time-out, no sooner, and a
// reply ends it at once, whatever the clock.
TEST(Port, AReadOnAManualClockWaitsOutItsTimeOutInClockTime) {
  constexpr int kReadTimeoutMs = 20;  // what Master sets
  plat::ManualClock clock;
  JvsBus bus(1, clock);
  Master master(bus);
  // Reads on a thread that takes part in the clock's steps, as the link
  // worker does.
  std::atomic<int> got{-2};
  const auto start_read = [&] {
    // The capture is evaluated on the calling thread, so the reader is enrolled before the first
    // advance() even if its thread has not started yet. The lambda is mutable because the
    // enrolment is moved out of it.
    return std::thread([part = clock.enrol(), &master, &got]() mutable {
      plat::ClockThread mine = std::move(part);
      mine.attach();
      uint8_t buf[8];
      got.store(master.port().read(buf, sizeof buf));
    });
  };
  std::thread reader = start_read();
  ASSERT_TRUE(clock.advance(kReadTimeoutMs - 1));
  EXPECT_EQ(got.load(), -2) << "the read ended before its time-out";
  ASSERT_TRUE(clock.advance(1));
  // Read before the join, so advance() must not return until the reader has dealt with the step
  // that ended its time-out.
  EXPECT_EQ(got.load(), 0);
  reader.join();

  got.store(-2);
  reader = start_read();
  ASSERT_TRUE(clock.advance(5));
  EXPECT_EQ(got.load(), -2);
  // Sent while the other thread waits in its read on the same port, and with the clock standing
  // still. Only the arriving reply can end that read.
  master.send(0xFF, {0xF1, 0x01});  // an address: the board answers
  reader.join();
  EXPECT_GT(got.load(), 0);
  // 20 ms from the first read and 5 ms from the second: the second ended without any further step.
  EXPECT_EQ(clock.now_ms(), kReadTimeoutMs + 5);
}

TEST(Port, OutlivesTheBus) {
  plat::ScaledClock clock(0.01);
  auto bus = std::make_unique<JvsBus>(1, clock);
  Master master(*bus);
  master.enumerate(1);
  bus.reset();
  // The board still answers at the address it got before the bus object was destroyed, so the port
  // must keep the boards and their state alive, not just avoid a dangling reference.
  EXPECT_EQ(master.ask(0x01, {0x11}), (Bytes{0x01, 0x01, 0x13}));
}

TEST(Port, RegisteredUnderACabinetName) {
  plat::ScaledClock clock(0.01);
  // Where the name would lead without the registration: nowhere.
  plat::override_setting("serial.JVSSIMTEST", "/nonexistent/jvs-sim-test");
  {
    JvsBus bus(1, clock);
    bus.register_as("JVSSIMTEST");
    auto port = plat::open_serial_port("JVSSIMTEST");
    ASSERT_NE(port, nullptr);
    Master master(std::move(port));
    master.enumerate(1);
    EXPECT_EQ(master.ask(0x01, {0x11}), (Bytes{0x01, 0x01, 0x13}));
  }
  // The registration ends with the bus. The name then falls back to the overridden setting, whose
  // path does not exist, and opening it gives null.
  EXPECT_EQ(plat::open_serial_port("JVSSIMTEST"), nullptr);
  plat::override_setting("serial.JVSSIMTEST", std::nullopt);
}

TEST(Port, WireTimeDeliversTheReplyProgressively) {
  Rig rig;
  rig.bus.set_wire_time(true);
  // Encoded, this is 34 bytes: sync, node, length, 30 of data and the checksum. Reads of at most 8
  // therefore need five or more passes.
  const Bytes expected = jvssim::encode_packet(
      0x00, {0x01, 0x01, 0x01, 0x01, 0x18, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x10, 0x00, 0x06,
             0x10, 0x10, 0x01, 0x12, 0x10, 0x00, 0x00, 0x13, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  for (int round = 0; round < 3; ++round) {
    rig.master.send(0x01, {0x14});
    Bytes got;
    while (got.size() < expected.size()) {
      const int waiting = rig.master.port().bytes_waiting();
      ASSERT_GE(waiting, 0);
      // Never more than is still outstanding, which would mean bytes delivered twice or left over
      // from the round before.
      ASSERT_LE(static_cast<size_t>(waiting), expected.size() - got.size());
      uint8_t buf[8];
      const int n = rig.master.port().read(buf, sizeof buf);
      // Zero would mean the read timed out although the rest of the reply was still under way.
      ASSERT_GT(n, 0) << "bytes on the wire arrive";
      got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, expected);
  }
}

// The master's link thread and the cabinet's input side run at once.
TEST(Port, MasterAndInputsConcurrently) {
  Rig rig(2);
  std::atomic<bool> done{false};
  std::thread inputs([&] {
    uint32_t i = 0;
    while (!done.load()) {
      // Only state that the master's requests read is written here, and its values change all the
      // time. The loop below therefore checks the form of each reply, not its contents.
      rig.bus.set_switch_word(1, i << 24);
      rig.bus.set_coin(2, 1, static_cast<uint16_t>(i & 0x3FFF), 0);
      rig.bus.set_analog(2, 3, static_cast<uint16_t>(i));
      // Inserting every 7th and taking every 11th time makes the two fall in changing order,
      // including taking with no card just inserted.
      if (i % 7 == 0) rig.bus.insert_card({});
      if (i % 11 == 0) rig.bus.take_card();
      (void)rig.bus.stats();
      (void)rig.bus.card_position();
      ++i;
      std::this_thread::yield();
    }
  });
  int clean = 0;
  for (int i = 0; i < 300; ++i) {
    const auto node = static_cast<uint8_t>(1 + i % 2);
    const auto packets = rig.master.exchange(
        node, {0x20, 0x01, 0x03, 0x21, 0x02, 0x22, 0x03, 0x32, 0x02, static_cast<uint8_t>(i % 2 ? 0x01 : 0x02), 0x00});
    // One status byte, then 1 + 1 + 3 for switches, 1 + 4 for two coin slots, 1 + 6 for three
    // analog channels and 1 for the output report: 19. A command refused with 0x02 would drop its
    // data and shorten the reply.
    if (packets.size() == 1 && is_clean_reply(packets[0]) && packets[0].data.size() == 19 &&
        packets[0].data[0] == 0x01) {
      ++clean;
    }
  }
  // Must come before the join, as the input thread loops until it sees this flag.
  done = true;
  inputs.join();
  EXPECT_EQ(clean, 300);
  // Exactly the packets of the loop; the enumeration done while setting up the Rig does not appear
  // in the count.
  EXPECT_EQ(rig.bus.stats().packets_from_master, 300);
}

}  // namespace

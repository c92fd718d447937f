// Node 1's motorised card slot (driven through the general-purpose outputs,
// seen through two sensors in the switch word) and its reader.
#include <functional>

#include "tests/sim/jvs_master.h"

namespace {

using jvssim::CardPosition;
using jvssim::JvsBus;
using jvstest::Bytes;
using jvstest::Rig;

// drive() sends the output word high byte first, so kIn travels as 0x01 0x00 and kOut as 0x02
// 0x00: both windings sit in the first data byte.
constexpr uint16_t kIn = 0x0100;    // output bit 8: draw the card in
constexpr uint16_t kOut = 0x0200;   // output bit 9: push it out
constexpr uint16_t kBoth = 0x0300;  // both windings: the rollers hold

// Player 1's second switch byte for each card position: sensor 1 (fully
// in) is bit 0 of it, sensor 2 (mouth) bit 1.
uint8_t sensor_byte(CardPosition p) {
  // The codes overlap on purpose: half-way the card covers both sensors, 0x01 | 0x02 = 0x03, so
  // only one bit changes between neighbouring positions. None leaves the switch and gives 0x00.
  switch (p) {
    case CardPosition::Mouth: return 0x02;
    case CardPosition::Half: return 0x03;
    case CardPosition::In: return 0x01;
    case CardPosition::None: break;
  }
  return 0x00;
}

// One exchange that drives the motor and reads the switches back.
Bytes drive(jvstest::Master& m, uint16_t word) {
  // Two commands share one packet: 0x32 with two output bytes, then 0x20 asking for one player and
  // three switch bytes. The output command comes first, so the switches in the reply already show
  // where this very exchange left the card.
  return m.ask(0x01, {0x32, 0x02, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0x20, 0x01, 0x03});
}

// Runs each motor script on a fresh bus. A position takes `steps` exchanges in a row in one
// direction: with 2, the first kIn leaves the card at the mouth, the second brings it half-way,
// and the fourth fully in.
TEST(CardSlot, MotorMovesTheCardBetweenTheSensors) {
  using P = CardPosition;
  // One exchange: the whole output word to send, and the position expected once its reply is in.
  struct Step {
    uint16_t word;
    CardPosition after;
  };
  // `steps` is the number of exchanges per position, while `steps_taken` is the script itself.
  // With auto_take a card pushed out to the mouth is gone (None) instead of waiting there.
  struct Case {
    const char* what;
    int steps;
    bool jammed;
    bool auto_take;
    std::vector<Step> steps_taken;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"drawn in, two exchanges a position", 2, false, false,
       {{kIn, P::Mouth}, {kIn, P::Half}, {kIn, P::Half}, {kIn, P::In}, {kIn, P::In}, {kIn, P::In}}},
      {"pushed back out to the mouth, where it waits", 2, false, false,
       {{kIn, P::Mouth}, {kIn, P::Half}, {kIn, P::Half}, {kIn, P::In},
        {kOut, P::In}, {kOut, P::Half}, {kOut, P::Half}, {kOut, P::Mouth}, {kOut, P::Mouth},
        {kOut, P::Mouth}}},
      {"taken at once with auto-take", 1, false, true,
       {{kIn, P::Half}, {kIn, P::In}, {kOut, P::Half}, {kOut, P::None}, {kIn, P::None}}},
      {"a change of direction starts the count again", 2, false, false,
       {{kIn, P::Mouth}, {kIn, P::Half}, {kIn, P::Half}, {kOut, P::Half}, {kOut, P::Mouth}}},
      {"motor off restarts the count", 2, false, false,
       {{kIn, P::Mouth}, {0, P::Mouth}, {kIn, P::Mouth}, {kIn, P::Half}}},
      {"both windings on hold it", 1, false, false, {{kBoth, P::Mouth}, {kBoth, P::Mouth}}},
      {"other outputs do not matter", 1, false, false, {{0x80FF, P::Mouth}, {kIn | 0x4001, P::Half}}},
      {"three exchanges a position", 3, false, false,
       {{kIn, P::Mouth}, {kIn, P::Mouth}, {kIn, P::Half}}},
      {"jammed", 1, true, false, {{kIn, P::Mouth}, {kIn, P::Mouth}, {kOut, P::Mouth}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // A non-zero system byte, 0xA0, shows in every reply that the card sensors are merged into the
    // switch word and do not replace it.
    rig.bus.set_switch_word(1, 0xA0000000);
    rig.bus.set_card_steps(c.steps);
    rig.bus.set_card_jammed(c.jammed);
    rig.bus.set_auto_take(c.auto_take);
    // An inserted card rests at the mouth until the motor draws it in, with auto-take as well.
    rig.bus.insert_card({});
    EXPECT_EQ(rig.bus.card_position(), P::Mouth);
    int n = 0;
    for (const Step& s : c.steps_taken) {
      SCOPED_TRACE(n++);
      const Bytes reply = drive(rig.master, s.word);
      EXPECT_EQ(rig.bus.card_position(), s.after);
      // Status, one report per command, the system byte 0xA0, then player 1's three switch bytes,
      // of which only the second carries the sensors.
      EXPECT_EQ(reply, (Bytes{0x01, 0x01, 0x01, 0xA0, 0x00, sensor_byte(s.after), 0x00}));
      // The word is kept whole, motor bits or not: kIn | 0x4001 moves the card and still reads
      // back as 0x4101.
      EXPECT_EQ(rig.bus.output_word(1), s.word);
    }
  }
}

// A card that is fully in can be neither taken nor replaced from outside; one that is half-way can
// be taken.
TEST(CardSlot, OnlyACardOutOfTheRollersCanBeTakenOrReplaced) {
  Rig rig;
  rig.bus.set_card_steps(1);
  rig.bus.take_card();  // empty slot: nothing happens
  EXPECT_EQ(rig.bus.card_position(), CardPosition::None);
  jvssim::Card first;
  // This serial differs from the default card's 12 34 56 78, so the read further down can tell
  // which card is in the slot.
  first.serial = {{1, 2, 3, 4}};
  rig.bus.insert_card(first);
  // With one exchange per position, two of them bring the card from the mouth through half-way to
  // fully in.
  drive(rig.master, kIn);
  drive(rig.master, kIn);
  EXPECT_EQ(rig.bus.card_position(), CardPosition::In);
  rig.bus.take_card();
  rig.bus.insert_card({});
  EXPECT_EQ(rig.bus.card_position(), CardPosition::In) << "out of reach";
  // The position alone could not show a swapped card, so the serial is read: 0x6F starts the read,
  // the 0x6D poll settles it and 0x70 fetches the bytes.
  rig.master.ask(0x01, {0x6F, 0x00});
  rig.master.ask(0x01, {0x6D});
  EXPECT_EQ(rig.master.ask(0x01, {0x70}), (Bytes{0x01, 0x01, 1, 2, 3, 4})) << "still the first card";
  drive(rig.master, kOut);
  EXPECT_EQ(rig.bus.card_position(), CardPosition::Half);
  rig.bus.take_card();  // a card stuck half-way can be pulled out
  EXPECT_EQ(rig.bus.card_position(), CardPosition::None);
}

// Relies on the default of two exchanges per position. If the count survived the reset, the first
// kIn after it would already move the card half-way.
TEST(CardSlot, ResetStopsTheMotorButLeavesTheCard) {
  Rig rig;
  rig.bus.insert_card({});
  drive(rig.master, kIn);  // half way to the next position
  // Sends the reset and then gives node 1 its address again, which it needs before it can answer
  // the next drive().
  rig.master.enumerate(1);
  EXPECT_EQ(rig.bus.output_word(1), 0);
  drive(rig.master, kIn);
  EXPECT_EQ(rig.bus.card_position(), CardPosition::Mouth) << "the count starts again";
  drive(rig.master, kIn);
  EXPECT_EQ(rig.bus.card_position(), CardPosition::Half);
}

// Reader dialogues: each step is an optional change on the bus, a request
// to node 1 and its expected reply data.
TEST(CardReader, StatusFollowsTheScript) {
  // Where the card sits when the script starts. FullyIn means driven in, with the motor switched
  // off again.
  enum Where { NoCard, AtMouth, FullyIn };
  // `before` runs ahead of the request. It stands last with a default, so steps that change
  // nothing on the bus need only two values.
  struct Step {
    Bytes request;
    Bytes reply;
    std::function<void(JvsBus&)> before = nullptr;
  };
  // The steps of a case share one rig, so pending reads, busy counts and armed errors carry over.
  // A busy count is used up by polls even with no read pending; an access error waits for a read.
  struct Case {
    const char* what;
    Where card;
    std::function<void(JvsBus&)> setup;
    std::vector<Step> steps;
  };
  const Bytes ok = {0x01, 0x01};
  // The third byte is the reader's status: 0 for done or nothing pending, 1 while busy, 255 for a
  // failed read or select. A failure is reported once, then polls give 0 again.
  auto status = [](uint8_t s) { return Bytes{0x01, 0x01, s}; };
  const Bytes serial = {0x01, 0x01, 0x12, 0x34, 0x56, 0x78};
  // With nothing read, 0x70 still reports success and sends four zero bytes; only the poll tells
  // that the read failed.
  const Bytes no_serial = {0x01, 0x01, 0, 0, 0, 0};
  const Bytes select = {0x71, 0x12, 0x34, 0x56, 0x78};
  const Bytes id = {0x01, 0x01, '4', '4', '1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
  // A callable that does nothing, not an empty std::function: setup is called without a check, and
  // an empty one would throw.
  auto nothing = [](JvsBus&) {};

  // clang-format off
  const std::vector<Case> cases = {
      {"serial read", FullyIn, nothing,
       {{{0x6D}, status(0)}, {{0x6F, 0x00}, ok}, {{0x6D}, status(0)}, {{0x70}, serial}}},
      {"serial read, no card", NoCard, nothing,
       {{{0x6F, 0x00}, ok}, {{0x6D}, status(255)}, {{0x6D}, status(0)}, {{0x70}, no_serial}}},
      {"serial read, card only at the mouth", AtMouth, nothing,
       {{{0x6F, 0x00}, ok}, {{0x6D}, status(255)}, {{0x70}, no_serial}}},
      {"in one packet", FullyIn, nothing,
       {{{0x6F, 0x00, 0x6D, 0x70}, {0x01, 0x01, 0x01, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}}}},
      {"busy, then the result", FullyIn, [](JvsBus& b) { b.reader_busy_for(2); },
       {{{0x6F, 0x00}, ok}, {{0x6D}, status(1)}, {{0x6D}, status(1)}, {{0x6D}, status(0)}}},
      {"busy with no read pending", NoCard, [](JvsBus& b) { b.reader_busy_for(1); },
       {{{0x6D}, status(1)}, {{0x6D}, status(0)}}},
      {"busy, then the failure", NoCard, [](JvsBus& b) { b.reader_busy_for(1); },
       {{{0x6F, 0x00}, ok}, {{0x6D}, status(1)}, {{0x6D}, status(255)}}},
      {"one access error", FullyIn, [](JvsBus& b) { b.reader_access_errors(1); },
       {{{0x6D}, status(0)},  // no read pending: the error waits for one
        {{0x6F, 0x00}, ok}, {{0x6D}, status(255)},
        {{0x6F, 0x00}, ok}, {{0x6D}, status(0)}}},
      {"select and read the identifier", FullyIn, nothing,
       {{select, ok}, {{0x6D}, status(0)}, {{0x72}, id}}},
      {"select another card", FullyIn, nothing,
       {{{0x71, 0x12, 0x34, 0x56, 0x79}, ok}, {{0x6D}, status(255)}}},
      {"select with an access error", FullyIn, [](JvsBus& b) { b.reader_access_errors(2); },
       {{select, ok}, {{0x6D}, status(255)}, {select, ok}, {{0x6D}, status(255)},
        {select, ok}, {{0x6D}, status(0)}}},
      {"abort drops the pending read", NoCard, nothing,
       {{{0x6F, 0x00}, ok}, {{0x6E}, ok}, {{0x6D}, status(0)}}},
      {"forced status", FullyIn, [](JvsBus& b) { b.reader_force_status(7); },
       {{{0x6D}, status(7)},
        {{0x6F, 0x00}, ok},
        {{0x6D}, status(7)},
        {{0x6D}, status(0), [](JvsBus& b) { b.reader_force_status(-1); }},
        {{0x6F, 0x00, 0x6D}, {0x01, 0x01, 0x01, 0xFF}, [](JvsBus& b) { b.reader_access_errors(1); }}}},
      {"card pushed back out before the read", FullyIn, [](JvsBus& b) { b.set_card_steps(1); },
       {{{0x71, 0x12, 0x34, 0x56, 0x78, 0x32, 0x02, 0x02, 0x00}, {0x01, 0x01, 0x01}},
        {{0x6D}, status(255)},
        {{0x72}, Bytes{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.card != NoCard) rig.bus.insert_card({});
    if (c.card == FullyIn) {
      // Two positions at the default two exchanges each make four. The zero word then stops the
      // motor, so that nothing moves during the script.
      for (int i = 0; i < 4; ++i) drive(rig.master, kIn);
      drive(rig.master, 0);
      // Stops here if loading failed, since a script for a loaded card would only produce
      // misleading mismatches.
      ASSERT_EQ(rig.bus.card_position(), CardPosition::In);
    }
    // Runs after loading, so its settings apply to the script alone. set_card_steps(1), for
    // instance, lets a single kOut in the script move the card off the fully-in position.
    c.setup(rig.bus);
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(n++);
      if (s.before) s.before(rig.bus);
      EXPECT_EQ(rig.master.ask(0x01, s.request), s.reply);
    }
  }
}

// The identifier always fills sixteen bytes: "ABC" is followed by thirteen zeros, and an
// eighteen-character string is cut after its 'F'.
TEST(CardReader, IdentifierIsSixteenBytes) {
  struct Case {
    std::string id;
    Bytes on_wire;
  };
  const Case cases[] = {
      {"ABC", {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0123456789ABCDEFGH", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Rig rig;
    rig.bus.set_card_steps(1);
    jvssim::Card card;
    card.id = c.id;
    rig.bus.insert_card(card);
    drive(rig.master, kIn);
    drive(rig.master, kIn);
    Bytes expected = {0x01, 0x01};
    expected.insert(expected.end(), c.on_wire.begin(), c.on_wire.end());
    // 0x72 is asked without a select before it: a card that is fully in is enough.
    EXPECT_EQ(rig.master.ask(0x01, {0x72}), expected);
  }
}

TEST(CardReader, CountsEachCommand) {
  Rig rig;
  // One packet with eight commands. The parser has to step over the argument of 0x6F and the four
  // of 0x71 to find the commands behind them.
  rig.master.ask(0x01, {0x6D, 0x6D, 0x6E, 0x6F, 0x00, 0x70, 0x71, 1, 2, 3, 4, 0x72, 0x6D});
  // Indexed by code - 0x6D; the first entry is 3 because the poll stands twice at the start of the
  // packet and once at its end.
  const int expected[] = {3, 1, 1, 1, 1, 1};
  for (uint8_t code = 0x6D; code <= 0x72; ++code) {
    EXPECT_EQ(rig.bus.reader_commands(code), expected[code - 0x6D]) << int{code};
  }
  EXPECT_EQ(rig.bus.reader_commands(0x10), 0);
  // Clearing the log zeroes the command counts too, which is why a Rig, which clears it last,
  // starts from 0.
  rig.bus.clear_log();
  EXPECT_EQ(rig.bus.reader_commands(0x6D), 0);
}

// With no node 1 there is neither slot nor reader: inserting a card and setting a busy count must
// have no effect, and the queries give None and 0.
TEST(CardReader, NoSlotWithoutNodes) {
  // Declared before the bus, so it is destroyed after it.
  plat::ScaledClock clock(0.01);
  JvsBus bus(0, clock);
  bus.insert_card({});
  bus.reader_busy_for(3);
  EXPECT_EQ(bus.card_position(), CardPosition::None);
  EXPECT_EQ(bus.reader_commands(0x6D), 0);
}

}  // namespace

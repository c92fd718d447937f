// jvs-board's control language and command line, and its commands carried
// out on an in-process bus (the program itself is tested in
// jvs_board_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/jvs/board/board_controller.h"
#include "sim/jvs/board/board_options.h"
#include "sim/jvs/board/control_line.h"
#include "tests/sim/jvs_master.h"

namespace {

using jvsboard::ControlCommand;
using jvsboard::ControlLineSplitter;
using jvsboard::parse_control_line;
using jvsboard::Verb;
using jvstest::Bytes;

// ---------------------------------------------------------------- control lines

TEST(ControlLine, GoodLines) {
  struct Case {
    std::string line;
    Verb verb;
    int node;
    std::array<int64_t, 3> values;
    bool on;
    std::string card_id;
  };
  const Case cases[] = {
      {"switch 1 0x80000000", Verb::Switch, 1, {0x80000000, 0, 0}, false, ""},
      {"switch 32 4294967295", Verb::Switch, 32, {0xFFFFFFFF, 0, 0}, false, ""},
      {"switch 0x2 0X1f", Verb::Switch, 2, {0x1F, 0, 0}, false, ""},
      {"switch 1 007", Verb::Switch, 1, {7, 0, 0}, false, ""},  // decimal, not octal
      {"coin 2 1 5", Verb::Coin, 2, {1, 5, 0}, false, ""},      // condition defaults to 0
      {"coin 1 2 0x3FFF 3", Verb::Coin, 1, {2, 0x3FFF, 3}, false, ""},
      {"analog 1 8 65535", Verb::Analog, 1, {8, 65535, 0}, false, ""},
      {"screen 1 0 0xffff", Verb::Screen, 1, {0, 0xFFFF, 0}, false, ""},
      {"card insert", Verb::CardInsert, 0, {}, false, ""},
      {"card insert 4410ABCDEF-_!~#1", Verb::CardInsert, 0, {}, false, "4410ABCDEF-_!~#1"},
      {"card take", Verb::CardTake, 0, {}, false, ""},
      {"card jam on", Verb::CardJam, 0, {}, true, ""},
      {"card autotake off", Verb::CardAutoTake, 0, {}, false, ""},
      {"card steps 3", Verb::CardSteps, 0, {3, 0, 0}, false, ""},
      {"reader busy 0", Verb::ReaderBusy, 0, {0, 0, 0}, false, ""},
      {"reader errors 2", Verb::ReaderErrors, 0, {2, 0, 0}, false, ""},
      {"reader status -1", Verb::ReaderStatus, 0, {-1, 0, 0}, false, ""},
      {"reader status 255", Verb::ReaderStatus, 0, {255, 0, 0}, false, ""},
      {"reader status -0", Verb::ReaderStatus, 0, {0, 0, 0}, false, ""},
      {"reader hang on", Verb::ReaderHang, 0, {}, true, ""},
      {"fault checksum 1 2", Verb::FaultChecksum, 1, {2, 0, 0}, false, ""},
      {"fault status3 1 1", Verb::FaultStatus3, 1, {1, 0, 0}, false, ""},
      {"fault silent 2 on", Verb::FaultSilent, 2, {}, true, ""},
      {"fault foreign 1 0", Verb::FaultForeign, 1, {0, 0, 0}, false, ""},
      {"fault late 1 300 2", Verb::FaultLate, 1, {300, 2, 0}, false, ""},
      {"fault badreport 1 0x30", Verb::FaultBadReport, 1, {0x30, 0, 0}, false, ""},
      {"sense drop on", Verb::SenseDrop, 0, {}, true, ""},
      {"sense stuck off", Verb::SenseStuck, 0, {}, false, ""},
      {"get address 1", Verb::GetAddress, 1, {}, false, ""},
      {"get outputs 2", Verb::GetOutputs, 2, {}, false, ""},
      {"get card", Verb::GetCard, 0, {}, false, ""},
      {"get coin 1 2", Verb::GetCoin, 1, {2, 0, 0}, false, ""},
      {"get decreases 1", Verb::GetDecreases, 1, {}, false, ""},
      {"get stats", Verb::GetStats, 0, {}, false, ""},
      {"get frames", Verb::GetFrames, 0, {}, false, ""},
      {"get reader 0x6D", Verb::GetReader, 0, {0x6D, 0, 0}, false, ""},
      {"get reader 114", Verb::GetReader, 0, {0x72, 0, 0}, false, ""},
      {"get dropped", Verb::GetDropped, 0, {}, false, ""},
      {"clear", Verb::Clear, 0, {}, false, ""},
      {"quit", Verb::Quit, 0, {}, false, ""},
      // Spacing and a CR from a controller that ends lines with CRLF.
      {"  get\t stats  ", Verb::GetStats, 0, {}, false, ""},
      {"get stats\r", Verb::GetStats, 0, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_control_line(c.line);
    ASSERT_TRUE(parsed.command.has_value()) << parsed.error;
    EXPECT_TRUE(parsed.error.empty());
    const ControlCommand& command = *parsed.command;
    EXPECT_EQ(command.verb, c.verb);
    EXPECT_EQ(command.node, c.node);
    EXPECT_EQ(command.values, c.values);
    EXPECT_EQ(command.on, c.on);
    EXPECT_EQ(command.card_id, c.card_id);
  }
}

TEST(ControlLine, BadLinesSayWhy) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty line"},
      {" \t ", "empty line"},
      {"\r", "empty line"},
      {"jump", "unknown command 'jump'"},
      {"card fly", "unknown command 'card fly'"},
      {"GET stats", "unknown command 'GET stats'"},
      {"get", "unknown command 'get'"},
      {"switch", "missing N"},
      {"switch 1", "missing WORD"},
      {"switch 0 1", "N out of range 1..32: '0'"},
      {"switch 33 1", "N out of range 1..32: '33'"},
      {"switch 1 0x100000000", "WORD out of range 0..4294967295: '0x100000000'"},
      {"switch 1 -1", "WORD out of range 0..4294967295: '-1'"},
      {"switch 1 12x", "WORD is not a number: '12x'"},
      {"switch 1 0x", "WORD is not a number: '0x'"},
      {"switch 1 -0x1", "WORD is not a number: '-0x1'"},
      {"switch 1 +1", "WORD is not a number: '+1'"},
      {"switch 1 --1", "WORD is not a number: '--1'"},
      {"switch 1 1.5", "WORD is not a number: '1.5'"},
      {"switch 1 99999999999999999999999", "WORD is not a number: '99999999999999999999999'"},
      {"switch 1 0xFFFFFFFFFFFFFFFFFF", "WORD is not a number: '0xFFFFFFFFFFFFFFFFFF'"},
      {"switch 1 1 2", "unexpected '2'"},
      {"switch x 1", "N is not a number: 'x'"},
      {"coin 1 3 1", "SLOT out of range 1..2: '3'"},
      {"coin 1 1 16384", "COUNT out of range 0..16383: '16384'"},
      {"coin 1 1 1 4", "COND out of range 0..3: '4'"},
      {"analog 1 0 5", "CH out of range 1..8: '0'"},
      {"analog 1 9 5", "CH out of range 1..8: '9'"},
      {"analog 1 1 65536", "VALUE out of range 0..65535: '65536'"},
      {"screen 1 1", "missing Y"},
      {"card insert 123", "card id must be 16 printable characters: '123'"},
      {"card insert 12345678901234567", "card id must be 16 printable characters: '12345678901234567'"},
      {"card insert 1234567890123456 x", "unexpected 'x'"},
      {"card take now", "unexpected 'now'"},
      {"card jam yes", "expected on or off: 'yes'"},
      {"card jam ON", "expected on or off: 'ON'"},
      {"card jam", "missing on|off"},
      {"card steps 0", "N out of range 1..10000: '0'"},
      {"reader status -2", "S out of range -1..255: '-2'"},
      {"reader status 256", "S out of range -1..255: '256'"},
      {"reader busy -1", "N out of range 0..1000000: '-1'"},
      {"fault late 1 60001 1", "MS out of range 0..60000: '60001'"},
      {"fault late 1 100", "missing COUNT"},
      {"fault checksum 1 1000001", "COUNT out of range 0..1000000: '1000001'"},
      {"fault badreport 1 256", "CMD out of range 0..255: '256'"},
      {"fault silent 1 1", "expected on or off: '1'"},
      {"get reader 0x6c", "CMD out of range 109..114: '0x6c'"},
      {"get reader 0x73", "CMD out of range 109..114: '0x73'"},
      {"get frames x", "unexpected 'x'"},
      {"quit now", "unexpected 'now'"},
      {std::string("get stats\0x", 11), "unknown command 'get stats?x'"},
      {std::string("get stats \0", 11), "unexpected '?'"},
      {"switch 1 \x01\xff",
       "WORD is not a number: '?"
       "?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_control_line(c.line);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Whatever the controller typed, the answer quoting it is one short line of
// printable text.
TEST(ControlLine, QuotedWordsStayShortAndPrintable) {
  const std::string lines[] = {
      "switch 1 " + std::string(1000, '9'),
      std::string(1000, 'x'),
      "card insert " + std::string(500, '\n'),
      std::string("get stats ") + std::string(200, '\x7f'),
  };
  for (const std::string& line : lines) {
    const auto parsed = parse_control_line(line);
    ASSERT_FALSE(parsed.command.has_value());
    EXPECT_LT(parsed.error.size(), 120u);
    for (char c : parsed.error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int{c};
  }
}

// ---------------------------------------------------------------- splitting the input

std::vector<ControlLineSplitter::Line> split(const std::vector<std::string>& chunks, bool finish) {
  ControlLineSplitter splitter;
  std::vector<ControlLineSplitter::Line> lines;
  for (const std::string& chunk : chunks) splitter.feed(chunk.data(), chunk.size(), lines);
  if (finish) splitter.finish(lines);
  return lines;
}

TEST(ControlLineSplitter, CutsLinesAndRefusesLongOnes) {
  const std::string longest(jvsboard::kMaxControlLine, 'a');
  const std::string too_long(jvsboard::kMaxControlLine + 1, 'b');
  struct Expected {
    std::string text;
    bool too_long;
  };
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool finish;
    std::vector<Expected> lines;
  };
  // clang-format off
  const Case cases[] = {
      {"two lines in one read", {"get stats\nclear\n"}, false, {{"get stats", false}, {"clear", false}}},
      {"a line across reads", {"get st", "ats", "\nqu"}, false, {{"get stats", false}}},
      {"the rest at the end of input", {"get st", "ats", "\nqu"}, true,
       {{"get stats", false}, {"qu", false}}},
      {"empty lines are lines", {"\n\n"}, false, {{"", false}, {"", false}}},
      {"the longest line taken", {longest + "\n"}, false, {{longest, false}}},
      {"one byte more is refused, the next line is read", {too_long + "\nclear\n"}, false,
       {{"", true}, {"clear", false}}},
      {"a long line across many reads is refused once",
       {too_long, too_long, too_long, "\n", "quit\n"}, false, {{"", true}, {"quit", false}}},
      {"a long line cut off by the end of input", {too_long}, true, {{"", true}}},
      {"nothing pending at the end", {"clear\n"}, true, {{"clear", false}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = split(c.chunks, c.finish);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].text);
      EXPECT_EQ(lines[i].too_long, c.lines[i].too_long);
    }
  }
}

// ---------------------------------------------------------------- the command line

TEST(BoardOptions, GoodAndBadCommandLines) {
  using Args = std::vector<std::string>;
  const auto defaults = jvsboard::parse_board_options({});
  ASSERT_TRUE(defaults.options.has_value());
  EXPECT_EQ(defaults.options->nodes, 1);
  EXPECT_EQ(defaults.options->card_id, jvsboard::kDefaultCardId);
  EXPECT_FALSE(defaults.options->wire_time);
  EXPECT_FALSE(defaults.options->sniff);
  EXPECT_TRUE(defaults.options->sense_file.empty());
  EXPECT_TRUE(defaults.options->link.empty());

  const auto all = jvsboard::parse_board_options({"--nodes", "32", "--card-id=ABCDEFGHIJKLMNOP", "--wire-time",
                                                  "--sniff", "--sense-file", "/tmp/s", "--link=/tmp/l"});
  ASSERT_TRUE(all.options.has_value()) << all.error;
  EXPECT_EQ(all.options->nodes, 32);
  EXPECT_EQ(all.options->card_id, "ABCDEFGHIJKLMNOP");
  EXPECT_TRUE(all.options->wire_time);
  EXPECT_TRUE(all.options->sniff);
  EXPECT_EQ(all.options->sense_file, "/tmp/s");
  EXPECT_EQ(all.options->link, "/tmp/l");
  EXPECT_EQ(jvsboard::parse_board_options({"--nodes=0"}).options->nodes, 0);
  EXPECT_TRUE(jvsboard::parse_board_options({"--help"}).options->help);

  // clang-format off
  const Args bad[] = {
      {"--nodes"},          {"--nodes", "33"},     {"--nodes", "-1"},   {"--nodes", "1x"},
      {"--nodes", ""},      {"--nodes", "0x1"},    {"--nodes", "001"},  {"--card-id", "short"},
      {"--card-id", "ABCDEFGH IJKLMNO"},           {"--card-id=ABCDEFGHIJKLMNOPQ"},
      {"--sense-file", ""}, {"--link="},           {"--wire-time=1"},   {"--verbose"},
      {"nodes"},            {"-n", "2"},           {"--sniff", "extra"},
  };
  // clang-format on
  for (const Args& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto parsed = jvsboard::parse_board_options(args);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_FALSE(parsed.error.empty());
  }
}

// ---------------------------------------------------------------- commands on a bus

// A controller on an enumerated two-board chain, with the test as the JVS
// master.
struct ControllerRig {
  ControllerRig(int nodes = 2) : rig(nodes) {
    jvsboard::BoardController::Hooks hooks;
    hooks.sense_changed = [this] { ++sense_changes; };
    hooks.dropped_bytes = [this] { return dropped; };
    controller = std::make_unique<jvsboard::BoardController>(rig.bus, "BOARDCARD0000001", hooks);
  }
  // The answer to one control line (a refused line answers as the program does).
  std::string run(const std::string& line) {
    const auto parsed = parse_control_line(line);
    if (!parsed.command) return "error " + parsed.error + "\n";
    return controller->answer(*parsed.command);
  }
  jvstest::Rig rig;
  int sense_changes = 0;
  uint64_t dropped = 0;
  std::unique_ptr<jvsboard::BoardController> controller;
};

TEST(BoardController, InputsReachTheMaster) {
  ControllerRig r;
  auto& m = r.rig.master;
  struct Case {
    std::string line;
    uint8_t node;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"switch 2 0x80123456", 2, {0x20, 0x01, 0x03}, {0x01, 0x01, 0x80, 0x12, 0x34, 0x56}},
      {"coin 2 2 300 1", 2, {0x21, 0x02}, {0x01, 0x01, 0x00, 0x00, 0x41, 0x2C}},
      {"coin 1 1 0x3FFF", 1, {0x21, 0x01}, {0x01, 0x01, 0x3F, 0xFF}},
      {"analog 1 8 0xBEEF", 1, {0x22, 0x08}, {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xEF}},
      {"screen 2 320 0x00F0", 2, {0x25, 0x01}, {0x01, 0x01, 0x01, 0x40, 0x00, 0xF0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(r.run(c.line), "ok\n");
    EXPECT_EQ(m.ask(c.node, c.request), c.reply);
  }
  EXPECT_EQ(r.run("get coin 2 2"), "ok 300\n");
  EXPECT_EQ(r.run("get coin 2 1"), "ok 0\n");
}

TEST(BoardController, ReportsWhatTheMasterDid) {
  ControllerRig r;
  auto& m = r.rig.master;
  EXPECT_EQ(r.run("get address 1"), "ok 1\n");
  EXPECT_EQ(r.run("get address 2"), "ok 2\n");
  EXPECT_EQ(r.run("get stats"), "ok resets=0 packets=0 bad=0 retransmits=0 to_master=0 from_master=0\n");
  EXPECT_EQ(r.run("get frames"), "ok 0\n");

  r.run("coin 1 1 10");
  m.ask(0x01, {0x32, 0x02, 0x12, 0x34, 0x33, 0x02, 0x00, 0x05, 0xE0, 0xD0});
  m.ask(0x01, {0x30, 0x01, 0x00, 0x03, 0x30, 0x02, 0x00, 0x01});
  m.ask(0x01, {0x2F});
  m.write({0xE0, 0x01, 0x02, 0x11, 0x00});  // wrong checksum
  m.drain();
  EXPECT_EQ(r.run("get outputs 1"), "ok 4660 5 57552 0 0 0 0\n");
  EXPECT_EQ(r.run("get outputs 2"), "ok 0 0 0 0 0 0 0\n");
  EXPECT_EQ(r.run("get decreases 1"), "ok 1:3 2:1\n");
  EXPECT_EQ(r.run("get decreases 2"), "ok\n");
  EXPECT_EQ(r.run("get coin 1 1"), "ok 7\n");
  const auto stats = r.rig.bus.stats();
  EXPECT_EQ(r.run("get stats"),
            "ok resets=0 packets=3 bad=1 retransmits=1 to_master=" + std::to_string(stats.bytes_to_master) +
                " from_master=" + std::to_string(stats.bytes_from_master) + "\n");
  EXPECT_EQ(r.run("get frames"),
            "ok 3\n"
            "013202123433020005e0d0\n"
            "013001000330020001\n"
            "012f\n");

  // clear forgets the logs, not the state of the boards.
  EXPECT_EQ(r.run("clear"), "ok\n");
  EXPECT_EQ(r.run("get frames"), "ok 0\n");
  EXPECT_EQ(r.run("get decreases 1"), "ok\n");
  EXPECT_EQ(r.run("get stats"), "ok resets=0 packets=0 bad=0 retransmits=0 to_master=0 from_master=0\n");
  EXPECT_EQ(r.run("get outputs 1"), "ok 4660 5 57552 0 0 0 0\n");
  EXPECT_EQ(r.run("get address 1"), "ok 1\n");
}

// The card goes in with the board's own identifier unless the command names
// one, and the reader's counts follow the master's commands.
TEST(BoardController, CardSlotAndReader) {
  constexpr uint16_t kDrawIn = 0x0100;  // output bit 8: the motor draws the card in
  const auto draw_in = [](jvstest::Master& m) { m.ask(0x01, {0x32, 0x02, kDrawIn >> 8, kDrawIn & 0xFF}); };
  struct Case {
    std::string insert;
    std::string id;
  };
  const Case cases[] = {{"card insert", "BOARDCARD0000001"}, {"card insert 4410999988887777", "4410999988887777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    ControllerRig r;
    auto& m = r.rig.master;
    EXPECT_EQ(r.run("get card"), "ok none\n");
    EXPECT_EQ(r.run("card take"), "error no card in the slot\n");
    EXPECT_EQ(r.run("card steps 1"), "ok\n");
    EXPECT_EQ(r.run(c.insert), "ok\n");
    EXPECT_EQ(r.run("get card"), "ok mouth\n");
    EXPECT_EQ(r.run("card insert"), "error a card is in the slot\n");
    draw_in(m);
    EXPECT_EQ(r.run("get card"), "ok half\n");
    draw_in(m);
    EXPECT_EQ(r.run("get card"), "ok in\n");
    EXPECT_EQ(r.run("card take"), "error the card is out of reach\n");
    EXPECT_EQ(m.ask(0x01, {0x6D, 0x6F, 0x00}), (Bytes{0x01, 0x01, 0x00, 0x01}));
    EXPECT_EQ(m.ask(0x01, {0x6D}), (Bytes{0x01, 0x01, 0x00}));
    Bytes expected_id = {0x01, 0x01};
    expected_id.insert(expected_id.end(), c.id.begin(), c.id.end());
    EXPECT_EQ(m.ask(0x01, {0x72}), expected_id);
    EXPECT_EQ(r.run("get reader 0x6d"), "ok 2\n");
    EXPECT_EQ(r.run("get reader 0x6f"), "ok 1\n");
    EXPECT_EQ(r.run("get reader 0x72"), "ok 1\n");
    EXPECT_EQ(r.run("get reader 0x70"), "ok 0\n");
  }
}

// Each reader and card-slot command reaches the slot: the master sees the
// difference it makes.
TEST(BoardController, ReaderAndSlotFaults) {
  struct Case {
    std::vector<std::string> lines;
    Bytes status_asks;  // what the next status asks answer
  };
  const Case cases[] = {
      {{}, {0x00, 0x00}},
      {{"reader busy 1"}, {0x01, 0x00}},
      {{"reader status 7"}, {0x07, 0x07}},
      {{"reader status 7", "reader status -1"}, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    ControllerRig r;
    for (const auto& line : c.lines) EXPECT_EQ(r.run(line), "ok\n") << line;
    for (uint8_t want : c.status_asks) {
      EXPECT_EQ(r.rig.master.ask(0x01, {0x6D}), (Bytes{0x01, 0x01, want}));
    }
  }
  // A started read that fails, and one that never ends.
  ControllerRig r;
  r.run("card steps 1");
  r.run("card insert");
  r.rig.master.ask(0x01, {0x32, 0x01, 0x01});
  r.rig.master.ask(0x01, {0x32, 0x01, 0x01});
  EXPECT_EQ(r.run("reader errors 1"), "ok\n");
  EXPECT_EQ(r.rig.master.ask(0x01, {0x6F, 0x00, 0x6D}), (Bytes{0x01, 0x01, 0x01, 0xFF}));
  EXPECT_EQ(r.run("reader hang on"), "ok\n");
  EXPECT_EQ(r.rig.master.ask(0x01, {0x6F, 0x00, 0x6D}), (Bytes{0x01, 0x01, 0x01, 0x01}));
  EXPECT_EQ(r.run("reader hang off"), "ok\n");
  EXPECT_EQ(r.rig.master.ask(0x01, {0x6D}), (Bytes{0x01, 0x01, 0x00}));
  // Jammed, the motor turns and the card stays; with auto-take a card pushed
  // out is gone.
  EXPECT_EQ(r.run("card jam on"), "ok\n");
  r.rig.master.ask(0x01, {0x32, 0x01, 0x02});
  EXPECT_EQ(r.run("get card"), "ok in\n");
  EXPECT_EQ(r.run("card jam off"), "ok\n");
  EXPECT_EQ(r.run("card autotake on"), "ok\n");
  r.rig.master.ask(0x01, {0x32, 0x01, 0x02});
  r.rig.master.ask(0x01, {0x32, 0x01, 0x02});
  EXPECT_EQ(r.run("get card"), "ok none\n");
}

TEST(BoardController, WireFaultsHitTheNamedNode) {
  ControllerRig r;
  auto& m = r.rig.master;
  EXPECT_EQ(r.run("fault checksum 2 1"), "ok\n");
  auto packets = m.exchange(0x02, {0x11});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(packets[0].checksum_ok);
  EXPECT_EQ(m.ask(0x01, {0x11}), (Bytes{0x01, 0x01, 0x13})) << "node 1 untouched";

  EXPECT_EQ(r.run("fault status3 1 1"), "ok\n");
  EXPECT_EQ(m.ask(0x01, {0x11}), (Bytes{0x03}));

  EXPECT_EQ(r.run("fault foreign 1 1"), "ok\n");
  packets = m.exchange(0x01, {0x11});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].node, 0x05);

  EXPECT_EQ(r.run("fault badreport 1 0x21"), "ok\n");
  EXPECT_EQ(m.ask(0x01, {0x21, 0x01}), (Bytes{0x01, 0x02}));

  EXPECT_EQ(r.run("fault silent 2 on"), "ok\n");
  EXPECT_TRUE(m.exchange(0x02, {0x11}).empty());
  EXPECT_EQ(r.run("fault silent 2 off"), "ok\n");
  EXPECT_EQ(m.ask(0x02, {0x11}), (Bytes{0x01, 0x01, 0x13}));

  // MS first, then COUNT.
  constexpr auto kLate = std::chrono::milliseconds(300);
  EXPECT_EQ(r.run("fault late 1 300 1"), "ok\n");
  const auto before = std::chrono::steady_clock::now();
  m.send(0x01, {0x11});
  const auto arrival = r.rig.bus.next_arrival();
  ASSERT_TRUE(arrival.has_value());
  EXPECT_GE(*arrival, before + kLate);
}

TEST(BoardController, SenseFaultsMoveTheLineAndTellTheFile) {
  ControllerRig r;
  EXPECT_TRUE(r.rig.master.sense());
  EXPECT_EQ(r.run("sense drop on"), "ok\n");
  EXPECT_FALSE(r.rig.master.sense());
  EXPECT_EQ(r.sense_changes, 1);
  EXPECT_EQ(r.run("sense drop off"), "ok\n");
  EXPECT_TRUE(r.rig.master.sense());
  EXPECT_EQ(r.run("sense stuck on"), "ok\n");
  r.rig.master.send(0xFF, {0xF0, 0xD9});
  EXPECT_TRUE(r.rig.master.sense()) << "held over the reset";
  EXPECT_EQ(r.run("sense stuck off"), "ok\n");
  EXPECT_FALSE(r.rig.master.sense());
  EXPECT_EQ(r.sense_changes, 4);
}

TEST(BoardController, RefusesBoardsThatAreNotThere) {
  ControllerRig two(2);
  const std::string off_chain[] = {"switch 3 1",         "coin 3 1 1",        "analog 3 1 1",     "screen 3 1 1",
                                   "fault checksum 3 1", "fault silent 3 on", "fault late 3 1 1", "get address 3",
                                   "get outputs 3",      "get coin 3 1",      "get decreases 3"};
  for (const auto& line : off_chain) {
    EXPECT_EQ(two.run(line), "error no node 3 on a chain of 2\n") << line;
  }
  ControllerRig none(0);
  const std::string slot[] = {"card insert",   "card take",        "card jam on", "card steps 2",
                              "reader busy 1", "reader status -1", "get card",    "get reader 0x6d"};
  for (const auto& line : slot) {
    EXPECT_EQ(none.run(line), "error no card slot: the chain is empty\n") << line;
  }
  EXPECT_EQ(none.run("get address 1"), "error no node 1 on a chain of 0\n");
  EXPECT_EQ(none.run("sense drop on"), "ok\n");
}

TEST(BoardController, DroppedBytesFromThePump) {
  ControllerRig r;
  EXPECT_EQ(r.run("get dropped"), "ok 0\n");
  r.dropped = 12345;
  EXPECT_EQ(r.run("get dropped"), "ok 12345\n");
  EXPECT_EQ(r.run("quit"), "ok\n");
}

}  // namespace

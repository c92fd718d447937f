// Behaviours of the I/O library pinned to the byte and to the polling cycle:
// the bus start (reset settle time, address and identification order), the
// order of every request, the card reader's command sequence, the card
// slot's motor time-outs, the frame callback's cycle time, the RTS line and
// the replies that end an exchange.
//
// Nothing here measures wall-clock time: the library runs on the test's
// manual clock, and the tests count what the bus saw and the polling cycles
// they stepped.  Where an action must land between a cycle's build and its
// exchange they act from the frame callback, which runs on the polling
// thread after the requests are built and before the link is released.
#include <cstdio>

#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;
using vektest::kReadyMs;
using vektest::kStartMs;
using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ frames

std::string hex(const uint8_t* bytes, size_t len) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    out += b;
  }
  return out;
}
std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    const size_t end = std::min(text.find(' ', p), text.size());
    if (end > p) out.push_back(text.substr(p, end - p));
    p = end + 1;
  }
  return out;
}

// Joins pattern pieces with one space, leaving out the empty ones.
std::string join(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// True when the hex text matches the pattern byte for byte; "??" in the
// pattern stands for any byte.
bool matches(const std::string& text, const std::string& pattern) {
  const auto t = words(text);
  const auto p = words(pattern);
  if (t.size() != p.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (p[i] != "??" && p[i] != t[i]) return false;
  }
  return true;
}

// The request every node gets every cycle, around the place of the coin
// decreases: switch inputs (one player, three bytes), general-purpose
// outputs (two bytes, any value) ... coin inputs (two slots), analog inputs
// (eight channels), analog outputs (six values, any), screen position
// (channel 1).  Card reader commands, when there are any, come last.
const std::string kRequestHead = "20 01 03 32 02 ?? ??";
const std::string kRequestTail = "21 02 22 08 33 06 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? 25 01";
constexpr size_t kRequestBytes = 27;  // head and tail without coin decreases

// The exchange requests the master sent a node, oldest first, without the
// node byte (identification requests left out).
std::vector<Bytes> requests_to(const jvssim::JvsBus& bus, int node) {
  std::vector<Bytes> out;
  for (const auto& f : bus.frames_from_master()) {
    if (f.size() > 1 && f[0] == node && f[1] == jvs::code(jvs::Command::kSwitchInputs))
      out.emplace_back(f.begin() + 1, f.end());
  }
  return out;
}

// ---------------------------------------------------------- frame callback

// The frame callback of every test here: it runs what the test installed.
// The hook is shared, not copied, per call, so a hook's own state lasts.
using FrameHook = std::function<void(int cycle_ms)>;
std::mutex g_hook_mutex;
std::shared_ptr<FrameHook> g_hook;

void set_frame_hook(FrameHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = hook ? std::make_shared<FrameHook>(std::move(hook)) : nullptr;
}

void on_frame(int cycle_ms) {
  std::shared_ptr<FrameHook> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) (*hook)(cycle_ms);
}

// Runs f once, on the polling thread, at the frame callback of the next
// polling cycle, and steps that cycle; true when f has run.
bool at_next_frame(const std::function<void()>& f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  set_frame_hook([f, done](int) {
    if (done->load()) return;
    f();
    done->store(true);
  });
  const bool stepped = vektest::manual_clock().advance(vek::kPollMs);
  set_frame_hook(nullptr);
  return stepped && done->load();
}

std::atomic<int> g_last_error{0};
void on_error(int state) { g_last_error.store(state); }

// ------------------------------------------------------------------ fixture

class SteppedCabinet : public Cabinet {
 protected:
  void TearDown() override {
    Cabinet::TearDown();
    set_frame_hook(nullptr);
  }
};

// ------------------------------------------------------- start of the bus

struct StartCase {
  const char* name;
  int nodes;
  int resets;       // broadcast resets before the sense line clears
  int final_state;  // VEK_STATE_IDLE: running (idle, released or exchanging)
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class BusStart : public SteppedCabinet, public ::testing::WithParamInterface<StartCase> {};

// Every reset is followed by one second of settling before the sense line is
// read; addresses go out in chain order; then every node is asked each
// identification question, one question over all nodes before the next.
TEST_P(BusStart, ResetsSettleASecondAndNodesAreIdentifiedQuestionByQuestion) {
  const StartCase& c = GetParam();
  constexpr int kSettleMs = vek::JvsLink::kResetSettleMs;
  auto& bus = make_bus(c.nodes);
  const auto frames = [&] {
    std::vector<std::string> seen;
    for (const auto& f : bus.frames_from_master()) seen.push_back(hex(f));
    return seen;
  };
  ASSERT_TRUE(Vek_Init());
  advance(0);
  std::vector<std::string> expected = {"FF F0 D9"};
  EXPECT_EQ(frames(), expected);
  // Each reset but the last: a second of quiet, then the next reset.
  for (int reset = 2; reset <= c.resets; ++reset) {
    SCOPED_TRACE(reset);
    advance(kSettleMs - 1);
    EXPECT_EQ(frames(), expected);
    advance(1);
    expected.push_back("FF F0 D9");
    EXPECT_EQ(frames(), expected);
  }
  // The last one: a second of quiet, then the sense line decides.
  advance(kSettleMs - 1);
  EXPECT_EQ(frames(), expected);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_OPENING);
  advance(1);
  EXPECT_EQ(bus.stats().resets, c.resets);
  if (c.final_state != VEK_STATE_IDLE) {
    EXPECT_EQ(vek::library().link.state(), c.final_state);
    EXPECT_EQ(frames(), expected);
    return;
  }
  for (int k = 1; k <= c.nodes; ++k) expected.push_back(hex({0xFF, 0xF1, static_cast<uint8_t>(k)}));
  // Read ID, command format revision, JVS revision, communication version,
  // feature check.
  for (uint8_t question = 0x10; question <= 0x14; ++question) {
    for (int node = 1; node <= c.nodes; ++node) {
      expected.push_back(hex({static_cast<uint8_t>(node), question}));
    }
  }
  EXPECT_EQ(frames(), expected);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_IDLE);
  // The first polling cycle after it finds the link idle: ready, and the
  // first exchange, node 1 first.
  advance(kReadyMs - c.resets * kSettleMs);
  EXPECT_TRUE(Vek_IsEnable());
  const auto seen = frames();
  ASSERT_EQ(seen.size(), expected.size() + static_cast<size_t>(c.nodes));
  const auto first_exchange = seen.begin() + static_cast<long>(expected.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), first_exchange), expected);
  for (int node = 1; node <= c.nodes; ++node) {
    const std::string request = *(first_exchange + node - 1);
    EXPECT_EQ(request.substr(0, 5), hex({static_cast<uint8_t>(node), 0x20}));
  }
}

// An empty chain: the simulated sense line reads set while every board has
// an address, which holds for no board at all, so it never clears.
INSTANTIATE_TEST_SUITE_P(Chains, BusStart,
                         ::testing::Values(StartCase{"ThreeBoards", 3, 1, VEK_STATE_IDLE},
                                           StartCase{"SenseNeverClears", 0, 10, VEK_STATE_COMM_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- order of requests

TEST_F(SteppedCabinet, CoinDecreasesGoBetweenTheOutputsAndTheCoinInputsSlotOneFirst) {
  Vek_SetCallback(on_frame);
  auto& bus = start(2);
  for (int slot = 1; slot <= 2; ++slot) bus.set_coin(1, slot, 1000, 0);
  settle();
  ASSERT_EQ(Vek_GetCoin(0), 1000);

  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> posted;  // Vek_SetCoin(slot, amount), in this order
    std::string decreases;                    // what node 1's request carries for them
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"slot 1", {{0, 3}}, "30 01 00 03"},
      {"slot 2", {{1, 2}}, "30 02 00 02"},
      {"both", {{0, 1}, {1, 4}}, "30 01 00 01 30 02 00 04"},
      {"both, slot 2 posted first", {{1, 5}, {0, 6}}, "30 01 00 06 30 02 00 05"},
      {"amount above one byte", {{1, 0x1E0}}, "30 02 01 E0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Posted together after one build, so the next build takes them all:
    // the log then starts with the request built before they were posted,
    // and the one after it carries them.
    ASSERT_TRUE(at_next_frame([&] {
      for (const auto& [slot, amount] : c.posted) Vek_SetCoin(slot, amount);
      bus.clear_log();
    }));
    cycles(1);
    const auto node1 = requests_to(bus, 1);
    const auto node2 = requests_to(bus, 2);
    ASSERT_EQ(node1.size(), 2u);
    ASSERT_EQ(node2.size(), 2u);
    const std::string plain = join({kRequestHead, kRequestTail});
    const std::string expected = join({kRequestHead, c.decreases, kRequestTail});
    EXPECT_TRUE(matches(hex(node1[0]), plain)) << hex(node1[0]);
    EXPECT_TRUE(matches(hex(node1[1]), expected)) << hex(node1[1]) << "\nexpected " << expected;
    for (const Bytes& r : node2) EXPECT_TRUE(matches(hex(r), plain)) << hex(r);

    // Sent once: the board's acknowledgement, in the same exchange, ends it
    // at the next build.
    cycles(1);
    EXPECT_TRUE(Vek_CheckCoinDec(0) && Vek_CheckCoinDec(1));
    cycles(2);
    std::vector<std::pair<int, int>> board_saw;
    for (const auto& [slot, amount] : c.posted) board_saw.emplace_back(slot + 1, amount);
    std::sort(board_saw.begin(), board_saw.end());
    EXPECT_EQ(bus.coin_decreases(1), board_saw);
    EXPECT_TRUE(bus.coin_decreases(2).empty());
  }
  settle();
  EXPECT_EQ(Vek_GetCoin(0), 1000 - 3 - 1 - 6);
  EXPECT_EQ(Vek_GetCoin(1), 1000 - 2 - 4 - 5 - 0x1E0);
}

// --------------------------------------------------------- the card reader

// More polling cycles than any stretch of the card's road takes.
constexpr int kRoadCycles = 2000;

// Status asks that find the reader busy are answered with an abort and a new
// ask, ten times; the eleventh busy answer gives up the read (an abort, then
// the failure).  Each read step counts its busy answers from zero.
std::vector<std::string> ask_until_ready(int busy_answers) {
  std::vector<std::string> out{"6D"};
  for (int i = 0; i < std::min(busy_answers, 10); ++i) out.push_back("6E 6D");
  if (busy_answers > 10) out.push_back("6E");
  return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SteppedCabinet, TheReaderGetsItsCommandsInOrderAndEachReadStepCountsItsOwnBusyAnswers) {
  Vek_SetCallback(on_frame);
  auto& bus = start(1);
  Vek_EnableCardIn();
  jvssim::Card card;
  card.serial = {0x0A, 0x1B, 0x2C, 0x3D};

  const std::vector<std::string> serial = {"6F 00 6D", "70"};               // read, ask, fetch
  const std::vector<std::string> identifier = {"71 0A 1B 2C 3D 6D", "72"};  // select, ask, fetch
  struct Case {
    const char* name;
    int busy_serial;      // busy answers from the first ask of the serial number step
    int busy_identifier;  // ... of the identifier step
    int access_errors;    // reads answered 255 (card access error)
    int final_state;
    std::vector<std::string> commands;  // the card reader part of each request that has one
  };
  // In this order: each read follows the one before on the same library.
  const Case cases[] = {
      {"ready reader", 0, 0, 0, VEK_CARD_READY, ask_until_ready(0) + serial + ask_until_ready(0) + identifier},
      {"busy in both steps", 6, 6, 0, VEK_CARD_READY, ask_until_ready(6) + serial + ask_until_ready(6) + identifier},
      {"busy again at the next card", 6, 0, 0, VEK_CARD_READY,
       ask_until_ready(6) + serial + ask_until_ready(0) + identifier},
      {"busy too long for the serial number", 11, 0, 0, VEK_CARD_FAILED, ask_until_ready(11)},
      {"busy too long for the identifier", 0, 11, 0, VEK_CARD_FAILED,
       ask_until_ready(0) + serial + ask_until_ready(11)},
      {"one access error", 0, 0, 1, VEK_CARD_READY,
       ask_until_ready(0) + std::vector<std::string>{"6F 00 6D", "6E"} + ask_until_ready(0) + serial +
           ask_until_ready(0) + identifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.clear_log();
    bus.reader_busy_for(c.busy_serial);
    bus.reader_access_errors(c.access_errors);
    // The identifier step's asks start a few cycles after the serial number
    // was fetched.
    set_frame_hook([&bus, busy = c.busy_identifier, armed = true](int) mutable {
      if (armed && bus.reader_commands(jvs::Command::kCardGetSerial) > 0) {
        bus.reader_busy_for(busy);
        armed = false;
      }
    });
    bus.insert_card(card);
    ASSERT_GE(cycles_until([&] { return Vek_GetCardState() == c.final_state; }, kRoadCycles), 0);
    Vek_StartCardOut();
    ASSERT_GE(cycles_until([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }, kRoadCycles), 0);
    bus.take_card();
    ASSERT_GE(cycles_until([] { return Vek_GetCardState() == VEK_CARD_NONE; }, kRoadCycles), 0);
    set_frame_hook(nullptr);
    bus.reader_busy_for(0);
    bus.reader_access_errors(0);

    std::vector<std::string> seen;
    for (const Bytes& r : requests_to(bus, 1)) {
      const std::string text = hex(r);
      if (r.size() < kRequestBytes || !matches(hex(r.data(), kRequestBytes), join({kRequestHead, kRequestTail}))) {
        seen.push_back("(not a plain request: " + text + ")");
      } else if (r.size() > kRequestBytes) {
        seen.push_back(hex(r.data() + kRequestBytes, r.size() - kRequestBytes));
      }
    }
    EXPECT_EQ(seen, c.commands);
  }
}

// ------------------------------------------------------- card slot timing

// The card timer grows 16 ms each polling cycle; a motor limit of 4000 ms is
// passed when the timer is above it, in the 251st cycle after the timer
// started (counting that one as cycle 0).
constexpr int kMotorLimitCycles = vek::kCardMotorLimitMs / vek::kPollMs + 1;
constexpr int kAnyCycle = -1;
// Cycles a last state must hold to count as where the card came to rest.
constexpr int kRestCycles = 20;

// What the card slot showed at the end of one polling cycle.
struct SlotView {
  int state;
  char motor;  // 'I' drawing in, 'O' pushing out, '-' stopped
  bool operator==(const SlotView& o) const { return state == o.state && motor == o.motor; }
};
std::string to_string(const SlotView& v) { return std::to_string(v.state) + v.motor; }

char motor_of(const vek::NodeRecord& node1) {
  switch (node1.output_word & (vek::kOutCardMotorIn | vek::kOutCardMotorOut)) {
    case 0: return '-';
    case vek::kOutCardMotorIn: return 'I';
    case vek::kOutCardMotorOut: return 'O';
    default: return '?';  // both windings: held still
  }
}

// A stretch of cycles with the same view, starting at cycle `from` counted
// from the first cycle of the case's first state.
struct Stretch {
  SlotView view;
  int from;  // or kAnyCycle
};

struct SlotCase {
  const char* name;
  int first_state;
  std::function<void(jvssim::JvsBus&)> before;  // before the card is pushed in
  // At each frame callback, with the card state, until the case ends.
  std::function<void(jvssim::JvsBus&, int card_state)> at_frame;
  std::vector<Stretch> stretches;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotTiming : public SteppedCabinet, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTiming, TheSlotMovesAndRestsOnTheCycle) {
  const SlotCase& c = GetParam();
  Vek_SetCallback(on_frame);
  auto& bus = start(1);
  std::vector<SlotView> views;
  Vek_EnableCardIn();
  if (c.before) c.before(bus);
  set_frame_hook([&bus, f = c.at_frame](int) {
    if (f) f(bus, Vek_GetCardState());
  });
  bus.insert_card(jvssim::Card{});

  // The views from the first cycle of the first state on, as stretches.
  const auto stretches = [&] {
    std::vector<std::pair<SlotView, int>> out;  // view, cycles
    auto it = std::find_if(views.begin(), views.end(), [&](const SlotView& v) { return v.state == c.first_state; });
    for (; it != views.end(); ++it) {
      if (out.empty() || !(out.back().first == *it)) out.push_back({*it, 0});
      ++out.back().second;
    }
    return out;
  };
  // Cycle by cycle until the card has rested in one more stretch than the
  // case expects, or in its last one for kRestCycles.
  const auto rested = [&] {
    const auto s = stretches();
    return s.size() > c.stretches.size() || (s.size() == c.stretches.size() && s.back().second >= kRestCycles);
  };
  for (int cycle = 0; cycle < kRoadCycles && !rested(); ++cycle) {
    cycles(1);
    views.push_back({Vek_GetCardState(), motor_of(vek::library().manager.record(1))});
  }
  ASSERT_TRUE(rested());

  const auto seen = stretches();
  std::string seen_text, expected_text;
  int at = 0;
  for (const auto& [view, cycles] : seen) {
    seen_text += to_string(view) + "@" + std::to_string(at) + " ";
    at += cycles;
  }
  for (const auto& s : c.stretches) {
    expected_text += to_string(s.view) + "@" + (s.from == kAnyCycle ? std::string("*") : std::to_string(s.from)) + " ";
  }
  ASSERT_EQ(seen.size(), c.stretches.size()) << "seen " << seen_text << "\nexpected " << expected_text;
  at = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, c.stretches[i].view)
        << "stretch " << i << "\nseen " << seen_text << "\nexpected " << expected_text;
    if (c.stretches[i].from != kAnyCycle) {
      EXPECT_EQ(at, c.stretches[i].from) << "stretch " << i << "\nseen " << seen_text << "\nexpected " << expected_text;
    }
    at += seen[i].second;
  }
}

const SlotCase kSlotCases[] = {
    {"HeldAtTheMouth",
     VEK_CARD_DRAWING_IN,
     [](jvssim::JvsBus& bus) { bus.set_card_jammed(true); },
     nullptr,
     // Drawn in for the limit, pushed out for the limit, then at rest.
     {{{VEK_CARD_DRAWING_IN, 'I'}, 0},
      {{VEK_CARD_PUSHING_OUT, 'O'}, kMotorLimitCycles},
      {{VEK_CARD_PUSHING_OUT, '-'}, 2 * kMotorLimitCycles}}},
    {"StuckHalfWay",
     VEK_CARD_DRAWING_IN,
     nullptr,
     [](jvssim::JvsBus& bus, int) {
       if (bus.card_position() == jvssim::CardPosition::Half) bus.set_card_jammed(true);
     },
     {{{VEK_CARD_DRAWING_IN, 'I'}, 0}, {{VEK_CARD_FAILED, '-'}, kMotorLimitCycles}}},
    {"EjectNeverClears",
     VEK_CARD_PUSHING_OUT,
     nullptr,
     [done = false](jvssim::JvsBus& bus, int state) mutable {
       if (state != VEK_CARD_READY || done) return;
       done = true;
       bus.set_card_jammed(true);
       Vek_StartCardOut();  // in the cycle, before its card step: the timer starts at 0
     },
     {{{VEK_CARD_PUSHING_OUT, 'O'}, 0}, {{VEK_CARD_PUSHING_OUT, '-'}, kMotorLimitCycles}}},
    // A failed read (the reader stays busy); the game turns the motor on in
    // the failed state: it runs until the timer, which started when the card
    // was pushed in, passes the limit.
    {"MotorOnAfterAFailedRead",
     VEK_CARD_DRAWING_IN,
     [](jvssim::JvsBus& bus) { bus.reader_busy_for(11); },
     [done = false](jvssim::JvsBus& bus, int state) mutable {
       if (state != VEK_CARD_FAILED || done) return;
       done = true;
       bus.set_card_jammed(true);
       Vek_OutCard();
     },
     {{{VEK_CARD_DRAWING_IN, 'I'}, 0},
      {{VEK_CARD_DRAWN_IN, '-'}, kAnyCycle},
      {{VEK_CARD_READING, '-'}, kAnyCycle},
      {{VEK_CARD_FAILED, 'O'}, kAnyCycle},
      {{VEK_CARD_FAILED, '-'}, kMotorLimitCycles}}},
    // Pulled back while being drawn in: straight back to rest, motor off.
    {"PulledBackWhileDrawingIn",
     VEK_CARD_DRAWING_IN,
     [](jvssim::JvsBus& bus) { bus.set_card_steps(50); },
     [frames = 0](jvssim::JvsBus& bus, int state) mutable {
       if (state == VEK_CARD_DRAWING_IN && ++frames == 3) bus.take_card();
     },
     {{{VEK_CARD_DRAWING_IN, 'I'}, 0}, {{VEK_CARD_NONE, '-'}, kAnyCycle}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlotTiming, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- frame callback

// Each frame callback gets 16 ms for every polling cycle since the one
// before, counting the cycles that found the link still busy.
TEST_F(SteppedCabinet, TheFrameCallbackGetsTheCyclesSinceThePreviousOne) {
  struct Frame {
    int ms;
    uint64_t cycle;  // polling cycles completed before the callback's own
    bool slow;       // while the board answered late
  };
  // Shared with the hook, which runs on the polling thread.
  struct Frames {
    std::mutex mutex;
    std::vector<Frame> list;
    std::atomic<bool> slow{false};
  };
  auto frames = std::make_shared<Frames>();
  set_frame_hook([frames](int ms) {
    std::lock_guard<std::mutex> lock(frames->mutex);
    frames->list.push_back({ms, vek::library().manager.cycles(), frames->slow.load()});
  });
  Vek_SetCallback(on_frame);
  auto& bus = start(1);
  cycles(30);
  // A board that answers only after a few empty reads of 20 ms, each
  // followed by a retransmit request: that exchange lasts several polling
  // cycles.
  frames->slow.store(true);
  bus.set_silent(1, true);
  cycles(6);
  bus.set_silent(1, false);
  cycles(30);

  std::lock_guard<std::mutex> lock(frames->mutex);
  const std::vector<Frame>& list = frames->list;
  // The first callback counts the cycles since the polling thread started,
  // its own included.
  int64_t previous = -1;
  int longer_frames = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto cycles = static_cast<int64_t>(list[i].cycle) - previous;
    EXPECT_EQ(list[i].ms, vek::kPollMs * cycles) << "frame " << i;
    previous = static_cast<int64_t>(list[i].cycle);
    if (i > 0 && !list[i].slow) {
      EXPECT_EQ(cycles, 1) << "frame " << i;
    }
    if (cycles > 1) ++longer_frames;
  }
  EXPECT_EQ(list.front().ms, kReadyMs + vek::kPollMs);
  EXPECT_EQ(longer_frames, 2);  // the first one, and the one after the slow exchange
}

// ---------------------------------------------------------------------- RTS

TEST_F(SteppedCabinet, RtsIsDroppedWhileTheMasterWaitsAndRaisedAfterEachWait) {
  auto& bus = start(1);
  settle();

  // Waiting for the release: once per exchange.  The replies are there
  // before the master reads (no wire time), so no read has to wait.
  constexpr int kExchanges = 20;
  const jvssim::BusStats before = bus.stats();
  cycles(kExchanges);
  const jvssim::BusStats after = bus.stats();
  EXPECT_EQ(after.packets_from_master - before.packets_from_master, kExchanges);
  EXPECT_EQ(after.rts_drops - before.rts_drops, kExchanges);
  EXPECT_EQ(after.rts_raises - before.rts_raises, kExchanges);

  // A board that stops answering: every read waits for a byte that never
  // comes, RTS down, and each is followed by a retransmit request, until
  // the master gives up after the 181st.
  constexpr int kEmptyReads = vek::JvsLink::kMaxRetries + 1;
  constexpr int kReadTimeoutMs = 20;
  bus.set_silent(1, true);
  cycles(1);
  advance(kEmptyReads * kReadTimeoutMs);
  ASSERT_EQ(vek::library().link.state(), VEK_STATE_COMM_ERROR);
  const jvssim::BusStats silent = bus.stats();
  EXPECT_EQ(silent.retransmit_requests - after.retransmit_requests, vek::JvsLink::kMaxRetries);
  EXPECT_EQ(silent.rts_drops - after.rts_drops, kEmptyReads);
  // Raised for the exchange, and after each read.
  EXPECT_EQ(silent.rts_raises - after.rts_raises, 1 + kEmptyReads);
}

// ------------------------------------------------ replies that end the link

struct ReplyCase {
  const char* name;
  int nodes;
  int node;
  Bytes extra;  // added to the node's request
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ExchangeReply : public SteppedCabinet, public ::testing::WithParamInterface<ReplyCase> {};

// During an exchange only status 1 (normal) goes on; a node that answers 2
// (unknown command) or 4 (acknowledge overflow) ends the link in a
// communication error.
TEST_P(ExchangeReply, AnythingButNormalStatusIsACommunicationError) {
  const ReplyCase& c = GetParam();
  Vek_SetCallback(on_frame);
  auto& bus = start(c.nodes);
  Vek_SetErrorCallback(on_error);
  settle();
  // The queues are the polling thread's until the release: a request the
  // library never builds is added to the one just built.
  int packets = 0;
  ASSERT_TRUE(at_next_frame([&] {
    ASSERT_TRUE(vek::library().link.queue_add(c.node, c.extra.data(), c.extra.size()));
    packets = bus.stats().packets_from_master;
  }));
  // That cycle's exchange ends the link; the next cycle reports it.
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_COMM_ERROR);
  cycles(1);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(g_last_error.load(), VEK_STATE_COMM_ERROR);
  // The request did go out, and it was the last.
  const auto last = requests_to(bus, c.node);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(Bytes(last.back().end() - static_cast<long>(c.extra.size()), last.back().end()), c.extra);
  // Nodes are served in address order: the ones before it, then it.
  EXPECT_EQ(bus.stats().packets_from_master, packets + c.node);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExchangeReply,
                         ::testing::Values(
                             // Only node 1 has the card reader: the others answer status 2.
                             ReplyCase{"ReaderCommandToABoardWithoutReader", 2, 2, {0x6D}},
                             ReplyCase{"CommandNoBoardKnows", 1, 1, {0x7F}},
                             // Six identifications do not fit in one reply packet: status 4.
                             ReplyCase{"ReplyTooLongForOnePacket", 1, 1, Bytes(6, 0x10)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

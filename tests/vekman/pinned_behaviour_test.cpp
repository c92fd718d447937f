// Behaviours of the I/O library pinned to the byte and to the polling cycle:
// the bus start (reset settle time, address and identification order), the
// order of every request, the card reader's command sequence, the card
// slot's motor time-outs, the frame callback's cycle time, the RTS line and
// the replies that end an exchange.
//
// Nothing here measures wall-clock time.  The tests count what the bus saw,
// polling cycles and the waits the library asked of its clock; where a
// count must be exact they act from the frame callback, which runs on the
// polling thread after the requests are built and before the link is
// released, so whatever they do there lands before the next exchange.
#include <cstdio>
#include <map>

#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;
using vektest::eventually;
using vektest::fast_clock;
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
    if (f.size() > 1 && f[0] == node && f[1] == 0x20) out.emplace_back(f.begin() + 1, f.end());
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

// Runs f once, on the polling thread, at the next frame callback; returns
// when it has run.
bool at_next_frame(const std::function<void()>& f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  set_frame_hook([f, done](int) {
    if (done->load()) return;
    f();
    done->store(true);
  });
  const bool ran = eventually([&] { return done->load(); });
  set_frame_hook(nullptr);
  return ran;
}

std::atomic<int> g_last_error{0};
void on_error(int state) { g_last_error.store(state); }

// ------------------------------------------------------------------- clock

// The library's clock for the tests that count its waits or its polling
// cycles: time runs at 1/20, like fast_clock(), and the clock
//  - remembers how long every wait it was asked for was meant to last;
//  - at the end of each polling cycle (the polling thread's 16 ms wait)
//    calls a probe, with no lock held, and then holds the polling thread
//    until the link is idle again, so every polling cycle carries exactly
//    one exchange, as on an unloaded cabinet.
class PacedClock : public plat::Clock {
 public:
  void sleep_ms(int ms) override {
    note(ms);
    scaled_.sleep_ms(ms);
  }

  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
               const std::function<bool()>& stop) override {
    note(ms);
    if (ms == vek::kPollMs) {
      std::function<void()> probe;
      {
        std::lock_guard<std::mutex> g(mutex_);
        probe = probe_;
      }
      if (probe) {
        // Whoever ends the polling thread signals under this lock; the
        // scaled wait below tests stop() first, so no signal is lost.
        lock.unlock();
        probe();
        eventually([] {
          const int s = vek::library().link.state();
          return s != vek::kLinkReleased && s != vek::kLinkExchanging;
        });
        lock.lock();
      }
    }
    return scaled_.wait_ms(lock, cv, ms, stop);
  }

  void set_cycle_probe(std::function<void()> probe) {
    std::lock_guard<std::mutex> g(mutex_);
    probe_ = std::move(probe);
  }
  // Waits asked for, by length in milliseconds.
  std::map<int, int> waits() const {
    std::lock_guard<std::mutex> g(mutex_);
    return waits_;
  }

 private:
  void note(int ms) {
    std::lock_guard<std::mutex> g(mutex_);
    ++waits_[ms];
  }

  plat::ScaledClock scaled_{0.05};
  mutable std::mutex mutex_;
  std::map<int, int> waits_;
  std::function<void()> probe_;
};

// The cabinet fixture, with the library on clock() where a test asks for it.
class ClockedCabinet : public Cabinet {
 protected:
  void TearDown() override {
    Cabinet::TearDown();
    set_frame_hook(nullptr);
    clock().set_cycle_probe(nullptr);
  }

  // The library's clock: the same for every test of the process, never
  // destroyed, so no thread of the library can outlive it.
  static PacedClock& clock() {
    static PacedClock& c = *new PacedClock;
    return c;
  }

  // A bus on fast_clock() and the library on clock().
  jvssim::JvsBus& make_paced_bus(int nodes) {
    bus_ = std::make_unique<jvssim::JvsBus>(nodes, fast_clock());
    bus_->register_as("COM2");
    vek::set_clock(clock());
    return *bus_;
  }

  // Waits until the bus has logged n more exchange requests to node.
  void requests(int node, size_t n) {
    const size_t target = requests_to(*bus_, node).size() + n;
    ASSERT_TRUE(eventually([&] { return requests_to(*bus_, node).size() >= target; }));
  }
};

// ------------------------------------------------------- start of the bus

struct StartCase {
  const char* name;
  int nodes;
  int resets;       // broadcast resets before the sense line clears
  int final_state;  // 1: running (idle, released or exchanging)
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class BusStart : public ClockedCabinet, public ::testing::WithParamInterface<StartCase> {};

// Every reset is followed by one second of settling before the sense line is
// read; addresses go out in chain order; then every node is asked each
// identification question, one question over all nodes before the next.
TEST_P(BusStart, ResetsSettleASecondAndNodesAreIdentifiedQuestionByQuestion) {
  const StartCase& c = GetParam();
  auto& bus = make_paced_bus(c.nodes);
  ASSERT_TRUE(Vek_Init());
  if (c.final_state == 1) {
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); })) << "state " << Vek_GetState();
  } else {
    ASSERT_TRUE(eventually([&] { return Vek_GetState() == c.final_state; }));
  }
  EXPECT_EQ(bus.stats().resets, c.resets);

  // The polling thread waits its 16 ms; every other wait is a reset's.
  constexpr int kSettleMs = 1000;
  auto waits = clock().waits();
  waits.erase(vek::kPollMs);
  EXPECT_EQ(waits, (std::map<int, int>{{kSettleMs, c.resets}}));

  std::vector<std::string> expected;
  for (int i = 0; i < c.resets; ++i) expected.push_back("FF F0 D9");
  if (c.final_state == 1) {
    for (int k = 1; k <= c.nodes; ++k) {
      expected.push_back(hex({0xFF, 0xF1, static_cast<uint8_t>(k)}));
    }
    // Read ID, command format revision, JVS revision, communication
    // version, feature check.
    for (uint8_t question = 0x10; question <= 0x14; ++question) {
      for (int node = 1; node <= c.nodes; ++node) {
        expected.push_back(hex({static_cast<uint8_t>(node), question}));
      }
    }
    // Ready comes with the first idle state, the first exchange just after.
    ASSERT_TRUE(eventually([&] { return bus.frames_from_master().size() > expected.size(); }));
  }
  std::vector<std::string> seen;
  for (const auto& f : bus.frames_from_master()) seen.push_back(hex(f));
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(
      std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(expected.size())),
      expected);
  if (c.final_state == 1) {
    // The exchanges follow at once, node 1 first.
    ASSERT_GT(seen.size(), expected.size());
    EXPECT_EQ(seen[expected.size()].substr(0, 5), "01 20");
  } else {
    EXPECT_EQ(seen.size(), expected.size());
  }
}

// An empty chain: the simulated sense line reads set while every board has
// an address, which holds for no board at all, so it never clears.
INSTANTIATE_TEST_SUITE_P(Chains, BusStart,
                         ::testing::Values(StartCase{"ThreeBoards", 3, 1, 1},
                                           StartCase{"SenseNeverClears", 0, 10, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- order of requests

TEST_F(ClockedCabinet, CoinDecreasesGoBetweenTheOutputsAndTheCoinInputsSlotOneFirst) {
  auto& bus = make_bus(2);
  for (int slot = 1; slot <= 2; ++slot) bus.set_coin(1, slot, 1000, 0);
  Vek_SetCallback(on_frame);
  ASSERT_TRUE(Vek_Init());
  ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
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
    requests(2, 2);
    const auto node1 = requests_to(bus, 1);
    const auto node2 = requests_to(bus, 2);
    ASSERT_GE(node1.size(), 2u);
    const std::string plain = join({kRequestHead, kRequestTail});
    const std::string expected = join({kRequestHead, c.decreases, kRequestTail});
    EXPECT_TRUE(matches(hex(node1[0]), plain)) << hex(node1[0]);
    EXPECT_TRUE(matches(hex(node1[1]), expected)) << hex(node1[1]) << "\nexpected " << expected;
    for (const Bytes& r : node2) EXPECT_TRUE(matches(hex(r), plain)) << hex(r);

    // Sent once: the board's acknowledgement ends it.
    ASSERT_TRUE(eventually([] { return Vek_CheckCoinDec(0) && Vek_CheckCoinDec(1); }));
    requests(1, 2);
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

TEST_F(ClockedCabinet, TheReaderGetsItsCommandsInOrderAndEachReadStepCountsItsOwnBusyAnswers) {
  auto& bus = make_bus(1);
  Vek_SetCallback(on_frame);
  ASSERT_TRUE(Vek_Init());
  ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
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
      {"ready reader", 0, 0, 0, 5, ask_until_ready(0) + serial + ask_until_ready(0) + identifier},
      {"busy in both steps", 6, 6, 0, 5,
       ask_until_ready(6) + serial + ask_until_ready(6) + identifier},
      {"busy again at the next card", 6, 0, 0, 5,
       ask_until_ready(6) + serial + ask_until_ready(0) + identifier},
      {"busy too long for the serial number", 11, 0, 0, 6, ask_until_ready(11)},
      {"busy too long for the identifier", 0, 11, 0, 6,
       ask_until_ready(0) + serial + ask_until_ready(11)},
      {"one access error", 0, 0, 1, 5,
       ask_until_ready(0) + std::vector<std::string>{"6F 00 6D", "6E"} + ask_until_ready(0) +
           serial + ask_until_ready(0) + identifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.clear_log();
    bus.reader_busy_for(c.busy_serial);
    bus.reader_access_errors(c.access_errors);
    // The identifier step's asks start a few cycles after the serial number
    // was fetched.
    set_frame_hook([&bus, busy = c.busy_identifier, armed = true](int) mutable {
      if (armed && bus.reader_commands(0x70) > 0) {
        bus.reader_busy_for(busy);
        armed = false;
      }
    });
    bus.insert_card(card);
    ASSERT_TRUE(eventually([&] { return Vek_GetCardState() == c.final_state; }));
    Vek_StartCardOut();
    ASSERT_TRUE(eventually([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }));
    bus.take_card();
    ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
    set_frame_hook(nullptr);
    bus.reader_busy_for(0);
    bus.reader_access_errors(0);

    std::vector<std::string> seen;
    for (const Bytes& r : requests_to(bus, 1)) {
      const std::string text = hex(r);
      if (r.size() < kRequestBytes ||
          !matches(hex(r.data(), kRequestBytes), join({kRequestHead, kRequestTail}))) {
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
// started.
constexpr int kMotorLimitMs = 4000;
constexpr int kMotorLimitCycles = kMotorLimitMs / vek::kPollMs + 1;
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

class SlotTiming : public ClockedCabinet, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTiming, TheSlotMovesAndRestsOnTheCycle) {
  const SlotCase& c = GetParam();
  auto& bus = make_paced_bus(1);
  // Shared with the probe, which may still run until the library stops.
  struct Views {
    std::mutex mutex;
    std::vector<SlotView> list;
  };
  auto views = std::make_shared<Views>();
  clock().set_cycle_probe([views] {
    const SlotView view{Vek_GetCardState(), motor_of(vek::library().manager.record(1))};
    std::lock_guard<std::mutex> lock(views->mutex);
    views->list.push_back(view);
  });
  Vek_SetCallback(on_frame);
  ASSERT_TRUE(Vek_Init());
  ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
  Vek_EnableCardIn();
  if (c.before) c.before(bus);
  set_frame_hook([&bus, f = c.at_frame](int) {
    if (f) f(bus, Vek_GetCardState());
  });
  bus.insert_card(jvssim::Card{});

  // The views from the first cycle of the first state on, as stretches.
  const auto stretches = [&] {
    std::vector<std::pair<SlotView, int>> out;  // view, cycles
    std::lock_guard<std::mutex> lock(views->mutex);
    const auto& list = views->list;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const SlotView& v) { return v.state == c.first_state; });
    for (; it != list.end(); ++it) {
      if (out.empty() || !(out.back().first == *it)) out.push_back({*it, 0});
      ++out.back().second;
    }
    return out;
  };
  // Until the card has rested in one more stretch than the case expects, or
  // in its last one for kRestCycles.
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = stretches();
        return s.size() > c.stretches.size() ||
               (s.size() == c.stretches.size() && s.back().second >= kRestCycles);
      },
      60));

  const auto seen = stretches();
  std::string seen_text, expected_text;
  int at = 0;
  for (const auto& [view, cycles] : seen) {
    seen_text += to_string(view) + "@" + std::to_string(at) + " ";
    at += cycles;
  }
  for (const auto& s : c.stretches) {
    expected_text += to_string(s.view) + "@" +
                     (s.from == kAnyCycle ? std::string("*") : std::to_string(s.from)) + " ";
  }
  ASSERT_EQ(seen.size(), c.stretches.size())
      << "seen " << seen_text << "\nexpected " << expected_text;
  at = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, c.stretches[i].view)
        << "stretch " << i << "\nseen " << seen_text << "\nexpected " << expected_text;
    if (c.stretches[i].from != kAnyCycle) {
      EXPECT_EQ(at, c.stretches[i].from)
          << "stretch " << i << "\nseen " << seen_text << "\nexpected " << expected_text;
    }
    at += seen[i].second;
  }
}

const SlotCase kSlotCases[] = {
    {"HeldAtTheMouth",
     1,
     [](jvssim::JvsBus& bus) { bus.set_card_jammed(true); },
     nullptr,
     // Drawn in for the limit, pushed out for the limit, then at rest.
     {{{1, 'I'}, 0}, {{2, 'O'}, kMotorLimitCycles}, {{2, '-'}, 2 * kMotorLimitCycles}}},
    {"StuckHalfWay",
     1,
     nullptr,
     [](jvssim::JvsBus& bus, int) {
       if (bus.card_position() == jvssim::CardPosition::Half) bus.set_card_jammed(true);
     },
     {{{1, 'I'}, 0}, {{6, '-'}, kMotorLimitCycles}}},
    {"EjectNeverClears",
     2,
     nullptr,
     [done = false](jvssim::JvsBus& bus, int state) mutable {
       if (state != VEK_CARD_READY || done) return;
       done = true;
       bus.set_card_jammed(true);
       Vek_StartCardOut();  // in the cycle, before its card step: the timer starts at 0
     },
     {{{2, 'O'}, 0}, {{2, '-'}, kMotorLimitCycles}}},
    // A failed read (the reader stays busy); the game turns the motor on in
    // the failed state: it runs until the timer, which started when the card
    // was pushed in, passes the limit.
    {"MotorOnAfterAFailedRead",
     1,
     [](jvssim::JvsBus& bus) { bus.reader_busy_for(11); },
     [done = false](jvssim::JvsBus& bus, int state) mutable {
       if (state != VEK_CARD_FAILED || done) return;
       done = true;
       bus.set_card_jammed(true);
       Vek_OutCard();
     },
     {{{1, 'I'}, 0},
      {{3, '-'}, kAnyCycle},
      {{4, '-'}, kAnyCycle},
      {{6, 'O'}, kAnyCycle},
      {{6, '-'}, kMotorLimitCycles}}},
    // Pulled back while being drawn in: straight back to rest, motor off.
    {"PulledBackWhileDrawingIn",
     1,
     [](jvssim::JvsBus& bus) { bus.set_card_steps(50); },
     [frames = 0](jvssim::JvsBus& bus, int state) mutable {
       if (state == VEK_CARD_DRAWING_IN && ++frames == 3) bus.take_card();
     },
     {{{1, 'I'}, 0}, {{0, '-'}, kAnyCycle}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlotTiming, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- frame callback

// Each frame callback gets 16 ms for every polling cycle since the one
// before, counting the cycles that found the link still busy.
TEST_F(ClockedCabinet, TheFrameCallbackGetsTheCyclesSinceThePreviousOne) {
  struct Frame {
    int ms;
    uint64_t cycle;  // polling cycles completed before the callback's own
    bool wire_time;
  };
  // Shared with the hook, which may still run until the library stops.
  struct Frames {
    std::mutex mutex;
    std::vector<Frame> list;
    std::atomic<bool> wire_time{false};
  };
  auto frames = std::make_shared<Frames>();
  set_frame_hook([frames](int ms) {
    std::lock_guard<std::mutex> lock(frames->mutex);
    frames->list.push_back({ms, vek::library().manager.cycles(), frames->wire_time.load()});
  });
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(frames->mutex);
    return frames->list.size();
  };
  Vek_SetCallback(on_frame);
  auto& bus = start(1);
  ASSERT_TRUE(eventually([&] { return count() >= 30; }));
  // At wire speed an exchange lasts several polling cycles.
  frames->wire_time.store(true);
  bus.set_wire_time(true);
  const size_t slow_from = count();
  ASSERT_TRUE(eventually([&] { return count() >= slow_from + 30; }));

  Vek_Exit();
  const std::vector<Frame>& list = frames->list;
  // The first callback counts the cycles since the polling thread started,
  // its own included.
  int64_t previous = -1;
  bool longer_frames = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto cycles = static_cast<int64_t>(list[i].cycle) - previous;
    EXPECT_EQ(list[i].ms, vek::kPollMs * cycles) << "frame " << i;
    previous = static_cast<int64_t>(list[i].cycle);
    longer_frames |= list[i].wire_time && cycles > 1;
  }
  EXPECT_TRUE(longer_frames);
}

// ---------------------------------------------------------------------- RTS

TEST_F(ClockedCabinet, RtsIsDroppedWhileTheMasterWaitsAndRaisedAfterEachWait) {
  auto& bus = start(1);
  settle();

  // Waiting for the release: once per exchange.  The replies are there
  // before the master reads (no wire time), so no read has to wait.
  const jvssim::BusStats before = bus.stats();
  requests(1, 20);
  const jvssim::BusStats after = bus.stats();
  const int exchanges = after.packets_from_master - before.packets_from_master;
  EXPECT_GE(after.rts_drops - before.rts_drops, exchanges - 1);
  EXPECT_GE(after.rts_raises - before.rts_raises, exchanges - 1);

  // A board that stops answering: every read waits for a byte that never
  // comes, and each is followed by a retransmit request, until the master
  // gives up.
  bus.set_silent(1, true);
  ASSERT_TRUE(eventually([] { return Vek_GetState() == vek::kLinkCommError; }));
  const jvssim::BusStats silent = bus.stats();
  const int retransmits = silent.retransmit_requests - after.retransmit_requests;
  EXPECT_GE(retransmits, vek::JvsLink::kMaxRetries);
  EXPECT_GE(silent.rts_drops - after.rts_drops, retransmits);
  EXPECT_GE(silent.rts_raises - after.rts_raises, retransmits);
}

// ------------------------------------------------ replies that end the link

struct ReplyCase {
  const char* name;
  int nodes;
  int node;
  Bytes extra;  // added to the node's request
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ExchangeReply : public ClockedCabinet, public ::testing::WithParamInterface<ReplyCase> {};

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
  ASSERT_TRUE(eventually([&] {
    return Vek_GetState() == vek::kLinkCommError || bus.stats().packets_from_master > packets + 10;
  }));
  EXPECT_EQ(Vek_GetState(), vek::kLinkCommError);
  ASSERT_TRUE(eventually([] { return g_last_error.load() == vek::kLinkCommError; }));
  // The request did go out, and it was the last.
  const auto last = requests_to(bus, c.node);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(Bytes(last.back().end() - static_cast<long>(c.extra.size()), last.back().end()),
            c.extra);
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

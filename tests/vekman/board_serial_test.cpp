// The shipping I/O library on the shipping POSIX serial backend, against a
// board in another process (jvs-board) over a real pseudo-terminal: the
// exports as the game calls them, real time, real reads that wait.  Each
// test is a process of its own (ctest), so each has a fresh library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "sim/jvs/board/board_process.h"
#include "vekman.h"
#include "vekman/library.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Patience for what must happen; long, for loaded sanitizer runs.  No test
// passes because one of these ran out.
constexpr int kPatienceMs = 30'000;
// The receive gives up after 181 empty reads of 20 ms each.
constexpr int kEmptyReadsBeforeGivingUp = 181;
constexpr int kReadTimeoutMs = 20;

bool eventually(const std::function<bool()>& pred, int ms = kPatienceMs) {
  const auto end = SteadyClock::now() + milliseconds(ms);
  while (SteadyClock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return pred();
}

// "ok resets=1 packets=2 ..." -> {"resets": 1, ...}
std::map<std::string, long> parse_stats(const std::string& answer) {
  std::map<std::string, long> values;
  std::istringstream in(answer);
  std::string word;
  in >> word;  // "ok"
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) values[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
  }
  return values;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::atomic<int> g_frames{0};
std::atomic<int> g_last_error{0};
void on_frame(int) { g_frames.fetch_add(1); }
void on_error(int state) { g_last_error.store(state); }

// A board process and the library pointed at its pty and sense file.
class BoardOverPty : public ::testing::Test {
 protected:
  void TearDown() override {
    Vek_Exit();
    for (const char* key : {"serial.COM2", "serial.sense", "serial.sense_file"}) {
      plat::override_setting(key, std::nullopt);
    }
  }

  // Starts the board with these arguments and points COM2 at it.
  void start_board(const std::vector<std::string>& args) {
    board_ = std::make_unique<jvsboard::BoardProcess>(JVS_BOARD_PATH, args);
    std::string error;
    ASSERT_TRUE(board_->start(&error)) << error;
    plat::override_setting("serial.COM2", board_->pty_path());
    plat::override_setting("serial.sense", "file");
    plat::override_setting("serial.sense_file", board_->sense_path());
  }

  // Board, Vek_Init and the first idle cycle.
  void start(int nodes = 1) {
    start_board({"--nodes", std::to_string(nodes)});
    Vek_SetCallback(on_frame);
    Vek_SetErrorCallback(on_error);
    ASSERT_TRUE(Vek_Init());
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); })) << "state " << Vek_GetState();
  }

  std::string command(const std::string& line) { return board_->command(line); }
  long stat(const std::string& name) { return parse_stats(command("get stats"))[name]; }

  // Waits until n more frame callbacks have come: n more exchanges.
  void frames(int n) {
    const int target = g_frames.load() + n;
    ASSERT_TRUE(eventually([&] { return g_frames.load() >= target; })) << "state " << Vek_GetState();
  }

  std::unique_ptr<jvsboard::BoardProcess> board_;
};

// ---------------------------------------------------------------- enumeration

struct ChainCase {
  int nodes;
  int state;  // once enumeration has ended
};

class Chains : public BoardOverPty, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Chains, EnumerateOverThePty) {
  const ChainCase c = GetParam();
  start_board({"--nodes", std::to_string(c.nodes)});
  ASSERT_TRUE(Vek_Init());
  ASSERT_TRUE(eventually([] { return Vek_GetState() != VEK_STATE_OPENING; })) << "enumeration never ended";
  if (c.state == VEK_STATE_IDLE) {
    ASSERT_TRUE(eventually([] { return Vek_IsEnable(); }));
    EXPECT_EQ(vek::library().link.node_count(), c.nodes);
    for (int n = 1; n <= c.nodes; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(command("get address " + std::to_string(n)), "ok " + std::to_string(n));
      EXPECT_NE(vek::library().link.node_info(n).identification[0], '\0');
    }
  } else {
    EXPECT_TRUE(eventually([&] { return Vek_GetState() == c.state; })) << Vek_GetState();
    EXPECT_FALSE(Vek_IsEnable());
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, Chains,
                         // JVS has 31 addresses: a 32nd board is one too many.
                         ::testing::Values(ChainCase{1, VEK_STATE_IDLE}, ChainCase{2, VEK_STATE_IDLE},
                                           ChainCase{31, VEK_STATE_IDLE}, ChainCase{32, VEK_STATE_TOO_MANY_NODES}),
                         [](const auto& info) { return std::to_string(info.param.nodes); });

// ---------------------------------------------------------------- a cycle

// What one exchange cycle asks of the main board, in order, with the
// game's outputs in it.
TEST_F(BoardOverPty, OneCycleSendsTheFullRequestSet) {
  start(1);
  Vek_SetStartLED(true);
  Vek_SoundMuteOff();
  Vek_SetLED(0, 1, 2, 3);
  frames(3);
  ASSERT_EQ(command("clear"), "ok");
  frames(2);
  const std::vector<uint8_t> expected = {
      0x01,                    // node 1
      0x20, 0x01, 0x03,        // switches: one player, three bytes
      0x32, 0x02, 0x04, 0x40,  // general outputs: sound on, start lamp
      0x21, 0x02,              // two coin slots
      0x22, 0x08,              // eight analog channels
      0x33, 0x06, 0x04, 0x00, 0x08, 0x00, 0x0C, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x01,  // screen position, channel 1
  };
  const std::optional<std::vector<std::string>> logged = board_->frames();
  ASSERT_TRUE(logged.has_value());
  ASSERT_FALSE(logged->empty());
  for (const std::string& f : *logged) EXPECT_EQ(f, hex(expected));
  EXPECT_EQ(command("get outputs 1"), "ok " + std::to_string(0x0440) + " 1024 2048 3072 0 0 0");
}

// Inputs set on the board reach the game through the exports.
TEST_F(BoardOverPty, InputsReachTheGame) {
  start(1);
  ASSERT_EQ(command("switch 1 0x80100000"), "ok");
  ASSERT_EQ(command("coin 1 1 7"), "ok");
  ASSERT_EQ(command("analog 1 8 0x1234"), "ok");
  EXPECT_TRUE(eventually([] { return Vek_GetSw(2) != 0 && Vek_GetSw(1) != 0; }));
  EXPECT_TRUE(eventually([] { return Vek_GetCoin(0) == 7; }));
  EXPECT_TRUE(eventually([] { return Vek_GetRE_Raw() == 0x1234; }));
}

// ---------------------------------------------------------------- the card

TEST_F(BoardOverPty, ACardIsDrawnInReadAndPushedOut) {
  start(1);
  Vek_EnableCardIn();
  ASSERT_EQ(command("card insert 4421000000001234"), "ok");
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == VEK_CARD_READY; })) << "card state " << Vek_GetCardState();
  unsigned char id[17];
  ASSERT_TRUE(Vek_GetCardID(id));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id)), "4421000000001234");
  EXPECT_EQ(command("get card"), "ok in");

  Vek_StartCardOut();
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_PUSHING_OUT);
  ASSERT_TRUE(eventually([&] { return command("get card") == "ok mouth"; }));
  ASSERT_EQ(command("card take"), "ok");
  EXPECT_TRUE(eventually([] { return Vek_GetCardState() == VEK_CARD_NONE; }));
}

// ---------------------------------------------------------------- faults

// A damaged reply is asked for again (0x2F) and the link goes on.  Each of
// the three damaged replies is asked for again; a loaded machine may hold
// some other reply past its read, which is asked for again too (the exact
// count is pinned against the in-process bus).
TEST_F(BoardOverPty, AWrongChecksumIsAskedForAgain) {
  start(1);
  const long before = stat("retransmits");
  ASSERT_EQ(command("fault checksum 1 3"), "ok");
  ASSERT_EQ(command("switch 1 0x00400000"), "ok");
  ASSERT_TRUE(eventually([] { return Vek_GetSw(4) != 0; }));
  EXPECT_GE(stat("retransmits") - before, 3);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

// No answer at all: every empty read waits its 20 ms, so the master gives
// up only after 181 of them, having asked for the reply 180 times.
TEST_F(BoardOverPty, ASilentNodeIsGivenUpOnAfterItsTimeOuts) {
  start(1);
  const long before = stat("retransmits");
  ASSERT_EQ(command("fault silent 1 on"), "ok");
  const auto silent_from = SteadyClock::now();
  ASSERT_TRUE(eventually([] { return Vek_GetState() == VEK_STATE_COMM_ERROR; }));
  const auto waited = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - silent_from);
  // The exchange in flight when the node fell silent may already have been
  // answered: one read's worth of slack.
  EXPECT_GE(waited.count(), (kEmptyReadsBeforeGivingUp - 1) * kReadTimeoutMs);
  // The board process may read the last requests after the master has
  // given up: its count settles a little later.
  EXPECT_TRUE(eventually([&] { return stat("retransmits") - before >= kEmptyReadsBeforeGivingUp - 1; }));
  EXPECT_EQ(stat("retransmits") - before, kEmptyReadsBeforeGivingUp - 1);
  EXPECT_TRUE(eventually([] { return g_last_error.load() == VEK_STATE_COMM_ERROR; }));
}

// A reply 10 ms late is inside the 20 ms read: taken, not asked again.  The
// board is another process on a real pseudo-terminal, so a loaded machine
// may now and then hold one of the twenty late replies past the read; a
// read that did not wait would ask again for every one of them.
TEST_F(BoardOverPty, AReplyTenMillisecondsLateIsAccepted) {
  start(1);
  const long before = stat("retransmits");
  ASSERT_EQ(command("fault late 1 10 20"), "ok");
  frames(30);
  EXPECT_LE(stat("retransmits") - before, 3);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

// A reply later than the read: the master asks again, then both the late
// reply and the resend arrive.  What is left over must not be taken for the
// answer to the next request, or the master stays one reply behind and
// misreads every reply whose request differs (a coin decrease).
TEST_F(BoardOverPty, ALateReplyAndItsResendLeaveTheMasterInStep) {
  start(1);
  ASSERT_EQ(command("coin 1 1 9"), "ok");
  ASSERT_TRUE(eventually([] { return Vek_GetCoin(0) == 9; }));
  const long before = stat("retransmits");
  ASSERT_EQ(command("fault late 1 45 1"), "ok");
  frames(5);
  EXPECT_GT(stat("retransmits"), before);
  // Requests that differ from one cycle to the next.
  Vek_SetCoin(0, 2);
  ASSERT_TRUE(eventually([] { return Vek_CheckCoinDec(0); }));
  ASSERT_TRUE(eventually([] { return Vek_GetCoin(0) == 7; }));
  ASSERT_EQ(command("switch 1 0x00000040"), "ok");
  EXPECT_TRUE(eventually([] { return Vek_GetSw(16) != 0; }));
  ASSERT_EQ(command("switch 1 0"), "ok");
  EXPECT_TRUE(eventually([] { return Vek_GetSw(16) == 0; }));
  EXPECT_EQ(command("get decreases 1"), "ok 1:2");
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

// The board going away is a hang-up: an error at once, not 181 time-outs.
TEST_F(BoardOverPty, TheBoardGoingAwayEndsTheLink) {
  start(1);
  const auto gone_at = SteadyClock::now();
  board_->close_input();
  EXPECT_EQ(board_->wait_exit(), std::optional<int>(0));
  ASSERT_TRUE(eventually([] { return Vek_GetState() == VEK_STATE_COMM_ERROR; }));
  const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - gone_at);
  RecordProperty("hangup_to_error_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(eventually([] { return g_last_error.load() == VEK_STATE_COMM_ERROR; }));
}

}  // namespace

// The JVS link through the exports: enumeration, the exchange cycle, the
// retransmit rules and every way the bus can fail.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "cabinet_fixture.h"
#include "platform/fault_countdown.h"
#include "platform/settings.h"

namespace {

using vektest::Cabinet;
using vektest::kStartMs;
using Bytes = std::vector<uint8_t>;

// The receive gives up after 181 empty reads of 20 ms each.
constexpr int kEmptyReadsBeforeGivingUp = vek::JvsLink::kMaxRetries + 1;
constexpr int kReadTimeoutMs = 20;

std::atomic<int> g_errors{0};
std::atomic<int> g_last_error{0};
void on_error(int state) {
  g_errors.fetch_add(1);
  g_last_error.store(state);
}

// The requests the master sent node `node` in its most recent cycle.
Bytes last_request(jvssim::JvsBus& bus, int node) {
  const auto frames = bus.frames_from_master();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (!it->empty() && (*it)[0] == node && it->size() > 1 && (*it)[1] == jvs::code(jvs::Command::kSwitchInputs))
      return Bytes(it->begin() + 1, it->end());
  }
  return {};
}

class Enumeration : public Cabinet, public ::testing::WithParamInterface<int> {};

TEST_P(Enumeration, EveryNodeGetsAnAddressAndIsIdentified) {
  const int nodes = GetParam();
  auto& bus = make_bus(nodes);
  jvssim::NodeIdentity last;
  last.identification = "LAST NODE;I/O;REV B";
  last.command_revision = 0x11;
  last.features = {{0x01, 0x02, 0x0D, 0x00}, {0x02, 0x02, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}};
  bus.set_identity(nodes, last);
  ASSERT_TRUE(Vek_Init());
  advance(kStartMs);
  ASSERT_TRUE(Vek_IsEnable()) << "state " << Vek_GetState();
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);  // idle, released or exchanging

  auto& link = vek::library().link;
  EXPECT_EQ(link.node_count(), nodes);
  for (int n = 1; n <= nodes; ++n) EXPECT_EQ(bus.address_of(n), n);
  const vek::NodeInfo& info = link.node_info(nodes);
  EXPECT_STREQ(info.identification, "LAST NODE;I/O;REV B");
  EXPECT_EQ(info.command_revision, 0x11);
  EXPECT_EQ(info.features[1][1], 0x02);
  EXPECT_EQ(info.features[1][2], 0x0D);
  EXPECT_EQ(info.features[2][1], 0x02);
  EXPECT_EQ(info.features[3][0], 0x00);
  if (nodes > 1) {
    EXPECT_NE(std::string(link.node_info(1).identification), "");
  }

  // Every node is served by each exchange.
  bus.clear_log();
  cycles(1);
  for (int n = 1; n <= nodes; ++n) EXPECT_FALSE(last_request(bus, n).empty()) << n;
  EXPECT_EQ(bus.stats().packets_from_master, nodes);
}

// JVS gives out addresses 1 to 31, so a chain of 31 boards is complete.
INSTANTIATE_TEST_SUITE_P(Chains, Enumeration, ::testing::Values(1, 2, 30, 31));

TEST_F(Cabinet, AChainThatStillAsksAfterTheLastAddressHasTooManyNodes) {
  // Thirty-two boards: after the 31st address the sense line still reads
  // clear, a board is waiting for an address JVS does not have.
  auto& bus = make_bus(32);
  Vek_SetErrorCallback(on_error);
  ASSERT_TRUE(Vek_Init());
  // Enumeration ends when the reset has settled; the next polling cycle
  // reports it.
  advance(kStartMs);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_TOO_MANY_NODES);
  EXPECT_EQ(bus.address_of(31), 31);
  EXPECT_EQ(bus.address_of(32), 0);
  EXPECT_FALSE(Vek_IsEnable());
  EXPECT_EQ(g_last_error.load(), VEK_STATE_TOO_MANY_NODES);
  // Every polling cycle from then on.
  const int seen = g_errors.load();
  cycles(3);
  EXPECT_EQ(g_errors.load(), seen + 3);
}

TEST_F(Cabinet, ABusWhoseSenseNeverClearsIsACommunicationError) {
  // A running chain whose sense line then stays set through every reset: a
  // board that ignores the reset keeps its address.
  auto& bus = start(2);
  settle();
  Vek_Exit();
  bus.set_sense_stuck(true);
  const int resets = bus.stats().resets;
  Vek_SetErrorCallback(on_error);
  ASSERT_TRUE(Vek_Init());
  // Ten resets, each settling for a second.
  advance(vek::JvsLink::kResetAttempts * vek::JvsLink::kResetSettleMs - vek::kPollMs);
  EXPECT_EQ(bus.stats().resets - resets, vek::JvsLink::kResetAttempts);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_OPENING);
  advance(2 * vek::kPollMs);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(bus.stats().resets - resets, vek::JvsLink::kResetAttempts);
  // Reported every polling cycle while it lasts.
  const int seen = g_errors.load();
  cycles(5);
  EXPECT_EQ(g_errors.load(), seen + 5);
  EXPECT_EQ(g_last_error.load(), VEK_STATE_COMM_ERROR);
}

TEST_F(Cabinet, InitFailsWithoutAPortAndTwiceWithOne) {
  // No board on COM2 and no device behind it.
  plat::override_setting("serial.COM2", "/nonexistent/ttyJVS");
  EXPECT_FALSE(Vek_Init());
  EXPECT_FALSE(Vek_IsEnable());

  auto& bus = start(1);
  bus.set_switch_word(1, 0x00100000);
  settle();
  const uint64_t resets = bus.stats().resets;
  EXPECT_FALSE(Vek_Init());
  settle();
  // The running library went on untouched: no new reset, inputs flowing.
  EXPECT_EQ(bus.stats().resets, resets);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
  EXPECT_EQ(Vek_GetSw(1), 0x00100000);

  EXPECT_TRUE(Vek_Exit());
  EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  EXPECT_TRUE(Vek_Exit());
  // A new start after an exit works, with a fresh reset.
  EXPECT_TRUE(Vek_Init());
  advance(kStartMs);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
  EXPECT_EQ(bus.stats().resets, resets + 1);
}

TEST_F(Cabinet, EachCycleSendsTheFullRequestSetInOrder) {
  auto& bus = start(1);
  Vek_SetLED(0, 1, 2, 3);
  Vek_SetStartLED(true);
  settle();
  bus.clear_log();
  cycles(1);
  const Bytes expected = {0x20, 0x01, 0x03,                                                               // switches
                          0x32, 0x02, 0x00, 0x40,                                                         // outputs
                          0x21, 0x02,                                                                     // coins
                          0x22, 0x08,                                                                     // analog
                          0x33, 0x06, 0x04, 0x00, 0x08, 0x00, 0x0C, 0x00, 0, 0, 0, 0, 0, 0, 0x25, 0x01};  // screen
  EXPECT_EQ(last_request(bus, 1), expected);
}

TEST_F(Cabinet, ValuesThatCollideWithSyncAndEscapeCrossTheLine) {
  auto& bus = make_bus(1);
  // An identification whose reply length byte is 0xD0 and whose text holds
  // both special bytes.
  jvssim::NodeIdentity id;
  id.identification = std::string(204, 'A');
  id.identification[10] = static_cast<char>(0xE0);
  id.identification[11] = static_cast<char>(0xD0);
  bus.set_identity(1, id);
  bus.set_analog(1, 2, 0xE0D0);
  bus.set_analog(1, 3, 0xD0E0);
  bus.set_switch_word(1, 0xE0D0E0D0);
  bus.set_coin(1, 1, 0x00E0, 0);
  ASSERT_TRUE(Vek_Init());
  advance(kStartMs);
  ASSERT_TRUE(Vek_IsEnable());
  settle();
  EXPECT_EQ(std::string(vek::library().link.node_info(1).identification).substr(0, 13),
            id.identification.substr(0, 13));
  AnalogVol vol{};
  Vek_GetStickRaw(&vol);
  EXPECT_EQ(vol.raw[1], 0xE0D0);
  EXPECT_EQ(vol.raw[2], 0xD0E0);
  EXPECT_EQ(Vek_GetSwRaw(1, 0xFFFFFFFF) & ~0x300u, 0xE0D0E0D0u & ~0x300u);
  EXPECT_EQ(Vek_GetCoin(0), 0xE0);
  // And the other way: lamp values 0xE000 / 0xD000 reach the board intact.
  Vek_SetLED(1, 0x38, 0x34, 0);
  settle();
  EXPECT_EQ(bus.analog_outputs(1)[3], 0xE000);
  EXPECT_EQ(bus.analog_outputs(1)[4], 0xD000);
  EXPECT_EQ(bus.stats().bad_packets_from_master, 0);
}

TEST_F(Cabinet, DamagedRepliesAreAskedForAgainAndRejectedPacketsResent) {
  auto& bus = start(2);
  bus.set_switch_word(2, 0x00000040);
  settle();

  struct Fault {
    const char* name;
    std::function<void()> inject;
  };
  // clang-format off
  const Fault faults[] = {
      {"wrong checksum", [&] { bus.corrupt_checksum_next(2, 3); }},
      {"status 3", [&] { bus.status3_next(2, 3); }},
      {"reply to another address", [&] { bus.foreign_reply_next(2, 2); }},
      {"garbage", [&] { bus.garbage_next(2, {0x00, 0xD0, 0x55, 0xFF, 0x01}); }},
  };
  // clang-format on
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    const auto before = bus.stats();
    f.inject();
    bus.set_switch_word(2, before.packets_from_master);  // something new to see
    // Taken care of inside the exchange that meets it.
    settle();
    const auto after = bus.stats();
    EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
    EXPECT_EQ(Vek_GetSwRaw(2, 0xFFFFFFFF), static_cast<uint32_t>(before.packets_from_master));
    if (std::string(f.name) == "wrong checksum") {
      EXPECT_GE(after.retransmit_requests - before.retransmit_requests, 3);
    }
  }
}

TEST_F(Cabinet, AResentPacketIsTheSameBytes) {
  auto& bus = start(1);
  settle();
  bus.status3_next(1, 1);
  const size_t mark = bus.frames_from_master().size();
  cycles(3);
  const auto frames = bus.frames_from_master();
  ASSERT_GT(frames.size(), mark + 1);
  // The rejected packet and its resend are identical and follow each other.
  bool found = false;
  for (size_t i = mark; i + 1 < frames.size(); ++i) found |= frames[i] == frames[i + 1];
  EXPECT_TRUE(found);
}

// The purge before a send throws away what answers no request of ours (a
// reply to a request that was asked for again, and its resend).  Only an
// exchange that asked again can leave such bytes: after a clean one the
// line is quiet and the master does not purge, while the one after an
// exchange that asked again does.  Counted at the serial seam.
void count_purges(void* purges, const plat::SeamCall& call, bool) {
  if (call.op == plat::SeamOp::kSerialPurge) static_cast<std::atomic<int>*>(purges)->fetch_add(1);
}

TEST_F(Cabinet, OnlyAnExchangeThatAskedAgainIsFollowedByAPurge) {
  std::atomic<int> purges{0};
  plat::FaultCountdown& seam = plat::serial_fault_countdown();
  seam.set_observer(count_purges, &purges);
  seam.count();  // before the port opens: its calls are counted from there
  auto& bus = start(1);
  settle();

  struct Case {
    const char* name;
    std::function<void()> inject;
    int purges;  // in the cycles after the injection
  };
  // clang-format off
  const Case cases[] = {
      {"clean exchanges", [] {}, 0},
      {"wrong checksum", [&] { bus.corrupt_checksum_next(1, 1); }, 1},
      {"status 3", [&] { bus.status3_next(1, 1); }, 1},
      {"clean again", [] {}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = purges.load();
    c.inject();
    cycles(8);
    EXPECT_EQ(purges.load() - before, c.purges);
    EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
  }
  seam.set_observer(nullptr, nullptr);
  seam.disarm();
}

// Every empty read waits its 20 ms time-out and is followed by a
// retransmit request; the 181st empty read ends the link.
TEST_F(Cabinet, ASilentNodeEndsInACommunicationError) {
  auto& bus = start(2);
  Vek_SetErrorCallback(on_error);
  bus.set_silent(2, true);
  // The next exchange finds node 2 silent.
  cycles(1);
  const int retransmits = bus.stats().retransmit_requests;
  advance(kEmptyReadsBeforeGivingUp * kReadTimeoutMs - 1);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_EXCHANGING);
  EXPECT_EQ(bus.stats().retransmit_requests - retransmits, vek::JvsLink::kMaxRetries);
  advance(1);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(bus.stats().retransmit_requests - retransmits, vek::JvsLink::kMaxRetries);
  // The next polling cycle reports it.
  cycles(1);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(g_last_error.load(), VEK_STATE_COMM_ERROR);
}

TEST_F(Cabinet, LosingTheSenseLineWhileRunningIsACommunicationError) {
  auto& bus = start(1);
  Vek_SetErrorCallback(on_error);
  settle();
  bus.drop_sense(true);
  // The next exchange looks at the sense line first; the polling cycle
  // after it reports the error.
  cycles(1);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(g_errors.load(), 0);
  cycles(1);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  EXPECT_EQ(g_errors.load(), 1);
  cycles(3);
  EXPECT_EQ(g_errors.load(), 4);
  EXPECT_EQ(g_last_error.load(), VEK_STATE_COMM_ERROR);
}

TEST_F(Cabinet, ABadReportFreezesTheInputsButTheBusGoesOn) {
  auto& bus = start(1);
  bus.set_switch_word(1, 0x00100000);
  settle();
  bus.bad_report_next(1, jvs::Command::kCoinInputs);
  cycles(2);
  bus.set_switch_word(1, 0x80000000);
  const int packets = bus.stats().packets_from_master;
  cycles(4);
  // The game side is no longer refreshed, the worker keeps sending.
  EXPECT_EQ(Vek_GetSw(1), 0x00100000);
  EXPECT_EQ(Vek_GetSw(2), 0);
  EXPECT_GT(bus.stats().packets_from_master, packets);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

TEST_F(Cabinet, OversizedAndUnknownRepliesNeverBreakTheMaster) {
  auto& bus = start(1);
  bus.oversize_next(1, 300);
  cycles(3);
  bus.garbage_next(1, Bytes(600, 0xD0));
  cycles(3);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
  bus.set_switch_word(1, 0x00400000);
  settle();
  EXPECT_EQ(Vek_GetSw(4), 0x00400000);
}

std::atomic<int> g_frames{0};
std::atomic<int> g_bad_cycle_time{0};
void on_frame(int ms) {
  g_frames.fetch_add(1);
  if (ms <= 0 || ms % 16 != 0) g_bad_cycle_time.fetch_add(1);
}

TEST_F(Cabinet, TheFrameCallbackCountsSixteenMillisecondSteps) {
  Vek_SetCallback(on_frame);
  start(1);
  // Ready at the first idle cycle, and one cycle more.
  EXPECT_EQ(g_frames.load(), 2);
  cycles(20);
  EXPECT_EQ(g_frames.load(), 22);
  EXPECT_EQ(g_bad_cycle_time.load(), 0);
  Vek_SetCallback(nullptr);
  cycles(5);
  EXPECT_EQ(g_frames.load(), 22);
}

TEST_F(Cabinet, SettersDoNothingBeforeTheBusIsReady) {
  // The reset settles for a second before the sense line is looked at: the
  // library is not ready until then.
  auto& bus = make_bus(1);
  ASSERT_TRUE(Vek_Init());
  advance(vek::JvsLink::kResetSettleMs - 1);
  EXPECT_FALSE(Vek_IsEnable());
  Vek_SetStartLED(true);
  Vek_SoundMuteOff();
  Vek_SetLED(0, 63, 63, 63);
  advance(kStartMs - (vek::JvsLink::kResetSettleMs - 1));
  ASSERT_TRUE(Vek_IsEnable());
  settle();
  EXPECT_EQ(bus.output_word(1), 0);
  EXPECT_EQ(vek::library().manager.record(1).output_word, 0u);
  EXPECT_EQ(bus.analog_outputs(1)[0], 0);
}

}  // namespace

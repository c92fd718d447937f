// Inputs, outputs, the coin decrease handshake and the watchdog, through the
// exports against the simulated board.
#include <cmath>

#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;

TEST_F(Cabinet, NamedSwitchesReadTheirOwnBit) {
  auto& bus = start(2);
  struct Case {
    uint32_t word;
    int id;
    int expected;
  };
  const Case cases[] = {
      {0x00100000, 1, 0x00100000},
      {0xFFEFFFFF, 1, 0},
      {0x80000000, 2, static_cast<int>(0x80000000u)},  // the test switch: negative
      {0x7FFFFFFF, 2, 0},
      {0x00400000, 4, 0x00400000},
      {0x00000040, 16, 0x40},
      {0xFFFFFFBF, 16, 0},
  };
  for (const auto& c : cases) {
    bus.set_switch_word(1, c.word);
    settle();
    EXPECT_EQ(Vek_GetSw(c.id), c.expected) << std::hex << c.word << " id " << c.id;
  }
  // Any other id reads node number id, masked with the id.
  bus.set_switch_word(2, 0xFFFFFFFF);
  settle();
  EXPECT_EQ(Vek_GetSw(2 + 0), static_cast<int>(Vek_GetSwRaw(1, 0x80000000)));
  EXPECT_EQ(Vek_GetSwRaw(2, 0x0000FF00), 0x0000FF00u);
  EXPECT_EQ(Vek_GetSwRaw(32, 0xFFFFFFFF), 0u);
  EXPECT_EQ(Vek_GetSwRaw(-1, 0xFFFFFFFF), 0u);
}

TEST_F(Cabinet, SetSwReplacesTheLowBitsUntilTheNextReport) {
  auto& bus = start(4);
  bus.set_switch_word(1, 0x12345677);
  settle();
  // The next report puts the board's value back.
  EXPECT_EQ(Vek_SetSwRaw(1, 0x1), 0x1);
  settle();
  EXPECT_EQ(Vek_GetSwRaw(1, 0xFFFFFFFF), 0x12345677u);

  // With the reports frozen (a bad report byte) the written value stays.
  bus.bad_report_next(1, jvs::Command::kAnalogInputs);
  cycles(3);
  struct Case {
    int node_or_id;
    bool by_id;
    uint32_t value;
    int node;
    uint32_t word;
  };
  const Case cases[] = {
      {1, false, 0x5, 1, 0x12345675},
      {1, true, 0x2, 1, 0x12345672},     // named ids write node 1
      {16, true, 0x100, 1, 0x12345770},  // bits above 2 are ORed in
      {3, true, 0x3, 3, 0x3},            // other ids write node number id
      {3, false, 0x80000000, 3, 0x80000000},
  };
  for (const auto& c : cases) {
    const int r = c.by_id ? Vek_SetSw(c.node_or_id, c.value) : Vek_SetSwRaw(c.node_or_id, c.value);
    EXPECT_EQ(r, static_cast<int>(c.value));
    EXPECT_EQ(Vek_GetSwRaw(c.node, 0xFFFFFFFF), c.word) << c.node_or_id;
  }
  EXPECT_EQ(Vek_SetSw(33, 1), 1);  // no such node: nothing happens
  EXPECT_EQ(Vek_SetSwRaw(-5, 1), 1);
}

TEST_F(Cabinet, CoinsReportTheirCountOrMinusOneOnACondition) {
  auto& bus = start(1);
  struct Case {
    int slot;
    uint16_t count;
    uint8_t condition;
    int expected;
  };
  const Case cases[] = {
      {1, 0, 0, 0}, {1, 12, 0, 12}, {2, 0x3FFF, 0, 0x3FFF}, {1, 5, 1, -1}, {2, 5, 2, -1}, {2, 7, 3, -1},
  };
  for (const auto& c : cases) {
    bus.set_coin(1, c.slot, c.count, c.condition);
    settle();
    EXPECT_EQ(Vek_GetCoin(c.slot - 1), c.expected) << c.count << " cond " << int(c.condition);
  }
  EXPECT_EQ(Vek_GetCoin(2), -1);
}

TEST_F(Cabinet, SticksFollowTheirCalibrationPairs) {
  auto& bus = start(1);
  struct Case {
    const char* name;
    uint16_t a, b, v;
    float axis;
  };
  const Case cases[] = {
      {"middle", 1000, 3000, 2000, 0.0f},
      {"first limit is +1", 1000, 3000, 1000, 1.0f},
      {"second limit is -1", 1000, 3000, 3000, -1.0f},
      {"beyond the second", 1000, 3000, 60000, -1.0f},
      {"swapped middle", 3000, 1000, 2000, 0.0f},
      {"swapped low end", 3000, 1000, 1000, -1.0f},
      {"equal, at the limit", 2000, 2000, 2000, -1.0f},
      {"equal, above", 2000, 2000, 2001, 1.0f},
      {"never calibrated", 0, 0, 1, 1.0f},
      {"never calibrated, zero", 0, 0, 0, -1.0f},
  };
  // axis k reads channel k+2 and its pair.
  const int pair_of_axis[4] = {4, 6, 0, 2};
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string(c.name) + " axis " + std::to_string(k));
      AnalogVol vol{};
      vol.limit[pair_of_axis[k]] = c.a;
      vol.limit[pair_of_axis[k] + 1] = c.b;
      EXPECT_EQ(Vek_SetStickLimit(&vol), 0);
      bus.set_analog(1, k + 2, c.v);
      settle();
      AnalogVol out{};
      std::memset(out.reserved0, 0x5A, sizeof out.reserved0);
      std::memset(out.reserved1, 0xA5, sizeof out.reserved1);
      EXPECT_EQ(Vek_GetStick(&out), 0);
      EXPECT_NEAR(out.axis[k], c.axis, 1e-6);
      EXPECT_EQ(out.raw[k + 1], c.v);
      EXPECT_EQ(out.limit[pair_of_axis[k]], c.a);
      // The gaps belong to the game.
      EXPECT_EQ(out.reserved0[3], 0x5A);
      EXPECT_EQ(out.reserved1[11], 0xA5);
      bus.set_analog(1, k + 2, 0);
    }
  }
  EXPECT_EQ(Vek_GetStick(nullptr), 0);
}

TEST_F(Cabinet, RotaryStepsKeepWhatIsLeftOfAStep) {
  auto& bus = start(1);
  struct Step {
    uint16_t channel;
    int coarse;
    int fine;
  };
  const Step steps[] = {
      {0, 0, 0},     {300, 1, 300},    // one step, 44 units pending
      {512, 1, 212},                   // the 44 and 212 make another
      {700, 0, 188}, {100, -1, -600},  // -412 units: truncated toward zero
      {100, 0, 0},                     // 156 pending the other way
      {0, -1, -100},
  };
  for (const auto& s : steps) {
    bus.set_analog(1, 8, s.channel);
    settle();
    EXPECT_EQ(Vek_GetRE_Raw(), s.channel);
    EXPECT_EQ(Vek_GetRE(), s.coarse) << s.channel;
    EXPECT_EQ(Vek_GetRE_Analog(), s.fine) << s.channel;
  }
}

TEST_F(Cabinet, MasterVolumeReadsTheKnobBackwards) {
  auto& bus = start(1);
  const std::pair<uint16_t, int> cases[] = {{0, 99}, {65535, 0}, {32768, 49}, {655, 98}};
  for (const auto& [v, percent] : cases) {
    bus.set_analog(1, 7, v);
    settle();
    EXPECT_EQ(Vek_GetMasterVolume(), percent) << v;
  }
}

TEST_F(Cabinet, EveryOutputBitReachesTheBoard) {
  auto& bus = start(1);
  settle();
  EXPECT_EQ(bus.output_word(1), 0);  // muted, locked out, dark
  struct Case {
    const char* name;
    std::function<void()> act;
    uint16_t set, clear;
  };
  const Case cases[] = {
      {"start lamp on", [] { Vek_SetStartLED(true); }, 1 << 6, 0},
      {"online lamp on", [] { Vek_SetOnlineLED(true); }, 1 << 7, 0},
      {"sound on", [] { Vek_SoundMuteOff(); }, 1 << 10, 0},
      {"coins accepted", [] { Vek_SetLockout(false); }, 1 << 14, 0},
      {"card motor in", [] { Vek_InCard(); }, 1 << 8, 1 << 9},
      {"card motor out", [] { Vek_OutCard(); }, 1 << 9, 1 << 8},
      {"solenoid 1", [] { Vek_PutSolenoid(1); }, 1 << 11, 0},
      {"solenoid 2 keeps 1", [] { Vek_PutSolenoid(0); }, (1 << 11) | (1 << 12), 0},
      {"start lamp off", [] { Vek_SetStartLED(false); }, 0, 1 << 6},
      {"online lamp off", [] { Vek_SetOnlineLED(false); }, 0, 1 << 7},
      {"muted", [] { Vek_SoundMuteOn(); }, 0, 1 << 10},
      {"locked out", [] { Vek_SetLockout(true); }, 0, 1 << 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    settle();
    const uint16_t w = bus.output_word(1);
    EXPECT_EQ(w & c.set, c.set);
    EXPECT_EQ(w & c.clear, 0);
  }
  Vek_SetLockout(true);
  Vek_SetLockout(false);
  settle();
  EXPECT_NE(bus.output_word(1) & (1 << 14), 0);
}

TEST_F(Cabinet, LampValuesAreShiftedIntoTheAnalogOutputs) {
  auto& bus = start(1);
  Vek_SetLED(1, 63, 0, 63);
  Vek_SetLED(0, 1, 64, 32);
  Vek_SetLED(2, 5, 5, 5);  // no such lamp
  settle();
  const auto out = bus.analog_outputs(1);
  EXPECT_EQ(out[0], 1024);
  EXPECT_EQ(out[1], 0);  // 64 wraps
  EXPECT_EQ(out[2], 32768);
  EXPECT_EQ(out[3], 64512);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 64512);
}

std::atomic<int> g_frames{0};
void count_frame(int) { g_frames.fetch_add(1); }

TEST_F(Cabinet, ACoinDecreaseIsConfirmedOverTwoCycles) {
  auto& bus = start(1);
  Vek_SetCallback(count_frame);
  bus.set_coin(1, 1, 5, 0);
  bus.set_coin(1, 2, 2, 0);
  settle();

  // More than the slot holds: nothing.
  Vek_SetCoin(1, 3);
  EXPECT_TRUE(Vek_CheckCoinDec(1));

  const int frames = g_frames.load();
  Vek_SetCoin(0, 3);
  EXPECT_FALSE(Vek_CheckCoinDec(0));
  // The first cycle sends the decrease, and the board takes it off the
  // count and acknowledges it in the same exchange ...
  cycles(1);
  EXPECT_FALSE(Vek_CheckCoinDec(0));
  EXPECT_EQ(bus.coin_count(1, 1), 2);
  // ... the second one's build sees the acknowledgement, and the count.
  cycles(1);
  EXPECT_TRUE(Vek_CheckCoinDec(0));
  EXPECT_EQ(g_frames.load() - frames, 2);
  EXPECT_EQ(Vek_GetCoin(0), 2);
  const auto decs = bus.coin_decreases(1);
  ASSERT_EQ(decs.size(), 1u);  // sent until confirmed, confirmed at once
  EXPECT_EQ(decs[0], std::make_pair(1, 3));

  // A jammed slot takes no decrease.
  bus.set_coin(1, 2, 2, 1);
  settle();
  Vek_SetCoin(1, 1);
  EXPECT_TRUE(Vek_CheckCoinDec(1));
}

// The watchdog counts 16 ms per polling cycle from the cycle that saw the
// last feed; more than 180000 ms (the 11251st cycle after it) and it fires.
TEST_F(Cabinet, TheWatchdogClosesTheLinkAfterThreeMinutesUnfed) {
  constexpr int kCyclesAtTheLimit = vek::kWatchdogLimitMs / vek::kPollMs;  // 11250
  auto& bus = start(1);
  vektest::DebugLines debug;

  // Fed just in time, over and over: it never fires.
  Vek_EnableWDT();
  for (int feed = 0; feed < 3; ++feed) {
    SCOPED_TRACE(feed);
    Vek_CountWDT();
    cycles(1);  // the cycle that sees the feed
    cycles(kCyclesAtTheLimit);
    EXPECT_GE(vek::library().link.state(), VEK_STATE_IDLE);
    EXPECT_EQ(debug.count("### WDT Reset ###\n"), 0);
  }

  // Unfed one cycle longer: the link is closed for good.
  cycles(1);
  EXPECT_EQ(vek::library().link.state(), VEK_STATE_CLOSED);
  EXPECT_EQ(debug.count("### WDT Reset ###\n"), 1);
  // The game reads "closed", as after Vek_Exit.
  EXPECT_EQ(Vek_GetState(), VEK_STATE_CLOSED);
  const uint64_t fired = vek::library().manager.cycles();
  const int packets = bus.stats().packets_from_master;
  cycles(10);
  EXPECT_EQ(bus.stats().packets_from_master, packets);
  EXPECT_EQ(vek::library().manager.cycles(), fired);
  // Both library threads have ended.
  EXPECT_EQ(vektest::manual_clock().threads_taking_part(), 0);
}

}  // namespace

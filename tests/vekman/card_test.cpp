// The card road through the exports: draw in, serial number, identifier,
// eject, and every way it goes wrong.  The stretches of the road are stepped
// a polling cycle at a time up to a bound far beyond their length (the
// pinned behaviour tests count their cycles); the motor's and the read's
// limits are checked to the cycle.
#include "cabinet_fixture.h"
#include "vekman/card_reader.h"
#include "vekman/jvs_codes.h"

namespace {

using vektest::Cabinet;
using vektest::DebugLines;

constexpr const char* kId = "4410123456789012";
// The card motor's output bits on node 1.
constexpr uint32_t kDrawIn = vek::kOutCardMotorIn;
constexpr uint32_t kPushOut = vek::kOutCardMotorOut;
constexpr uint32_t kMotor = kDrawIn | kPushOut;
// Far more cycles than any stretch of the road takes: drawing in, a read,
// pushing out.
constexpr int kStretchCycles = 2000;
// Card steps that find the card timer within the motor's limit after it
// restarts: 0, 16, ... 4000 ms.  The next one finds it above.
constexpr int kStepsWithinTheLimit = vek::kCardMotorLimitMs / vek::kPollMs + 1;

class CardSlot : public Cabinet {
 protected:
  jvssim::JvsBus& ready_slot() {
    auto& bus = start(1);
    Vek_EnableCardIn();
    return bus;
  }
  // Steps until the card state is `state`; false when it never came.
  bool until_card_state(int state) {
    return cycles_until([state] { return Vek_GetCardState() == state; }, kStretchCycles) >= 0;
  }
  bool until_card_at(jvssim::JvsBus& bus, jvssim::CardPosition position) {
    return cycles_until([&] { return bus.card_position() == position; }, kStretchCycles) >= 0;
  }
  jvssim::Card card() {
    jvssim::Card c;
    c.serial = {0x0A, 0x1B, 0x2C, 0x3D};
    c.id = kId;
    return c;
  }
  std::string card_id() {
    unsigned char buf[20];
    std::memset(buf, 0xEE, sizeof buf);
    if (!Vek_GetCardID(buf)) return "(none)";
    EXPECT_EQ(buf[16], 0);
    EXPECT_EQ(buf[17], 0xEE);
    return std::string(reinterpret_cast<char*>(buf), 16);
  }
};

TEST_F(CardSlot, ACardIsDrawnInReadAndPushedOut) {
  DebugLines debug;
  auto& bus = ready_slot();
  EXPECT_EQ(card_id(), "(none)");
  bus.insert_card(card());
  ASSERT_TRUE(until_card_state(VEK_CARD_DRAWING_IN));
  EXPECT_EQ(card_id(), "(none)");
  ASSERT_TRUE(until_card_state(VEK_CARD_READY));
  EXPECT_EQ(bus.card_position(), jvssim::CardPosition::In);
  EXPECT_EQ(card_id(), kId);
  // The motor stopped once the card was in.
  EXPECT_EQ(bus.output_word(1) & kMotor, 0u);

  // The reader was asked in the documented order.
  EXPECT_GE(bus.reader_commands(jvs::Command::kCardReadSerial), 1);
  EXPECT_EQ(bus.reader_commands(jvs::Command::kCardGetSerial), 1);
  EXPECT_EQ(bus.reader_commands(jvs::Command::kCardSelect), 1);
  EXPECT_EQ(bus.reader_commands(jvs::Command::kCardGetId), 1);

  Vek_StartCardOut();
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_PUSHING_OUT);  // at once, before any exchange
  ASSERT_TRUE(until_card_at(bus, jvssim::CardPosition::Mouth));
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_PUSHING_OUT);
  bus.take_card();
  ASSERT_TRUE(until_card_state(VEK_CARD_NONE));
  settle();
  EXPECT_EQ(bus.output_word(1) & kMotor, 0u);

  const std::string lines = debug.text();
  const char* expected[] = {"CARD:引き込み開始\n",
                            "CARD:引き込み完了\n",
                            "CARD:準備完了\n",
                            "CARD:シリアルナンバー取得完了[0a1b2c3d] 0回目\n",
                            "CARD:カードID取得完了[4410123456789012] 0回目\n",
                            "CARD:吐き出し完了\n"};
  size_t pos = 0;
  for (const char* e : expected) {
    const std::string sjis = plat::utf8_to_cp932(e);
    const size_t at = lines.find(sjis, pos);
    EXPECT_NE(at, std::string::npos) << plat::cp932_to_utf8(e);
    if (at != std::string::npos) pos = at;
  }
}

TEST_F(CardSlot, NothingIsDrawnInWhileCardInIsDisabled) {
  auto& bus = ready_slot();
  Vek_DisableCardIn();
  bus.insert_card(card());
  cycles(20);
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_NONE);
  EXPECT_EQ(bus.card_position(), jvssim::CardPosition::Mouth);
  Vek_EnableCardIn();
  ASSERT_TRUE(until_card_state(VEK_CARD_READY));
}

TEST_F(CardSlot, ACardPulledBackWhileDrawingInStopsTheMotor) {
  auto& bus = ready_slot();
  bus.set_card_steps(50);  // a slow motor
  bus.insert_card(card());
  ASSERT_TRUE(until_card_state(VEK_CARD_DRAWING_IN));
  settle();
  EXPECT_NE(bus.output_word(1) & kDrawIn, 0u);
  bus.take_card();
  ASSERT_TRUE(until_card_state(VEK_CARD_NONE));
  settle();
  EXPECT_EQ(bus.output_word(1) & kMotor, 0u);
}

TEST_F(CardSlot, ACardStuckHalfWayFailsAndOneThatNeverEntersIsPushedBack) {
  auto& bus = ready_slot();
  // Stuck with sensor 1 covered: failed, motor stopped.
  bus.insert_card(card());
  ASSERT_TRUE(until_card_at(bus, jvssim::CardPosition::Half));
  bus.set_card_jammed(true);
  ASSERT_TRUE(until_card_state(VEK_CARD_FAILED));
  settle();
  EXPECT_EQ(bus.output_word(1) & kMotor, 0u);
  bus.set_card_jammed(false);
  bus.take_card();
  ASSERT_TRUE(until_card_state(VEK_CARD_NONE));

  // Stuck at the mouth (sensor 1 never covered): pushed back out.
  bus.set_card_jammed(true);
  bus.insert_card(card());
  ASSERT_TRUE(until_card_state(VEK_CARD_DRAWING_IN));
  ASSERT_TRUE(until_card_state(VEK_CARD_PUSHING_OUT));
  settle();
  EXPECT_NE(bus.output_word(1) & kPushOut, 0u);
  bus.take_card();
  ASSERT_TRUE(until_card_state(VEK_CARD_NONE));
}

TEST_F(CardSlot, AnEjectThatNeverClearsStopsTheMotorAndWaits) {
  auto& bus = ready_slot();
  bus.insert_card(card());
  ASSERT_TRUE(until_card_state(VEK_CARD_READY));
  bus.set_card_jammed(true);
  Vek_StartCardOut();
  // 4000 ms of pushing.
  cycles(kStepsWithinTheLimit);
  EXPECT_NE(vek::library().manager.record(1).output_word & kPushOut, 0u);
  EXPECT_NE(bus.output_word(1) & kPushOut, 0u);
  // The next cycle's card step stops the motor; it runs after that cycle's
  // exchange, so the board hears it one exchange later.  The state waits
  // for the card.
  cycles(1);
  EXPECT_EQ(vek::library().manager.record(1).output_word & kMotor, 0u);
  EXPECT_NE(bus.output_word(1) & kPushOut, 0u);
  cycles(1);
  EXPECT_EQ(bus.output_word(1) & kMotor, 0u);
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_PUSHING_OUT);
}

TEST_F(CardSlot, ABusyReaderIsAskedTenMoreTimes) {
  struct Case {
    int busy_asks;
    int final_state;
  };
  // Ten busy answers are waited out; the eleventh fails the read.
  const Case cases[] = {{10, VEK_CARD_READY}, {11, VEK_CARD_FAILED}};
  auto& bus = ready_slot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_asks);
    bus.reader_busy_for(c.busy_asks);
    bus.insert_card(card());
    ASSERT_TRUE(until_card_state(c.final_state));
    Vek_StartCardOut();
    ASSERT_TRUE(until_card_at(bus, jvssim::CardPosition::Mouth));
    bus.take_card();
    ASSERT_TRUE(until_card_state(VEK_CARD_NONE));
    bus.reader_busy_for(0);
  }
}

TEST_F(CardSlot, AccessErrorsRestartTheReadFourteenTimes) {
  struct Case {
    int errors;
    int final_state;
    const char* last_line;
  };
  const Case cases[] = {
      {3, VEK_CARD_READY, "CARD:カードID取得完了[4410123456789012] 3回目\n"},
      {14, VEK_CARD_READY, "CARD:シリアルナンバー取得完了[0a1b2c3d] 14回目\n"},
      {15, VEK_CARD_FAILED, nullptr},
  };
  auto& bus = ready_slot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    DebugLines debug;
    bus.reader_access_errors(c.errors);
    bus.insert_card(card());
    ASSERT_TRUE(until_card_state(c.final_state));
    if (c.last_line) {
      EXPECT_EQ(debug.count(plat::utf8_to_cp932(c.last_line)), 1) << debug.text();
    }
    Vek_StartCardOut();
    ASSERT_TRUE(until_card_at(bus, jvssim::CardPosition::Mouth));
    bus.take_card();
    ASSERT_TRUE(until_card_state(VEK_CARD_NONE));
    bus.reader_access_errors(0);
  }
}

// The read is requested in the cycle that enters "reading"; each exchange
// cycle after it counts, and the 501st gives up.
TEST_F(CardSlot, AReadThatNeverFinishesTimesOut) {
  auto& bus = ready_slot();
  bus.reader_hang(true);
  bus.insert_card(card());
  ASSERT_TRUE(until_card_state(VEK_CARD_READING));
  cycles(vek::kReadTimeoutCycles);
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_READING);
  cycles(1);
  EXPECT_EQ(Vek_GetCardState(), VEK_CARD_FAILED);
}

TEST_F(CardSlot, ABadReaderReportLatchesTheLink) {
  auto& bus = ready_slot();
  bus.bad_report_next(1, jvs::Command::kCardStatus);
  bus.insert_card(card());
  const auto status_asked = [&] { return bus.reader_commands(jvs::Command::kCardStatus) >= 1; };
  ASSERT_GE(cycles_until(status_asked, kStretchCycles), 0);
  cycles(3);
  bus.set_switch_word(1, 0x80000000);
  cycles(5);
  EXPECT_EQ(Vek_GetSw(2), 0);
  EXPECT_GE(Vek_GetState(), VEK_STATE_IDLE);
}

}  // namespace

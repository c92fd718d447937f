// The card road through the exports: draw in, serial number, identifier,
// eject, and every way it goes wrong.
#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;
using vektest::DebugLines;
using vektest::eventually;

constexpr const char* kId = "4410123456789012";

class CardSlot : public Cabinet {
 protected:
  jvssim::JvsBus& ready_slot() {
    auto& bus = start(1);
    Vek_EnableCardIn();
    return bus;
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
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 1; }));
  EXPECT_EQ(card_id(), "(none)");
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 5; }));
  EXPECT_EQ(bus.card_position(), jvssim::CardPosition::In);
  EXPECT_EQ(card_id(), kId);
  // The motor stopped once the card was in.
  EXPECT_EQ(bus.output_word(1) & 0x300, 0);

  // The reader was asked in the documented order.
  EXPECT_GE(bus.reader_commands(0x6F), 1);
  EXPECT_EQ(bus.reader_commands(0x70), 1);
  EXPECT_EQ(bus.reader_commands(0x71), 1);
  EXPECT_EQ(bus.reader_commands(0x72), 1);

  Vek_StartCardOut();
  EXPECT_EQ(Vek_GetCardState(), 2);  // at once, before any exchange
  ASSERT_TRUE(eventually([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }));
  EXPECT_EQ(Vek_GetCardState(), 2);
  bus.take_card();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
  settle();
  EXPECT_EQ(bus.output_word(1) & 0x300, 0);

  const std::string lines = debug.text();
  const char* expected[] = {"CARD:引き込み開始\n", "CARD:引き込み完了\n", "CARD:準備完了\n",
                            "CARD:シリアルナンバー取得完了[0a1b2c3d] 0回目\n",
                            "CARD:カードID取得完了[4410123456789012] 0回目\n", "CARD:吐き出し完了\n"};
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
  EXPECT_EQ(Vek_GetCardState(), 0);
  EXPECT_EQ(bus.card_position(), jvssim::CardPosition::Mouth);
  Vek_EnableCardIn();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 5; }));
}

TEST_F(CardSlot, ACardPulledBackWhileDrawingInStopsTheMotor) {
  auto& bus = ready_slot();
  bus.set_card_steps(50);  // a slow motor
  bus.insert_card(card());
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 1; }));
  settle();
  EXPECT_NE(bus.output_word(1) & 0x100, 0);
  bus.take_card();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
  settle();
  EXPECT_EQ(bus.output_word(1) & 0x300, 0);
}

TEST_F(CardSlot, ACardStuckHalfWayFailsAndOneThatNeverEntersIsPushedBack) {
  auto& bus = ready_slot();
  // Stuck with sensor 1 covered: failed, motor stopped.
  bus.insert_card(card());
  ASSERT_TRUE(eventually([&] { return bus.card_position() == jvssim::CardPosition::Half; }));
  bus.set_card_jammed(true);
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 6; }));
  settle();
  EXPECT_EQ(bus.output_word(1) & 0x300, 0);
  bus.set_card_jammed(false);
  bus.take_card();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));

  // Stuck at the mouth (sensor 1 never covered): pushed back out.
  bus.set_card_jammed(true);
  bus.insert_card(card());
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 1; }));
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 2; }));
  settle();
  EXPECT_NE(bus.output_word(1) & 0x200, 0);
  bus.take_card();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
}

TEST_F(CardSlot, AnEjectThatNeverClearsStopsTheMotorAndWaits) {
  auto& bus = ready_slot();
  bus.insert_card(card());
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 5; }));
  bus.set_card_jammed(true);
  Vek_StartCardOut();
  settle();
  EXPECT_NE(bus.output_word(1) & 0x200, 0);
  // 4000 ms of pushing, then the motor rests; the state waits for the card.
  ASSERT_TRUE(eventually([&] { return (bus.output_word(1) & 0x200) == 0; }));
  EXPECT_EQ(Vek_GetCardState(), 2);
}

TEST_F(CardSlot, ABusyReaderIsAskedTenMoreTimes) {
  struct Case {
    int busy_asks;
    int final_state;
  };
  // Ten busy answers are waited out; the eleventh fails the read.
  const Case cases[] = {{10, 5}, {11, 6}};
  auto& bus = ready_slot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_asks);
    bus.reader_busy_for(c.busy_asks);
    bus.insert_card(card());
    ASSERT_TRUE(eventually([&] { return Vek_GetCardState() == c.final_state; }));
    Vek_StartCardOut();
    ASSERT_TRUE(eventually([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }));
    bus.take_card();
    ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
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
      {3, 5, "CARD:カードID取得完了[4410123456789012] 3回目\n"},
      {14, 5, "CARD:シリアルナンバー取得完了[0a1b2c3d] 14回目\n"},
      {15, 6, nullptr},
  };
  auto& bus = ready_slot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    DebugLines debug;
    bus.reader_access_errors(c.errors);
    bus.insert_card(card());
    ASSERT_TRUE(eventually([&] { return Vek_GetCardState() == c.final_state; }));
    if (c.last_line) {
      EXPECT_EQ(debug.count(plat::utf8_to_cp932(c.last_line)), 1) << debug.text();
    }
    Vek_StartCardOut();
    ASSERT_TRUE(eventually([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }));
    bus.take_card();
    ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 0; }));
    bus.reader_access_errors(0);
  }
}

TEST_F(CardSlot, AReadThatNeverFinishesTimesOut) {
  auto& bus = ready_slot();
  bus.reader_hang(true);
  bus.insert_card(card());
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 4; }));
  const uint64_t at = vek::library().manager.cycles();
  ASSERT_TRUE(eventually([] { return Vek_GetCardState() == 6; }, 60));
  EXPECT_GE(vek::library().manager.cycles() - at, 500u);
}

TEST_F(CardSlot, ABadReaderReportLatchesTheLink) {
  auto& bus = ready_slot();
  bus.bad_report_next(1, 0x6D);
  bus.insert_card(card());
  ASSERT_TRUE(eventually([&] { return bus.reader_commands(0x6D) >= 1; }));
  cycles(3);
  bus.set_switch_word(1, 0x80000000);
  cycles(5);
  EXPECT_EQ(Vek_GetSw(2), 0);
  EXPECT_GT(Vek_GetState(), 0);
}

}  // namespace

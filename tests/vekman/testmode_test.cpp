// What the test-mode build does differently.  Built against vekman_testmode.
#include "cabinet_fixture.h"

namespace {

using vektest::Cabinet;
using vektest::DebugLines;

// Far more cycles than any failure of the reader takes to show (a hung read
// gives up after 500 exchange cycles).
constexpr int kStretchCycles = 2000;

std::atomic<int> g_frames{0};
void on_frame(void) { g_frames.fetch_add(1); }

TEST_F(Cabinet, TestModeReportsFullVolumeAndAFrameCallbackWithoutArguments) {
  Vek_SetCallback(on_frame);
  auto& bus = start(1);
  const std::pair<uint16_t, int> cases[] = {{0, 100}, {65535, 0}, {32768, 49}};
  for (const auto& [v, percent] : cases) {
    bus.set_analog(1, 7, v);
    settle();
    EXPECT_EQ(Vek_GetMasterVolume(), percent) << v;
  }
  // Ready, one exchange more, then two cycles for each value.
  EXPECT_EQ(g_frames.load(), 2 + 3 * vektest::kRoundTripCycles);
}

TEST_F(Cabinet, TestModeNamesEachReaderFailure) {
  DebugLines debug;
  auto& bus = start(1);
  Vek_EnableCardIn();
  jvssim::Card card;

  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* line;
    int times;
  };
  const Case cases[] = {
      {"access errors", [&] { bus.reader_access_errors(15); }, "カードアクセスエラー\n", 15},
      {"reader busy", [&] { bus.reader_busy_for(11); }, "モジュールが接続されていない\n", 1},
      {"read hangs", [&] { bus.reader_hang(true); }, "タイムアウト\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = plat::utf8_to_cp932(c.line);
    const int before = debug.count(line);
    c.fault();
    bus.insert_card(card);
    ASSERT_GE(cycles_until([] { return Vek_GetCardState() == VEK_CARD_FAILED; }, kStretchCycles), 0);
    EXPECT_EQ(debug.count(line) - before, c.times);
    bus.reader_hang(false);
    bus.reader_busy_for(0);
    bus.reader_access_errors(0);
    Vek_StartCardOut();
    ASSERT_GE(cycles_until([&] { return bus.card_position() == jvssim::CardPosition::Mouth; }, kStretchCycles), 0);
    bus.take_card();
    ASSERT_GE(cycles_until([] { return Vek_GetCardState() == VEK_CARD_NONE; }, kStretchCycles), 0);
  }
}

}  // namespace

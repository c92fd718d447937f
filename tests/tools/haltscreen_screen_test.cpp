// The error screen as a person sees it: the real program on an X display
// (Xvfb, started by xvfb-run around this test with a patterned root window,
// so a black screen is the program's doing; on Windows the program under
// Wine on such a display, see tests/tools/wine_screen.sh), screenshots read
// back as pixels.  The screen turns black edge to edge, the fault text stands
// centred on the line at 369, the screen goes away by itself after its five
// ticks, and the restart is asked for: here the dry run's record.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "tools/haltscreen/halt_screen.h"
#include "tools/launcher/boot_command.h"
#include "screen_shot.h"

namespace {

using screentest::Box;
using screentest::Shot;

constexpr int kW = haltscreen::kScreenWidth;
constexpr int kH = haltscreen::kScreenHeight;

// How much narrower than the cabinet's font the text may come out.  The
// Linux backend sizes its gothic to the cell exactly.  Under Wine the
// cabinet's gothic is stood in for by IPAGothic (tests/tools/wine_screen.sh),
// which GDI fits into the 30-pixel cell by its ascent and descent: those
// reach beyond its em, so its characters are a few percent narrower than
// the 15 and 30 pixels of the cabinet's font.
#ifdef _WIN32
constexpr int kStandInNarrowingPercent = 10;
#else
constexpr int kStandInNarrowingPercent = 0;
#endif

// Waits for a shot that satisfies done (real time: the program runs in its
// own process; the limit only keeps a broken run from hanging the test).
template <typename Done>
std::optional<Shot> wait_for_shot(Done done) {
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> shot = screentest::capture_screen();
    if (shot && done(*shot)) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HaltScreenOnScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(HaltScreenOnScreen, ShowsTheFaultCentredThenClosesAndAsksForTheRestart) {
  const std::string arguments = GetParam();
  std::optional<Shot> before = screentest::capture_screen();
  ASSERT_TRUE(before) << "no display (run under xvfb-run, or tests/tools/wine_screen.sh)";
  ASSERT_EQ(before->width, kW);
  ASSERT_EQ(before->height, kH);
  const Box whole{0, 0, kW - 1, kH - 1};
  ASSERT_GT(screentest::not_black(*before, whole), 0) << "the root window should show its pattern";

  plattest::IsolatedSettings settings;
  const std::string record = settings.dir().file("restart.txt");
  plattest::ScopedEnv dry_run("ZEF_RESTART_RECORD", record);
  std::string command = launcher::quote_argument(ZEF_HALTSCREEN);
  if (!arguments.empty()) command += " " + arguments;
  std::optional<plat::Process> program = plat::Process::start(command, settings.dir().path().string());
  ASSERT_TRUE(program);

  // The text band: the line at 369, one cell of 30 pixels high, with room
  // around it for a glyph that reaches out of its cell.
  const Box band{0, haltscreen::kTextTop - 20, kW - 1, haltscreen::kTextTop + haltscreen::kFontHeight + 20};
  std::optional<Shot> shown = wait_for_shot([&](const Shot& s) {
    return !screentest::bright_box(s, band).empty() && screentest::not_black(s, Box{0, 0, kW - 1, 300}) == 0;
  });
  if (!shown) {
    if (auto last = screentest::capture_screen()) screentest::save_ppm(*last, settings.dir().file("last.ppm"));
  }
  ASSERT_TRUE(shown) << "the fault screen did not appear";

  // The text: white, inside its line, from the place its bytes give it.
  // The font is a 30-pixel gothic whose half-width characters are 15 pixels
  // wide: a byte's 16-pixel share is one more, so the text stands left of
  // the exact centre by half a pixel a byte.
  const std::string text = haltscreen::fault_text(arguments);
  const int bytes = static_cast<int>(text.size());
  const haltscreen::TextPosition position = haltscreen::text_position(text);
  const Box ink = screentest::bright_box(*shown, band);
  EXPECT_GE(ink.top, haltscreen::kTextTop);
  EXPECT_LE(ink.bottom, haltscreen::kTextTop + haltscreen::kFontHeight + 2);
  EXPECT_GE(ink.left, position.x);
  EXPECT_LE(ink.left, position.x + 8) << "a glyph's side bearing at most";
  const int narrowing = 15 * bytes * kStandInNarrowingPercent / 100;
  EXPECT_LE(ink.right - ink.left + 1, 15 * bytes);
  EXPECT_GE(ink.right - ink.left + 1, 15 * bytes - narrowing - 16) << "a character cell short at most";
  EXPECT_NEAR((ink.left + ink.right) / 2, kW / 2, bytes / 2 + haltscreen::kBytePitch + narrowing / 2)
      << "left " << ink.left << " right " << ink.right;
  // Everything else is black, edge to edge: what is not black lies on the
  // text's line.
  const Box line{position.x, haltscreen::kTextTop, kW - 1 - position.x,
                 haltscreen::kTextTop + haltscreen::kFontHeight + 2};
  EXPECT_EQ(screentest::not_black(*shown, whole), screentest::not_black(*shown, line));

  // After its ticks the program closes the screen and asks for the restart.
  // (Waited for with a bound, so a screen that stays fails the test.)
  std::optional<Shot> after = wait_for_shot([&](const Shot& s) {
    return screentest::not_black(s, Box{0, 0, kW - 1, 300}) > 0;
  });
  ASSERT_TRUE(after) << "the screen is still up";
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(lines_of(record), (std::vector<std::string>{"reboot"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, HaltScreenOnScreen, ::testing::Values("vek 12", "service", "coin", ""));

}  // namespace

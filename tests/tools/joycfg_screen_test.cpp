// The stick calibration tool as a technician sees it: the real program on
// an X display (Xvfb under xvfb-run, patterned root window), its I/O
// library on a simulated JVS board in another process (jvs-board behind a
// pseudo-terminal, named to the library as "COM2"), screenshots read back
// as pixels.  The prompt and the eight raw values stand where they belong
// and follow the board; every button press moves the prompt on; after the
// eighth the window closes and the registry (its file store here) holds
// the values recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "sim/jvs/board/board_process.h"
#include "test_support.h"
#include "tools/joycfg/stick_calibration.h"
#include "tools/launcher/boot_command.h"
#include "x11_screen.h"

namespace {

using screentest::Box;
using screentest::Shot;

// The part of the screen the window takes (it opens at the top-left corner
// of a display without a window manager) and where its text is read: the
// prompt is long, the values are short.
constexpr int kShotWidth = 620;
constexpr int kShotHeight = 300;
const Box kTextArea{4, 0, kShotWidth - 1, kShotHeight - 1};
const Box kValueArea{4, 0, 120, kShotHeight - 1};

// The text of the window as runs of dark rows: the prompt and the eight
// values are the last nine (the menu bar's labels come before them).
struct WindowText {
  Box prompt;
  std::vector<Box> values;
};

std::optional<WindowText> read_window(const Shot& shot) {
  std::vector<Box> runs = screentest::dark_runs(shot, kValueArea);
  if (runs.size() < 10) return std::nullopt;
  WindowText text;
  text.values.assign(runs.end() - 8, runs.end());
  // The prompt's run across its whole width.
  std::vector<Box> wide = screentest::dark_runs(shot, kTextArea);
  const Box& before = runs[runs.size() - 9];
  for (const Box& run : wide) {
    if (run.top <= before.bottom && run.bottom >= before.top) text.prompt = run;
  }
  if (text.prompt.empty()) return std::nullopt;
  // The values stand 20 pixels apart (a round digit may reach one pixel
  // higher than a flat one).
  for (int i = 1; i < 8; ++i) {
    int pitch = text.values[i].top - text.values[i - 1].top;
    if (pitch < 19 || pitch > 21) return std::nullopt;
  }
  return text;
}

// Waits until the window is gone: the root window's pattern, a dark pixel
// on every row, fills the shot again.  Bounded, so a tool that does not
// close fails the test instead of holding it up.
bool wait_until_closed() {
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> shot = screentest::capture_screen(kShotWidth, kShotHeight);
    if (shot) {
      std::vector<Box> runs = screentest::dark_runs(*shot, kTextArea);
      if (runs.size() == 1 && runs[0].top == 0 && runs[0].bottom == kShotHeight - 1) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The pixels of a box, for telling two states of a text apart.
std::vector<uint8_t> pixels_of(const Shot& shot, const Box& box) {
  std::vector<uint8_t> out;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) out.push_back(shot.at(x, y).g);
  }
  return out;
}

// Waits for a shot of the window whose text satisfies done (real time: the
// tool runs in its own process; the limit keeps a broken run from hanging).
template <typename Done>
std::optional<WindowText> wait_for_window(Done done, Shot* shot_out = nullptr) {
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> shot = screentest::capture_screen(kShotWidth, kShotHeight);
    if (shot) {
      std::optional<WindowText> text = read_window(*shot);
      if (text && done(*shot, *text)) {
        if (shot_out != nullptr) *shot_out = *shot;
        return text;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(JoyConfigOnScreen, PromptsRecordsEachStepAndStoresTheValues) {
  std::optional<Shot> root = screentest::capture_screen(kShotWidth, kShotHeight);
  ASSERT_TRUE(root) << "no X display (run under xvfb-run)";
  ASSERT_GT(screentest::dark_runs(*root, kTextArea).size(), 0u);

  jvsboard::BoardProcess board(ZEF_JVS_BOARD, {});
  std::string error;
  ASSERT_TRUE(board.start(&error)) << error;

  plattest::IsolatedSettings settings;
  const std::string registry = settings.dir().file("registry.reg");
  plattest::ScopedEnv port("ZEF_SERIAL_COM2", board.pty_path());
  plattest::ScopedEnv sense("ZEF_SERIAL_SENSE", std::string("file"));
  plattest::ScopedEnv sense_file("ZEF_SERIAL_SENSE_FILE", board.sense_path());
  plattest::ScopedEnv store("ZEF_REGISTRY_FILE", registry);

  // The value each step will find on its channel (board channels count
  // from 1, AnalogVol::raw from 0).
  const uint16_t recorded[joycfg::kStepCount] = {120, 64000, 300, 41000, 52000, 900, 1500, 60000};
  ASSERT_EQ(board.command("analog 1 8 0"), "ok");

  std::optional<plat::Process> tool = plat::Process::start(launcher::quote_argument(ZEF_JOYCFG), "");
  ASSERT_TRUE(tool);

  // The window: prompt, then the eight values at x = 10, 20 pixels apart.
  Shot shot;
  std::optional<WindowText> text = wait_for_window([](const Shot&, const WindowText&) { return true; }, &shot);
  if (!text) {
    std::optional<Shot> last = screentest::capture_screen(kShotWidth, kShotHeight);
    std::string runs;
    if (last) {
      for (const Box& b : screentest::dark_runs(*last, kValueArea)) {
        runs += " [" + std::to_string(b.left) + "," + std::to_string(b.top) + ".." + std::to_string(b.right) + "," +
                std::to_string(b.bottom) + "]";
      }
      if (const char* keep = std::getenv("ZEF_SCREENSHOT_DIR"))
        screentest::save_ppm(*last, std::string(keep) + "/joycfg.ppm");
    }
    FAIL() << "the window did not appear; dark runs:" << runs;
  }
  EXPECT_GT(text->values[0].top, text->prompt.bottom);
  for (const Box& value : text->values) {
    EXPECT_GE(value.left, 10);
    EXPECT_LE(value.left, 13);
  }
  EXPECT_GT(text->prompt.right - text->prompt.left, 200) << "the prompt is a long line";

  // Channel 8 (raw[7]) is the test's marker: a value the window shows only
  // after a tick that saw everything the board was told before it.
  int marker = 0;
  auto show_marker = [&](Shot* out) {
    marker = marker == 0 ? 11111 : 0;
    EXPECT_EQ(board.command("analog 1 8 " + std::to_string(marker)), "ok");
    const int wide = marker != 0;
    return wait_for_window(
        [wide](const Shot&, const WindowText& t) {
          // "0" is one digit, "11111" five.
          return (t.values[7].right - t.values[7].left > 20) == static_cast<bool>(wide);
        },
        out);
  };

  for (int step = 0; step < joycfg::kStepCount; ++step) {
    SCOPED_TRACE(step);
    const int channel = joycfg::calibration_step(step).channel + 1;
    ASSERT_EQ(board.command("analog 1 " + std::to_string(channel) + " " + std::to_string(recorded[step])), "ok");
    text = show_marker(&shot);
    ASSERT_TRUE(text) << "the values did not follow the board";
    const Box prompt = text->prompt;
    const std::vector<uint8_t> before = pixels_of(shot, prompt);

    // The button (player 1, first byte bit 7), held until the tool moves on.
    ASSERT_EQ(board.command("switch 1 " + std::to_string(1u << 23)), "ok");
    if (step + 1 == joycfg::kStepCount) break;  // the eighth closes the window
    text = wait_for_window(
        [&](const Shot& s, const WindowText& t) {
          return t.prompt.top == prompt.top && pixels_of(s, prompt) != before;
        },
        &shot);
    ASSERT_TRUE(text) << "the prompt did not move on";
    const std::vector<uint8_t> next = pixels_of(shot, prompt);
    // Still held over more ticks: no second step.  Then released.
    ASSERT_TRUE(show_marker(&shot));
    EXPECT_EQ(pixels_of(shot, prompt), next) << "a held button counted twice";
    ASSERT_EQ(board.command("switch 1 0"), "ok");
  }

  ASSERT_TRUE(wait_until_closed()) << "the window is still up";
  EXPECT_EQ(tool->wait(), 0);

  plat::override_setting("registry.file", registry);
  std::optional<plat::RegistryKey> key = plat::RegistryKey::open(joycfg::kRegistryKey);
  ASSERT_TRUE(key);
  for (int step = 0; step < joycfg::kStepCount; ++step) {
    const char* name = joycfg::calibration_step(step).value_name;
    SCOPED_TRACE(name);
    EXPECT_EQ(key->get_dword(name), recorded[step]);
  }
  plat::override_setting("registry.file", std::nullopt);
}

// The technician ends early through the menu (File, then its one entry,
// chosen from the keyboard once the menu is open): the window closes and
// nothing is stored, though a step was recorded.
TEST(JoyConfigOnScreen, ClosedFromTheMenuBeforeTheLastStepStoresNothing) {
  ASSERT_TRUE(screentest::capture_screen(kShotWidth, kShotHeight)) << "no X display (run under xvfb-run)";
  jvsboard::BoardProcess board(ZEF_JVS_BOARD, {});
  std::string error;
  ASSERT_TRUE(board.start(&error)) << error;

  plattest::IsolatedSettings settings;
  const std::string registry = settings.dir().file("registry.reg");
  plattest::ScopedEnv port("ZEF_SERIAL_COM2", board.pty_path());
  plattest::ScopedEnv sense("ZEF_SERIAL_SENSE", std::string("file"));
  plattest::ScopedEnv sense_file("ZEF_SERIAL_SENSE_FILE", board.sense_path());
  plattest::ScopedEnv store("ZEF_REGISTRY_FILE", registry);
  ASSERT_EQ(board.command("switch 1 " + std::to_string(1u << 23)), "ok");

  std::optional<plat::Process> tool = plat::Process::start(launcher::quote_argument(ZEF_JOYCFG), "");
  ASSERT_TRUE(tool);
  Shot shot;
  std::optional<WindowText> first = wait_for_window([](const Shot&, const WindowText&) { return true; }, &shot);
  ASSERT_TRUE(first) << "the window did not appear";
  // The button held at the start counts at once: the prompt moves on.
  const std::vector<uint8_t> step_zero = pixels_of(shot, first->prompt);
  std::optional<WindowText> text = wait_for_window([&](const Shot& s, const WindowText& t) {
    return t.prompt.top == first->prompt.top && pixels_of(s, first->prompt) != step_zero;
  });
  ASSERT_TRUE(text) << "the held button did not count";
  ASSERT_EQ(board.command("switch 1 0"), "ok");

  // The menu bar's first label ("File") is the run above the prompt.
  std::vector<Box> runs = screentest::dark_runs(shot, kValueArea);
  ASSERT_GE(runs.size(), 10u);
  const Box& menu = runs[runs.size() - 10];
  ASSERT_TRUE(screentest::click(menu.left + 8, (menu.top + menu.bottom) / 2));
  // The open menu shows below its label, over the window's text.
  const Box below{menu.left, menu.bottom + 4, menu.left + 150, menu.bottom + 60};
  const std::vector<uint8_t> closed = pixels_of(shot, below);
  bool opened = false;
  for (int i = 0; i < 600 && !opened; ++i) {
    std::optional<Shot> now = screentest::capture_screen(kShotWidth, kShotHeight);
    opened = now && pixels_of(*now, below) != closed;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(opened) << "the menu did not open";
  ASSERT_TRUE(screentest::press_key("Down"));
  ASSERT_TRUE(screentest::press_key("Return"));

  ASSERT_TRUE(wait_until_closed()) << "the window is still up";
  EXPECT_EQ(tool->wait(), 0);
  plat::override_setting("registry.file", registry);
  EXPECT_FALSE(plat::RegistryKey::open(joycfg::kRegistryKey)) << "something was stored";
  plat::override_setting("registry.file", std::nullopt);
}

}  // namespace

// The stick calibration tool as a technician sees it: the real program on
// an X display (Xvfb under xvfb-run, patterned root window), its I/O
// library on a simulated JVS board in another process (jvs-board behind a
// pseudo-terminal, named to the library as "COM2"), screenshots read back
// as pixels.  The prompt and the eight raw values stand where they belong
// and follow the board; every button press moves the prompt on; after the
// eighth the window closes and the registry holds the values recorded.
// The menu closes the window early; the version (its about box) and the
// warning when there is no board open as boxes of their own that go on
// Enter.
//
// On Windows the program runs under Wine on such a display
// (tests/tools/wine_screen.sh): the board is the Linux jvs-board beside
// Wine, its pseudo-terminal the prefix's COM7, its control lines reached
// through a loopback connection the script names; the registry is the
// prefix's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "screen_shot.h"
#include "test_support.h"
#include "tools/joycfg/stick_calibration.h"
#include "tools/launcher/boot_command.h"
#ifdef _WIN32
#include "platform/socket.h"
#else
#include "sim/jvs/board/board_process.h"
#endif

namespace {

using screentest::Box;
using screentest::Shot;

// Where the window's text is read.  Linux: the window opens at the top-left
// corner of a display without a window manager and the GTK window's
// content starts there; the prompt is long, the values are short.  Windows:
// found on the screen once the window shows (its frame is Wine's).
struct Layout {
  int shot_width = 620;
  int shot_height = 300;
  Box text_area{4, 0, 619, 299};
  Box value_area{4, 0, 120, 299};
  int content_left = 0;  // the x the program's own coordinates start at
};

// The text of the window as runs of dark rows: the prompt and the eight
// values are the last nine (the menu bar's labels come before them, and
// under Wine the root window's pattern above the window before those).
struct WindowText {
  Box prompt;
  std::vector<Box> values;
};

std::optional<WindowText> read_window(const Shot& shot, const Layout& layout) {
  std::vector<Box> runs = screentest::dark_runs(shot, layout.value_area);
  if (runs.size() < 10) return std::nullopt;
  WindowText text;
  text.values.assign(runs.end() - 8, runs.end());
  // The prompt's run across its whole width.
  std::vector<Box> wide = screentest::dark_runs(shot, layout.text_area);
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

std::optional<Shot> capture(const Layout& layout) {
  return screentest::capture_screen(layout.shot_width, layout.shot_height);
}

// Linux: the fixed layout.  Windows: waits (bounded) until the tool's window
// shows and takes its place: the area from the top of its frame (caption
// and menu bar) down to the bottom of its content, between the content's
// sides.
std::optional<Layout> find_layout() {
#ifdef _WIN32
  for (int i = 0; i < 600; ++i) {
    if (std::optional<screentest::WindowPlace> place = screentest::find_window(joycfg::kWindowTitle)) {
      Layout layout;
      const Box& c = place->content;
      layout.shot_width = place->frame.right + 1;
      layout.shot_height = place->frame.bottom + 1;
      layout.text_area = Box{c.left + 4, place->frame.top < 0 ? 0 : place->frame.top, c.right, c.bottom};
      layout.value_area = Box{c.left + 4, layout.text_area.top, c.left + 120, c.bottom};
      layout.content_left = c.left;
      return layout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
#else
  return Layout{};
#endif
}

// Waits until the window is gone: the root window's pattern, a dark pixel
// on every row, fills the area it took again.  Bounded, so a tool that does
// not close fails the test instead of holding it up.
bool wait_until_closed(const Layout& layout) {
  const Box& area = layout.text_area;
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> shot = capture(layout);
    if (shot) {
      std::vector<Box> runs = screentest::dark_runs(*shot, area);
      if (runs.size() == 1 && runs[0].top == area.top && runs[0].bottom == area.bottom) return true;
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
std::optional<WindowText> wait_for_window(const Layout& layout, Done done, Shot* shot_out = nullptr) {
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> shot = capture(layout);
    if (shot) {
      std::optional<WindowText> text = read_window(*shot, layout);
      if (text && done(*shot, *text)) {
        if (shot_out != nullptr) *shot_out = *shot;
        return text;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The dark runs of the value area, for a failure's message; the shot is
// kept when ZEF_SCREENSHOT_DIR names a folder.
std::string describe_screen(const Layout& layout) {
  std::optional<Shot> last = capture(layout);
  std::string runs;
  if (last) {
    for (const Box& b : screentest::dark_runs(*last, layout.value_area)) {
      runs += " [" + std::to_string(b.left) + "," + std::to_string(b.top) + ".." + std::to_string(b.right) + "," +
              std::to_string(b.bottom) + "]";
    }
    if (const char* keep = std::getenv("ZEF_SCREENSHOT_DIR")) {
      screentest::save_ppm(*last, std::string(keep) + "/joycfg.ppm");
    }
  }
  return runs;
}

// The menu bar's labels as seen in the shot: the run of dark rows above the
// prompt ("File" at its left), cut where the gap between two labels is.
std::vector<Box> menu_labels(const Shot& shot, const Layout& layout) {
  std::vector<Box> runs = screentest::dark_runs(shot, layout.value_area);
  std::vector<Box> labels;
  if (runs.size() < 10) return labels;
  const Box& bar = runs[runs.size() - 10];
  int gap = 0;
  for (int x = bar.left; x <= layout.text_area.right; ++x) {
    bool dark = false;
    for (int y = bar.top; y <= bar.bottom && !dark; ++y) {
      const screentest::Pixel& p = shot.at(x, y);
      dark = p.r < 128 && p.g < 128 && p.b < 128;
    }
    if (!dark) {
      ++gap;
      continue;
    }
    // Characters of one label stand closer than this.
    if (labels.empty() || gap >= 10) labels.push_back(Box{x, bar.top, x, bar.bottom});
    labels.back().right = x;
    gap = 0;
  }
  return labels;
}

// Opens the menu under the label (a click, as a person does) and chooses its
// first entry from the keyboard once it shows.  The shot is the window as it
// stands before.
testing::AssertionResult choose_first_entry(const Shot& shot, const Layout& layout, size_t label) {
  std::vector<Box> labels = menu_labels(shot, layout);
  if (labels.size() <= label) return testing::AssertionFailure() << "no menu label " << label;
  const Box& menu = labels[label];
  if (!screentest::click(menu.left + 8, (menu.top + menu.bottom) / 2)) {
    return testing::AssertionFailure() << "no click";
  }
  // The open menu shows below its label, over the window's text.
  const Box below{menu.left, menu.bottom + 4, menu.left + 150, menu.bottom + 60};
  const std::vector<uint8_t> closed = pixels_of(shot, below);
  bool opened = false;
  for (int i = 0; i < 600 && !opened; ++i) {
    std::optional<Shot> now = capture(layout);
    opened = now && pixels_of(*now, below) != closed;
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!opened) return testing::AssertionFailure() << "the menu did not open";
  if (!screentest::press_key("Down") || !screentest::press_key("Return")) {
    return testing::AssertionFailure() << "no keys";
  }
  return testing::AssertionSuccess();
}

// The box around the pixels that differ between two shots of one size.
Box changed_box(const Shot& a, const Shot& b) {
  Box box{a.width, a.height, -1, -1};
  for (int y = 0; y < a.height && y < b.height; ++y) {
    for (int x = 0; x < a.width && x < b.width; ++x) {
      const screentest::Pixel& p = a.at(x, y);
      const screentest::Pixel& q = b.at(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) {
        if (x < box.left) box.left = x;
        if (x > box.right) box.right = x;
        if (y < box.top) box.top = y;
        if (y > box.bottom) box.bottom = y;
      }
    }
  }
  return box;
}

#ifdef _WIN32

// jvs-board beside Wine, driven over the loopback connection the script
// names in ZEF_TEST_JVS_BOARD_CONTROL: every connection is a fresh board,
// its standard streams the connection, its pseudo-terminal the port in
// ZEF_TEST_JVS_BOARD_PORT.
class TestBoard {
 public:
  static bool available() {
    return std::getenv("ZEF_TEST_JVS_BOARD_CONTROL") != nullptr && std::getenv("ZEF_TEST_JVS_BOARD_PORT") != nullptr;
  }

  bool start(std::string* error) {
    const std::string control = std::getenv("ZEF_TEST_JVS_BOARD_CONTROL");
    const size_t colon = control.rfind(':');
    std::optional<plat::Ipv4Address> address = plat::parse_dotted_ipv4(control.substr(0, colon));
    if (!net_.ok() || colon == std::string::npos || !address) {
      *error = "no connection to " + control;
      return false;
    }
    socket_ = plat::Socket::tcp();
    if (!socket_.connect(plat::Ipv4Endpoint{*address, static_cast<uint16_t>(std::atoi(control.c_str() + colon + 1))})) {
      *error = "cannot connect to " + control;
      return false;
    }
    // The start lines: "pty <path>", "sense <file>", "ready".
    for (;;) {
      std::optional<std::string> line = read_line();
      if (!line) {
        *error = "the board did not start";
        return false;
      }
      if (line->rfind("sense ", 0) == 0) sense_ = "Z:" + line->substr(6);
      if (*line == "ready") break;
    }
    if (sense_.empty()) *error = "the board named no sense file";
    return !sense_.empty();
  }

  std::string command(const std::string& line) {
    const std::string sent = line + "\n";
    if (!socket_.send_all(sent.data(), sent.size())) return "<no answer>";
    return read_line().value_or("<no answer>");
  }

  // The port and sense file as the I/O library's settings name them.
  std::string port() const { return std::getenv("ZEF_TEST_JVS_BOARD_PORT"); }
  const std::string& sense() const { return sense_; }

 private:
  // One line, bounded in time (a board that stopped answering fails the
  // test) and in length.
  std::optional<std::string> read_line() {
    for (;;) {
      const size_t end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (received_.size() > 4096 || socket_.wait_readable(10'000) != plat::WaitResult::readable) return std::nullopt;
      char buf[512];
      const int n = socket_.recv(buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  plat::NetScope net_;
  plat::Socket socket_;
  std::string received_;
  std::string sense_;
};

// The values land in the prefix's own registry, which the test clears
// before and after.
class CalibrationStore {
 public:
  explicit CalibrationStore(const plattest::TempDir&) { plat::RegistryKey::remove(joycfg::kRegistryKey); }
  ~CalibrationStore() { plat::RegistryKey::remove(joycfg::kRegistryKey); }
  std::optional<plat::RegistryKey> open() const { return plat::RegistryKey::open(joycfg::kRegistryKey); }
};

#else

// jvs-board in a child process, its pseudo-terminal named to the library.
class TestBoard {
 public:
  static bool available() { return true; }
  bool start(std::string* error) { return board_.start(error); }
  std::string command(const std::string& line) { return board_.command(line); }
  std::string port() const { return board_.pty_path(); }
  const std::string& sense() const { return board_.sense_path(); }

 private:
  jvsboard::BoardProcess board_{ZEF_JVS_BOARD, {}};
};

// The registry is its file store in the test's folder, read back through
// the same setting.
class CalibrationStore {
 public:
  explicit CalibrationStore(const plattest::TempDir& dir)
      : file_(dir.file("registry.reg")), env_("ZEF_REGISTRY_FILE", file_) {}
  std::optional<plat::RegistryKey> open() const {
    plat::override_setting("registry.file", file_);
    std::optional<plat::RegistryKey> key = plat::RegistryKey::open(joycfg::kRegistryKey);
    plat::override_setting("registry.file", std::nullopt);
    return key;
  }

 private:
  std::string file_;
  plattest::ScopedEnv env_;
};

#endif

// The tool's settings for the board: its port as COM2, the sense line read
// from the board's file.
struct BoardSettings {
  explicit BoardSettings(const TestBoard& board)
      : port("ZEF_SERIAL_COM2", board.port()),
        sense("ZEF_SERIAL_SENSE", std::string("file")),
        sense_file("ZEF_SERIAL_SENSE_FILE", board.sense()) {}
  plattest::ScopedEnv port, sense, sense_file;
};

// A display, the board, settings of the test's own that point the tool at
// the board, and the calibration store; StartTool runs the tool and finds
// its window.
class JoyConfigOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screentest::capture_screen()) << "no display (run under xvfb-run, or tests/tools/wine_screen.sh)";
    if (!TestBoard::available()) GTEST_SKIP() << "no board beside Wine (tests/tools/wine_screen.sh names it)";
    std::string error;
    ASSERT_TRUE(board_.start(&error)) << error;
    store_.emplace(settings_.dir());
    to_board_.emplace(board_);
  }

  // The tool's window as it stands, or nullopt (a failure recorded) when
  // the tool did not start or its window did not appear.
  std::optional<Layout> StartTool() {
    tool_ = plat::Process::start(launcher::quote_argument(ZEF_JOYCFG), "");
    if (!tool_) {
      ADD_FAILURE() << "the tool did not start";
      return std::nullopt;
    }
    std::optional<Layout> found = find_layout();
    if (!found) ADD_FAILURE() << "the window did not appear";
    return found;
  }

  TestBoard board_;
  plattest::IsolatedSettings settings_;
  std::optional<CalibrationStore> store_;
  std::optional<BoardSettings> to_board_;
  std::optional<plat::Process> tool_;
};

TEST_F(JoyConfigOnScreen, PromptsRecordsEachStepAndStoresTheValues) {
  std::optional<Shot> root = screentest::capture_screen();
  ASSERT_TRUE(root);
  ASSERT_GT(screentest::dark_runs(*root, Box{0, 0, root->width - 1, root->height - 1}).size(), 0u)
      << "the root window should show its pattern";

  // The value each step will find on its channel (board channels count
  // from 1, AnalogVol::raw from 0).
  const uint16_t recorded[joycfg::kStepCount] = {120, 64000, 300, 41000, 52000, 900, 1500, 60000};
  ASSERT_EQ(board_.command("analog 1 8 0"), "ok");

  const std::optional<Layout> found = StartTool();
  ASSERT_TRUE(found);
  const Layout layout = *found;

  // The window: prompt, then the eight values at x = 10, 20 pixels apart.
  Shot shot;
  std::optional<WindowText> text = wait_for_window(
      layout, [](const Shot&, const WindowText&) { return true; }, &shot);
  if (!text) FAIL() << "the window's text did not appear; dark runs:" << describe_screen(layout);
  EXPECT_GT(text->values[0].top, text->prompt.bottom);
  for (const Box& value : text->values) {
    EXPECT_GE(value.left, layout.content_left + 10);
    EXPECT_LE(value.left, layout.content_left + 13);
  }
  EXPECT_GT(text->prompt.right - text->prompt.left, 200) << "the prompt is a long line";

  // Channel 8 (raw[7]) is the test's marker: a value the window shows only
  // after a tick that saw everything the board was told before it.
  int marker = 0;
  auto show_marker = [&](Shot* out) {
    marker = marker == 0 ? 11111 : 0;
    EXPECT_EQ(board_.command("analog 1 8 " + std::to_string(marker)), "ok");
    const int wide = marker != 0;
    return wait_for_window(
        layout,
        [wide](const Shot&, const WindowText& t) {
          // "0" is one digit, "11111" five.
          return (t.values[7].right - t.values[7].left > 20) == static_cast<bool>(wide);
        },
        out);
  };

  for (int step = 0; step < joycfg::kStepCount; ++step) {
    SCOPED_TRACE(step);
    const int channel = joycfg::calibration_step(step).channel + 1;
    ASSERT_EQ(board_.command("analog 1 " + std::to_string(channel) + " " + std::to_string(recorded[step])), "ok");
    text = show_marker(&shot);
    ASSERT_TRUE(text) << "the values did not follow the board; dark runs:" << describe_screen(layout);
    const Box prompt = text->prompt;
    const std::vector<uint8_t> before = pixels_of(shot, prompt);

    // The button (player 1, first byte bit 7), held until the tool moves on.
    ASSERT_EQ(board_.command("switch 1 " + std::to_string(1u << 23)), "ok");
    if (step + 1 == joycfg::kStepCount) break;  // the eighth closes the window
    text = wait_for_window(
        layout,
        [&](const Shot& s, const WindowText& t) {
          return t.prompt.top == prompt.top && pixels_of(s, prompt) != before;
        },
        &shot);
    ASSERT_TRUE(text) << "the prompt did not move on";
    const std::vector<uint8_t> next = pixels_of(shot, prompt);
    // Still held over more ticks: no second step.  Then released.
    ASSERT_TRUE(show_marker(&shot));
    EXPECT_EQ(pixels_of(shot, prompt), next) << "a held button counted twice";
    ASSERT_EQ(board_.command("switch 1 0"), "ok");
  }

  ASSERT_TRUE(wait_until_closed(layout)) << "the window is still up";
  EXPECT_EQ(tool_->wait(), 0);

  std::optional<plat::RegistryKey> key = store_->open();
  ASSERT_TRUE(key);
  for (int step = 0; step < joycfg::kStepCount; ++step) {
    const char* name = joycfg::calibration_step(step).value_name;
    SCOPED_TRACE(name);
    EXPECT_EQ(key->get_dword(name), recorded[step]);
  }
}

// The technician ends early through the menu (File, then its one entry,
// chosen from the keyboard once the menu is open): the window closes and
// nothing is stored, though a step was recorded.
TEST_F(JoyConfigOnScreen, ClosedFromTheMenuBeforeTheLastStepStoresNothing) {
  ASSERT_EQ(board_.command("switch 1 " + std::to_string(1u << 23)), "ok");

  const std::optional<Layout> found = StartTool();
  ASSERT_TRUE(found);
  const Layout layout = *found;
  Shot shot;
  std::optional<WindowText> first = wait_for_window(
      layout, [](const Shot&, const WindowText&) { return true; }, &shot);
  ASSERT_TRUE(first) << "the window's text did not appear; dark runs:" << describe_screen(layout);
  // The button held at the start counts at once: the prompt moves on.
  const std::vector<uint8_t> step_zero = pixels_of(shot, first->prompt);
  // (The shot kept is the window as it now stands, which the open menu is
  // then told apart from.)
  std::optional<WindowText> text = wait_for_window(
      layout,
      [&](const Shot& s, const WindowText& t) {
        return t.prompt.top == first->prompt.top && pixels_of(s, first->prompt) != step_zero;
      },
      &shot);
  ASSERT_TRUE(text) << "the held button did not count";
  ASSERT_EQ(board_.command("switch 1 0"), "ok");

  // File, its one entry.
  ASSERT_TRUE(choose_first_entry(shot, layout, 0));

  ASSERT_TRUE(wait_until_closed(layout)) << "the window is still up";
  EXPECT_EQ(tool_->wait(), 0);
  EXPECT_FALSE(store_->open()) << "something was stored";
}

// Help, its one entry: the version shows in a box of its own, a new
// window with text on the screen, which goes on Enter and leaves the
// window as it was.
TEST_F(JoyConfigOnScreen, ShowsItsVersionInABoxThatGoesOnEnter) {
  const std::optional<Layout> found = StartTool();
  ASSERT_TRUE(found);
  const Layout layout = *found;
  Shot shot;
  ASSERT_TRUE(wait_for_window(
      layout, [](const Shot&, const WindowText&) { return true; }, &shot))
      << "the window's text did not appear; dark runs:" << describe_screen(layout);
  // The whole screen as it stands (the box may open anywhere on it).
  std::optional<Shot> before = screentest::capture_screen();
  ASSERT_TRUE(before);

  ASSERT_TRUE(choose_first_entry(shot, layout, 1));
  // The box: the screen settles (two shots alike) on something new, a
  // box of some size with lines of text in it (the version, the button's
  // label).
  Box box;
  std::optional<Shot> last;
  for (int i = 0; i < 600; ++i) {
    std::optional<Shot> now = screentest::capture_screen();
    if (now && last) {
      const Box changed = changed_box(*before, *now);
      if (changed_box(*last, *now).empty() && !changed.empty() && changed.right - changed.left >= 80 &&
          changed.bottom - changed.top >= 40 && screentest::dark_runs(*now, changed).size() >= 2) {
        box = changed;
        break;
      }
    }
    last = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(box.empty()) << "no box appeared";

  // A click on the box's own ground (its corner, away from the button)
  // brings it to the front for the keyboard, then Enter.
  ASSERT_TRUE(screentest::click(box.left + 2, box.top + 2));
  ASSERT_TRUE(screentest::press_key("Return"));
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    std::optional<Shot> now = screentest::capture_screen();
    gone = now && changed_box(*before, *now).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(gone) << "the box is still up";

  // The window is still there, and closes through its menu.
  ASSERT_TRUE(choose_first_entry(shot, layout, 0));
  ASSERT_TRUE(wait_until_closed(layout)) << "the window is still up";
  EXPECT_EQ(tool_->wait(), 0);
}

// Where something shows that is neither the root window's pattern nor the
// tool's own text: outside the tool's frame the screen should be the
// pattern it was before the tool started; inside, the ground right of the
// values and below the prompt should be empty.
Box foreign_box(const Shot& root, const Shot& now, const Box& frame, const Layout& layout, const WindowText& text) {
  Box box{now.width, now.height, -1, -1};
  auto add = [&box](int x, int y) {
    if (x < box.left) box.left = x;
    if (x > box.right) box.right = x;
    if (y < box.top) box.top = y;
    if (y > box.bottom) box.bottom = y;
  };
  for (int y = 0; y < now.height && y < root.height; ++y) {
    for (int x = 0; x < now.width && x < root.width; ++x) {
      const bool inside = x >= frame.left && x <= frame.right && y >= frame.top && y <= frame.bottom;
      const screentest::Pixel& p = now.at(x, y);
      if (!inside) {
        const screentest::Pixel& q = root.at(x, y);
        if (p.r != q.r || p.g != q.g || p.b != q.b) add(x, y);
      } else if (x >= layout.content_left + 40 && x <= layout.text_area.right && y > text.prompt.bottom + 4 &&
                 y <= layout.text_area.bottom && p.r < 128 && p.g < 128 && p.b < 128) {
        add(x, y);
      }
    }
  }
  return box;
}

// Without its board the tool says so in a warning box over its window (a
// new window with text), which goes on Enter; the window stays, its
// values at 0, until closed through its menu, and the tool exits 1.
TEST(JoyConfigWithoutBoardOnScreen, WarnsInABoxThatGoesOnEnter) {
  std::optional<Shot> root = screentest::capture_screen();
  ASSERT_TRUE(root) << "no display (run under xvfb-run, or tests/tools/wine_screen.sh)";
  plattest::IsolatedSettings settings;
  // A port that is not there: the I/O library cannot start.
  plattest::ScopedEnv port("ZEF_SERIAL_COM2", settings.dir().file("no-board"));

  std::optional<plat::Process> tool = plat::Process::start(launcher::quote_argument(ZEF_JOYCFG), "");
  ASSERT_TRUE(tool);
  std::optional<Layout> found = find_layout();
  ASSERT_TRUE(found) << "the window did not appear";
  const Layout layout = *found;
  Shot shot;
  std::optional<WindowText> text = wait_for_window(
      layout, [](const Shot&, const WindowText&) { return true; }, &shot);
  ASSERT_TRUE(text) << "the window's text did not appear; dark runs:" << describe_screen(layout);
  // The tool's frame: Windows knows it; on Linux it is what differs from
  // the pattern at the top-left corner (the box there stands inside it).
  Box frame = changed_box(*root, *screentest::capture_screen());
#ifdef _WIN32
  std::optional<screentest::WindowPlace> place = screentest::find_window(joycfg::kWindowTitle);
  ASSERT_TRUE(place);
  frame = place->frame;
#endif

  Box box;
  for (int i = 0; i < 600 && box.empty(); ++i) {
    std::optional<Shot> now = screentest::capture_screen();
    if (now) {
      const Box found_box = foreign_box(*root, *now, frame, layout, *text);
      if (found_box.right - found_box.left >= 40 && found_box.bottom - found_box.top >= 10) box = found_box;
    }
    if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(box.empty()) << "no warning appeared";

  ASSERT_TRUE(screentest::click(box.left + 2, box.top + 2));
  ASSERT_TRUE(screentest::press_key("Return"));
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    std::optional<Shot> now = screentest::capture_screen();
    gone = now && foreign_box(*root, *now, frame, layout, *text).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(gone) << "the warning is still up";

  std::optional<WindowText> after = wait_for_window(
      layout, [](const Shot&, const WindowText& t) { return t.values[7].right - t.values[7].left < 20; }, &shot);
  ASSERT_TRUE(after) << "the window went with the warning";
  ASSERT_TRUE(choose_first_entry(shot, layout, 0));
  ASSERT_TRUE(wait_until_closed(layout)) << "the window is still up";
  // A calibration without I/O did nothing: the status says so.
  EXPECT_EQ(tool->wait(), 1);
}

}  // namespace

// The error screen's logic: the text for each command line (Shift_JIS in
// the program, compared here as UTF-8), the number rule, the text's place,
// the tick count that ends the screen, and the restart's dry run.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/restart.h"
#include "platform/settings.h"
#include "test_support.h"
#include "tools/haltscreen/halt_screen.h"

namespace {

TEST(HaltScreenText, FaultWordAndParameter) {
  const struct {
    const char* command_line;
    const char* utf8;
  } cases[] = {
      {"vek 12", "ＶＥＫ　ＥＲＲＯＲ(12)"},
      {"vek", "ＶＥＫ　ＥＲＲＯＲ(0)"},  // no number: 0
      {"vek ", "ＶＥＫ　ＥＲＲＯＲ(0)"},
      {"vek -3", "ＶＥＫ　ＥＲＲＯＲ(-3)"},
      {"vek 7x", "ＶＥＫ　ＥＲＲＯＲ(7)"},
      {"vek  5", "ＶＥＫ　ＥＲＲＯＲ(5)"},  // the parameter's own leading blank is skipped by the number rule
      {"vek 99999999999999999999", "ＶＥＫ　ＥＲＲＯＲ(2147483647)"},
      {"service", "ＳＥＲＶＩＣＥ　ＳＷＩＴＣＨ　ＥＲＲＯＲ"},
      {"service now", "ＳＥＲＶＩＣＥ　ＳＷＩＴＣＨ　ＥＲＲＯＲ"},
      {"coin", "ＣＯＩＮ　ＥＲＲＯＲ"},
      {"", "エラー"},
      // The word is compared exactly: case matters, a tab is no separator.
      {"VEK 12", "エラー"},
      {"Coin", "エラー"},
      {"vek\t12", "エラー"},
      {" vek 12", "エラー"},
      {"unknown", "エラー"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_EQ(plat::cp932_to_utf8(haltscreen::fault_text(c.command_line)), c.utf8);
  }
}

TEST(HaltScreenText, IsShiftJisInTheProgram) {
  // "エラー" in code page 932.
  EXPECT_EQ(haltscreen::fault_text(""), "\x83\x47\x83\x89\x81\x5B");
  EXPECT_EQ(plat::cp932_to_utf8(haltscreen::text_font().face), "ＭＳ ゴシック");
}

TEST(HaltScreenText, NumbersAsAtoiReadsThem) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  \t42", 42},
      {"+42", 42},
      {"-42", -42},
      {"- 42", 0},
      {"12ab", 12},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"-99999999999999999999999", INT_MIN},
      {"000000000000000000000000000007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(haltscreen::read_number(c.text), c.value);
  }
}

TEST(HaltScreenText, CentredOnTheLineAt369ByItsBytes) {
  const struct {
    const char* command_line;
    int x;
  } cases[] = {
      {"", (1360 - 16 * 6) / 2},          // 3 full-width characters
      {"coin", (1360 - 16 * 20) / 2},     // 10 full-width (the space is one too)
      {"vek 12", (1360 - 16 * 22) / 2},   // 9 full-width and 4 half-width
      {"service", (1360 - 16 * 40) / 2},  // 20 full-width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    haltscreen::TextPosition p = haltscreen::text_position(haltscreen::fault_text(c.command_line));
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, 369);
  }
}

TEST(HaltScreenTicks, TheFifthTickEndsTheScreenOnce) {
  haltscreen::TickCountdown countdown;
  std::vector<bool> ends;
  for (int i = 0; i < 8; ++i) ends.push_back(countdown.tick());
  EXPECT_EQ(ends, (std::vector<bool>{false, false, false, false, true, false, false, false}));
  EXPECT_EQ(countdown.ticks(), 8);
}

TEST(HaltScreenTicks, OneEndAmongTicksFromManyThreads) {
  haltscreen::TickCountdown countdown;
  std::atomic<int> ends{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (countdown.tick()) ++ends;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ends.load(), 1);
}

TEST(Restart, DryRunRecordsEachRequestAndNothingElse) {
  plattest::IsolatedSettings settings;
  const std::string record = settings.dir().file("restart.txt");
  plat::override_setting("restart.record", record);
  EXPECT_TRUE(plat::restart_machine());
  EXPECT_TRUE(plat::restart_machine());
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"reboot", "reboot"}));

  // A record that cannot be written is a failed request, not a restart.
  plat::override_setting("restart.record", settings.dir().file("no such folder/restart.txt"));
  EXPECT_FALSE(plat::restart_machine());
  plat::override_setting("restart.record", std::nullopt);
}

}  // namespace

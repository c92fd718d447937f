// The stick calibration's logic: the eight steps with their channels, the
// armed flag, what the window shows and where, the debug lines, and the
// registry values (the file store standing in for the registry).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "test_support.h"
#include "tools/joycfg/io_failure.h"
#include "tools/joycfg/stick_calibration.h"

namespace {

using joycfg::StickCalibration;
using Tick = StickCalibration::Tick;

constexpr uint32_t kPressed = 1u << 23;

// Sticks whose channel i reads base + i.
AnalogVol sticks_at(uint16_t base) {
  AnalogVol v{};
  for (int i = 0; i < 8; ++i) v.raw[i] = static_cast<uint16_t>(base + i);
  return v;
}

TEST(StickCalibration, StepsPromptsAndChannels) {
  const struct {
    const char* prompt;
    int channel;
    const char* name;
  } steps[] = {
      {"左スティックを左にいっぱい倒してボタンを押してください", 3, "LXL"},
      {"左スティックを右にいっぱい倒してボタンを押してください", 3, "LXH"},
      {"左スティックを奥にいっぱい倒してボタンを押してください", 4, "LYL"},
      {"左スティックを手前にいっぱい倒してボタンを押してください", 4, "LYH"},
      {"右スティックを奥にいっぱい倒してボタンを押してください", 1, "RYH"},
      {"右スティックを手前にいっぱい倒してボタンを押してください", 1, "RYL"},
      {"右スティックを左にいっぱい捻ってボタンを押してください", 2, "RZL"},
      {"右スティックを右にいっぱい捻ってボタンを押してください", 2, "RZH"},
  };
  StickCalibration calibration;
  for (int step = 0; step < joycfg::kStepCount; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(plat::cp932_to_utf8(calibration.prompt()), steps[step].prompt);
    EXPECT_EQ(joycfg::calibration_step(step).channel, steps[step].channel);
    EXPECT_STREQ(joycfg::calibration_step(step).value_name, steps[step].name);
    // Each step reads its own channel: the sticks differ per step.
    const uint16_t base = static_cast<uint16_t>(100 * (step + 1));
    Tick expected = step + 1 == joycfg::kStepCount ? Tick::kFinished : Tick::kRecorded;
    EXPECT_EQ(calibration.tick(sticks_at(base), kPressed), expected);
    EXPECT_EQ(calibration.value(step), base + steps[step].channel);
    EXPECT_EQ(calibration.tick(sticks_at(base), 0), Tick::kWaiting);
  }
  EXPECT_EQ(plat::cp932_to_utf8(calibration.prompt()), "完了");
  // Shift_JIS in the program: "完了" in code page 932.
  EXPECT_EQ(calibration.prompt(), "\x8a\xae\x97\xb9");
}

TEST(StickCalibration, EveryButtonOfTheMaskCountsAndNoOther) {
  for (int bit = 0; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    StickCalibration calibration;
    const bool button = bit == 23 || bit == 17 || bit == 16 || bit == 15;
    calibration.tick(sticks_at(1), 1u << bit);
    EXPECT_EQ(calibration.step(), button ? 1 : 0);
  }
}

// Ticks as (buttons) in turn; the step after each.
TEST(StickCalibration, ArmedFlagNeedsTheButtonsReleasedBetweenSteps) {
  const struct {
    const char* name;
    std::vector<uint32_t> buttons;
    std::vector<int> steps;
  } cases[] = {
      // A button held while the tool starts counts at once.
      {"held at start", {kPressed}, {1}},
      // Held across many ticks: one step only.
      {"held", {kPressed, kPressed, kPressed, 1u << 15}, {1, 1, 1, 1}},
      {"released between", {kPressed, 0, kPressed, 0, kPressed}, {1, 1, 2, 2, 3}},
      // Another button while one is held is no release.
      {"button changes while held", {1u << 23, 1u << 16, 1u << 23}, {1, 1, 1}},
      {"nothing pressed", {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StickCalibration calibration;
    std::vector<int> steps;
    for (uint32_t b : c.buttons) {
      calibration.tick(sticks_at(1), b);
      steps.push_back(calibration.step());
    }
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(StickCalibration, AfterTheEighthStepNothingMoreIsRecorded) {
  StickCalibration calibration;
  for (int step = 0; step < joycfg::kStepCount; ++step) {
    calibration.tick(sticks_at(10), kPressed);
    calibration.tick(sticks_at(10), 0);
  }
  EXPECT_EQ(calibration.tick(sticks_at(500), kPressed), Tick::kWaiting);
  EXPECT_EQ(calibration.step(), joycfg::kStepCount);
  EXPECT_EQ(calibration.value(0), 13u);
  // The sticks are still refreshed for the window.
  EXPECT_EQ(calibration.sticks().raw[0], 500);
}

TEST(StickCalibration, ScreenShowsPromptAndTheEightRawValues) {
  StickCalibration calibration;
  AnalogVol v{};
  const uint16_t raw[8] = {0, 65535, 7, 1234, 32768, 1, 99, 10000};
  for (int i = 0; i < 8; ++i) v.raw[i] = raw[i];
  calibration.tick(v, 0);
  std::vector<joycfg::ScreenText> lines = calibration.screen_text();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].x, 10);
  EXPECT_EQ(lines[0].y, 2);
  EXPECT_EQ(lines[0].text, calibration.prompt());
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i + 1].x, 10);
    EXPECT_EQ(lines[i + 1].y, 30 + 20 * i);
    EXPECT_EQ(lines[i + 1].text, std::to_string(raw[i]));
  }
}

StickCalibration calibrated() {
  // Step s records 0x100 * (s + 1) + a small part from its channel.
  StickCalibration calibration;
  for (int step = 0; step < joycfg::kStepCount; ++step) {
    calibration.tick(sticks_at(static_cast<uint16_t>(0x100 * (step + 1))), kPressed);
    calibration.tick(sticks_at(0), 0);
  }
  return calibration;
}

TEST(StickCalibration, DebugLinesInHexOnePerStep) {
  EXPECT_EQ(calibrated().debug_text(), "103\n203\n304\n404\n501\n601\n702\n802\n");
  EXPECT_EQ(StickCalibration().debug_text(), "0\n0\n0\n0\n0\n0\n0\n0\n");
}

TEST(StickCalibration, StoresTheEightValuesUnderItsKey) {
  plattest::IsolatedSettings settings;
  const std::string file = settings.dir().file("registry.reg");
  plat::override_setting("registry.file", file);
  ASSERT_TRUE(calibrated().store());

  std::optional<plat::RegistryKey> key = plat::RegistryKey::open("Software\\Keldan\\source\\zefra");
  ASSERT_TRUE(key);
  const struct {
    const char* name;
    uint32_t value;
  } values[] = {{"LXL", 0x103}, {"LXH", 0x203}, {"LYL", 0x304}, {"LYH", 0x404},
                {"RYH", 0x501}, {"RYL", 0x601}, {"RZL", 0x702}, {"RZH", 0x802}};
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(key->get_dword(v.name), v.value);
  }
  // Written in the order LXH, LXL, LYH, LYL, RYH, RYL, RZH, RZL.
  std::ifstream in(file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '"') names.push_back(line.substr(1, 3));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LXH", "LXL", "LYH", "LYL", "RYH", "RYL", "RZH", "RZL"}));
  plat::override_setting("registry.file", std::nullopt);
}

TEST(StickCalibration, NothingStoredWhereTheKeyCannotBeCreated) {
  plattest::IsolatedSettings settings;
  // The store's folder is a file: nothing can be created under it.
  const std::string blocker = settings.dir().write("blocker", "not a folder\n");
  plat::override_setting("registry.file", blocker + "/registry.reg");
  EXPECT_FALSE(calibrated().store());
  plat::override_setting("registry.file", std::nullopt);
}

}  // namespace

// What the tool says when the I/O library did not start: the port, the
// device it maps to and the OS's reason, with the setting to change.
TEST(JoyConfigIoFailure, NamesTheDeviceTheReasonAndTheSetting) {
  plattest::IsolatedSettings settings;
  const struct {
    std::string device;
    const char* reason;
  } cases[] = {
#if defined(_WIN32)
    {"\\\\.\\COM250", "(error 2)"},
#else
    {settings.dir().file("no-board"), "No such file or directory"},
    {"/dev/null", "not a serial port"},
    {settings.dir().path().string(), "Is a directory"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    plat::override_setting("serial.COM2", c.device);
    const std::string why = joycfg::io_failure_reason("COM2");
    EXPECT_NE(why.find("cannot open COM2: " + c.device + ": "), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_NE(why.find("(set serial.COM2)"), std::string::npos) << why;
  }
}

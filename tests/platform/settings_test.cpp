// Settings lookup: override, then environment, then the INI file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

using plattest::ScopedEnv;

// Fixture for the lookup tests: a test puts content in an INI file inside the isolated directory,
// points ZEF_CONFIG at it, then asks plat::setting for keys. The settings and the environment
// belong to the whole process, so what a test changes has to be undone before the next one starts.
class SettingsTest : public ::testing::Test {
 protected:
  // Writes the INI file and makes it the one ZEF_CONFIG names.
  void use_ini(const std::string& content) {
    ini_path_ = isolated_.dir().write("cabinet.ini", content);
    // Calling this again in one test is fine: emplace destroys the previous ScopedEnv before it
    // builds the new one.
    config_.emplace("ZEF_CONFIG", ini_path_);
    // Needed because file content is cached; without it, lookups could still answer from the file
    // loaded before.
    plat::reload_settings();
  }
  void TearDown() override {
    // GoogleTest runs this even when an ASSERT ends the test body early; nullopt removes the
    // override.
    for (const char* key : {"test.layered", "test.other"}) plat::override_setting(key, std::nullopt);
  }

  // Declared first, so destroyed last: config_ is gone before the directory its path points into.
  plattest::IsolatedSettings isolated_;
  std::string ini_path_;
  std::optional<ScopedEnv> config_;
};

// Every combination of the three layers holding a value for one key.
TEST_F(SettingsTest, OverrideBeatsEnvironmentBeatsFile) {
  struct Case {
    bool file, env, override_;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {false, false, false, std::nullopt}, {true, false, false, "from-file"}, {false, true, false, "from-env"},
      {true, true, false, "from-env"},     {false, false, true, "from-test"}, {true, false, true, "from-test"},
      {false, true, true, "from-test"},    {true, true, true, "from-test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << c.file << " env " << c.env << " override " << c.override_);
    // The row without a file value still has a readable file with a [test] section, just not the
    // key.
    use_ini(c.file ? "[test]\nlayered = from-file\n" : "[test]\nunrelated = 1\n");
    std::optional<ScopedEnv> env;
    // Set after use_ini has reloaded, so the row passes only if the environment is consulted at
    // lookup. The variable's scope is one iteration.
    if (c.env) env.emplace("ZEF_TEST_LAYERED", "from-env");
    if (c.override_) plat::override_setting("test.layered", "from-test");

    EXPECT_EQ(plat::setting("test.layered"), c.expect);
    // In the first row no layer has a value, so this expects "fallback"; in the others the found
    // value must win over it.
    EXPECT_EQ(plat::setting_or("test.layered", "fallback"), c.expect.value_or("fallback"));
    // Keeps the rows independent of their order, which TearDown cannot do as it runs after the
    // last one.
    plat::override_setting("test.layered", std::nullopt);
  }
}

TEST_F(SettingsTest, MissingFileMeansNoValues) {
  plattest::ScopedEnv config("ZEF_CONFIG", isolated_.dir().file("nowhere.ini"));
  plat::reload_settings();
  EXPECT_EQ(plat::setting("serial.COM2"), std::nullopt);
  EXPECT_EQ(plat::setting_or("serial.sense", "cts"), "cts");
}

TEST_F(SettingsTest, KeysAreSectionDotName) {
  use_ini(
      "; cabinet settings\n"
      "toplevel = before any section\n"
      "[serial]\n"
      "COM2 = /dev/ttyUSB0\n"
      "sense = file   ; the adapter wires sense to a GPIO\n"
      "sense_file = /sys/class/gpio/gpio17/value\n"
      "[debug]\n"
      "output = stderr\n"
      "[Mixed-Case]\n"
      "Some.Name = x\n");
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  // A name ahead of the first header has no prefix: toplevel is found bare, but not as
  // serial.toplevel.
  const Case cases[] = {
      {"serial.COM2", "/dev/ttyUSB0"},
      {"serial.com2", "/dev/ttyUSB0"},  // Windows-style case-blind keys
      {"serial.sense", "file"},         // inline comment and blanks stripped
      {"serial.sense_file", "/sys/class/gpio/gpio17/value"},
      {"debug.output", "stderr"},
      {"mixed-case.some.name", "x"},
      {"toplevel", "before any section"},
      {"serial.toplevel", std::nullopt},
      {"debug.COM2", std::nullopt},  // the section is part of the key
      {"COM2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::setting(c.key), c.value) << c.key;
}

TEST_F(SettingsTest, EnvironmentNameIsUpperCaseWithSeparatorsAsUnderscores) {
  // With an empty file, a value can come only from the environment.
  use_ini("");
  struct Case {
    const char* key;
    const char* env;
  };
  // Dot and hyphen both become an underscore, so my-section.some-name and my_section.some_name
  // would share one variable.
  const Case cases[] = {
      {"serial.COM2", "ZEF_SERIAL_COM2"},
      {"serial.sense_file", "ZEF_SERIAL_SENSE_FILE"},
      {"debug.output", "ZEF_DEBUG_OUTPUT"},
      {"my-section.some-name", "ZEF_MY_SECTION_SOME_NAME"},
  };
  for (const Case& c : cases) {
    // Each value contains its variable's name, so reading the wrong variable shows up in the
    // comparison.
    ScopedEnv env(c.env, std::string("value of ") + c.env);
    EXPECT_EQ(plat::setting(c.key), std::string("value of ") + c.env) << c.key;
  }
}

TEST_F(SettingsTest, FileIsCachedUntilReload) {
  use_ini("[test]\nother = first\n");
  EXPECT_EQ(plat::setting("test.other"), "first");
  // Written directly, since use_ini would reload and hide the caching.
  isolated_.dir().write("cabinet.ini", "[test]\nother = second\n");
  EXPECT_EQ(plat::setting("test.other"), "first");
  plat::reload_settings();
  EXPECT_EQ(plat::setting("test.other"), "second");
}

TEST_F(SettingsTest, LaterLinesWinAndBrokenLinesCostOnlyThemselves) {
  // The unterminated header does not change the section, so layered still lands in [test].
  use_ini(
      "[test]\n"
      "other = one\n"
      "this line has no equals sign\n"
      "other = two\n"
      "[unterminated\n"
      "layered = still read\n");
  EXPECT_EQ(plat::setting("test.other"), "two");
  EXPECT_EQ(plat::setting("test.layered"), "still read");
}

// A line the reader skips is said, with the file and its number, on the
// debug output (once, when the file is read) and to the programs that ask.
TEST_F(SettingsTest, SkippedLinesAreReportedWithFileAndLineOnce) {
  std::mutex mu;
  std::string debug_text;
  plat::set_debug_capture([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    debug_text += text;
  });
  use_ini(
      "[test]\n"
      "other = one\n"
      "this line has no equals sign\n"
      "[unterminated\n");
  EXPECT_EQ(plat::setting("test.other"), "one");
  EXPECT_EQ(plat::setting("test.other"), "one");
  plat::set_debug_capture({});
  const std::vector<std::string> expected = {
      ini_path_ + ":3: neither a section, a value nor a comment, ignored: \"this line has no equals sign\"",
      ini_path_ + ":4: section without a closing ']', ignored: \"[unterminated\"",
  };
  EXPECT_EQ(debug_text, "settings: " + expected[0] + "\nsettings: " + expected[1] + "\n");
  EXPECT_EQ(plat::settings_file_problems(), expected);
}

// Linux and Windows read one file alike, also past the limits of common INI
// libraries (lines of 200 bytes, names of 49): a long value is read whole,
// and the tail of a long line never becomes a setting of its own.  A line
// too long for the reader is skipped whole.
TEST_F(SettingsTest, LongLinesAreReadWholeOrNotAtAll) {
  const std::string value = std::string(192, 'x') + "layered = tail";
  const std::string name(60, 'n');
  use_ini("[test]\nother = " + value + "\n" + name + " = long name\nlong = " + std::string(5000, 'y') + "\n");
  EXPECT_EQ(plat::setting("test.other"), value);
  EXPECT_EQ(plat::setting("test.layered"), std::nullopt);
  EXPECT_EQ(plat::setting("test." + name), "long name");
  EXPECT_EQ(plat::setting("test.long"), std::nullopt);
  const auto problems = plat::settings_file_problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(ini_path_ + ":4: line longer than 4096 bytes, ignored: \"long = yyy", 0), 0u)
      << problems[0];
}

// Without ZEF_CONFIG the file is cabinet.ini in the working directory.
TEST_F(SettingsTest, DefaultFileIsCabinetIniInWorkingDirectory) {
  isolated_.dir().write("cabinet.ini", "[test]\nother = from cwd\n");
  ScopedEnv no_config("ZEF_CONFIG", std::nullopt);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(isolated_.dir().path().string().c_str()), 0);
  plat::reload_settings();
  // Read before changing back, so the relative file name is still looked up in the isolated
  // directory.
  const auto value = plat::setting("test.other");
  // The working directory is shared by the whole process, so it is restored before the value is
  // checked.
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(value, "from cwd");
}

}  // namespace

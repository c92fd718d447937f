// Where the JVS sense line is read from, the in-process port registry, and
// how a cabinet port name becomes a device path.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/serial.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

// A port whose CTS input is whatever the test says.
class FakePort : public plat::SerialPort {
 public:
  FakePort(bool cts_readable, bool cts) : cts_readable_(cts_readable), cts_(cts) {}
  bool configure(const plat::SerialSettings&) override { return true; }
  int bytes_waiting() override { return 0; }
  int read(uint8_t*, size_t) override { return 0; }
  int write(const uint8_t*, size_t len) override { return static_cast<int>(len); }
  bool get_cts(bool* on) override {
    if (!cts_readable_) return false;
    *on = cts_;
    return true;
  }
  bool set_rts(bool) override { return false; }

 private:
  bool cts_readable_;
  bool cts_;
};

struct SenseCase {
  const char* what;
  plat::SenseSource source;
  bool cts_readable;
  bool cts;
  std::optional<std::string> file;  // content of the value file; nullopt: no file
  bool expect_ok;
  bool expect_set;
};

const SenseCase kSenseCases[] = {
    {"cts on", plat::SenseSource::Cts, true, true, std::nullopt, true, true},
    {"cts off", plat::SenseSource::Cts, true, false, std::nullopt, true, false},
    {"cts unreadable", plat::SenseSource::Cts, false, false, std::nullopt, false, false},
    {"inverted, cts on", plat::SenseSource::CtsInverted, true, true, std::nullopt, true, false},
    {"inverted, cts off", plat::SenseSource::CtsInverted, true, false, std::nullopt, true, true},
    {"inverted, unreadable", plat::SenseSource::CtsInverted, false, false, std::nullopt, false, false},
    {"file '0' (pulled low)", plat::SenseSource::File, true, false, "0\n", true, true},
    {"file '1'", plat::SenseSource::File, true, true, "1\n", true, false},
    {"file without newline", plat::SenseSource::File, true, true, "0", true, true},
    {"file empty", plat::SenseSource::File, true, true, "", false, false},
    {"file garbage", plat::SenseSource::File, true, true, "x", false, false},
    {"file missing", plat::SenseSource::File, true, true, std::nullopt, false, false},
};

// The file source ignores CTS entirely: the cases above give CTS the
// opposite of the file's answer where both are readable.
TEST(SerialSense, SourceTable) {
  plattest::TempDir dir;
  for (const SenseCase& c : kSenseCases) {
    SCOPED_TRACE(c.what);
    FakePort port(c.cts_readable, c.cts);
    std::string path = dir.file("value-missing");
    if (c.file) path = dir.write("value", *c.file);
    port.set_sense_source(c.source, path);
    bool set = !c.expect_set;
    EXPECT_EQ(port.read_sense(&set), c.expect_ok);
    if (c.expect_ok) {
      EXPECT_EQ(set, c.expect_set);
    }
  }
}

TEST(SerialSense, FileSourceFollowsTheFileAsItChanges) {
  plattest::TempDir dir;
  FakePort port(false, false);
  const std::string path = dir.write("value", "1\n");
  port.set_sense_source(plat::SenseSource::File, path);
  bool set = true;
  ASSERT_TRUE(port.read_sense(&set));
  EXPECT_FALSE(set);
  dir.write("value", "0\n");
  ASSERT_TRUE(port.read_sense(&set));
  EXPECT_TRUE(set);
  // Replaced whole (written beside it, then renamed over it), as some
  // programs that drive the line do.
  std::filesystem::rename(dir.write("value.new", "1\n"), path);
  ASSERT_TRUE(port.read_sense(&set));
  EXPECT_FALSE(set);
  // Gone: unreadable, until it is back.
  std::filesystem::remove(path);
  EXPECT_FALSE(port.read_sense(&set));
  dir.write("value", "0\n");
  ASSERT_TRUE(port.read_sense(&set));
  EXPECT_TRUE(set);
}

// open_serial_port prefers a registered port and applies serial.sense and
// serial.sense_file to whatever it opened.
TEST(SerialRegistry, OpenAppliesSenseSettings) {
  plattest::IsolatedSettings settings;
  const std::string low = settings.dir().write("gpio", "0\n");

  struct Case {
    std::optional<std::string> sense;  // nullopt: not set
    bool cts;
    bool expect_ok;
    bool expect_set;
  };
  const Case cases[] = {
      {std::nullopt, true, true, true},     // default: CTS
      {"cts", false, true, false},          //
      {"cts_inverted", false, true, true},  //
      {"file", false, true, true},          // the file says pulled low
      {"bogus", true, true, true},          // unknown: falls back to CTS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sense.value_or("(unset)"));
    plat::override_setting("serial.sense", c.sense);
    plat::override_setting("serial.sense_file", low);
    const bool cts = c.cts;
    plat::register_serial_port("FAKE7", [cts] { return std::make_unique<FakePort>(true, cts); });
    auto port = plat::open_serial_port("FAKE7");
    ASSERT_NE(port, nullptr);
    bool set = !c.expect_set;
    EXPECT_EQ(port->read_sense(&set), c.expect_ok);
    EXPECT_EQ(set, c.expect_set);
  }
  plat::register_serial_port("FAKE7", nullptr);
}

TEST(SerialRegistry, RegisteredPortWinsOverTheDeviceAndCanBeRemoved) {
  plattest::IsolatedSettings settings;
  // Even with a device configured for the name, the registered port is used.
  plat::override_setting("serial.COM2", settings.dir().file("no-such-tty"));
  int made = 0;
  plat::register_serial_port("COM2", [&made] {
    ++made;
    return std::make_unique<FakePort>(true, true);
  });
  EXPECT_NE(plat::open_serial_port("COM2"), nullptr);
  EXPECT_NE(plat::open_serial_port("COM2"), nullptr);
  EXPECT_EQ(made, 2);

  plat::register_serial_port("COM2", nullptr);
  EXPECT_EQ(plat::open_serial_port("COM2"), nullptr);  // the configured device is missing
  EXPECT_EQ(made, 2);
}

// Without a setting, COM<n> is the n-th serial device of the OS: POSIX's
// /dev/ttyS<n-1>, Windows' \\.\COM<n> (the device namespace form, the
// only one that reaches COM10 and up).  Other names mean a device only on
// POSIX.
TEST(SerialDevicePath, DefaultMapping) {
  plattest::IsolatedSettings settings;
  struct Case {
    const char* name;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"COM1", "/dev/ttyS0", "\\\\.\\COM1"},
      {"COM2", "/dev/ttyS1", "\\\\.\\COM2"},
      {"com10", "/dev/ttyS9", "\\\\.\\COM10"},
      {"COM256", "/dev/ttyS255", "\\\\.\\COM256"},
      {"COM0", "", ""},
      {"COM257", "", ""},
      {"COM", "", ""},
      {"COM2x", "", ""},
      {"COM-1", "", ""},
      {"COM00002", "", ""},
      {"ttyUSB0", "/dev/ttyUSB0", ""},
      {"/dev/ttyAMA0", "/dev/ttyAMA0", ""},
      {"../etc/passwd", "", ""},
      {"..", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    const char* expected = c.windows;
#else
    const char* expected = c.posix;
#endif
    EXPECT_EQ(plat::serial_device_path(c.name), expected) << "'" << c.name << "'";
  }
}

TEST(SerialDevicePath, SettingNamesTheDevice) {
  plattest::IsolatedSettings settings;
  {
    plattest::ScopedEnv env("ZEF_SERIAL_COM2", "/dev/ttyUSB1");
    EXPECT_EQ(plat::serial_device_path("COM2"), "/dev/ttyUSB1");
    plat::override_setting("serial.COM2", "/dev/ttyACM0");
    EXPECT_EQ(plat::serial_device_path("COM2"), "/dev/ttyACM0");
    plat::override_setting("serial.COM2", std::nullopt);
  }
  settings.dir().write("cabinet.ini", "[serial]\nCOM2 = /dev/ttyUSB3\n");
  plattest::ScopedEnv config("ZEF_CONFIG", settings.dir().file("cabinet.ini"));
  plat::reload_settings();
  EXPECT_EQ(plat::serial_device_path("COM2"), "/dev/ttyUSB3");
#if defined(_WIN32)
  EXPECT_EQ(plat::serial_device_path("COM3"), "\\\\.\\COM3");
#else
  EXPECT_EQ(plat::serial_device_path("COM3"), "/dev/ttyS2");
#endif
}

}  // namespace

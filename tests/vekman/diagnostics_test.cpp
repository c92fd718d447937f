// The lines a technician reads when the I/O does not come up: every failure
// that a setting, a cable or a board can mend writes one "vek: ..." line on
// the debug output naming what was tried and the reason the OS or the bus
// gave (the device and the errno text; the sense source and what it read).
#include <fcntl.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cabinet_fixture.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

using vektest::Cabinet;
using vektest::DebugLines;

// The "vek: " lines of the debug text.
std::vector<std::string> vek_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("vek: ", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- the port

struct PortCase {
  const char* name;
  // The device COM2 is pointed at (made in dir), and what the line must say
  // besides it; either of two reasons where the OS answers by who asks.
  std::string (*device)(const plattest::TempDir& dir);
  const char* reason;
  const char* other_reason;
  bool fails_for_root;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

#if defined(_WIN32)
const PortCase kPortCases[] = {
    {"Missing", [](const plattest::TempDir&) { return std::string("\\\\.\\COM250"); }, "(error 2)", nullptr, true},
    {"AFolder", [](const plattest::TempDir& dir) { return dir.path().string(); }, "(error", nullptr, true},
};
#else
const PortCase kPortCases[] = {
    {"Missing", [](const plattest::TempDir& dir) { return dir.file("ttyJVS"); }, "No such file or directory", nullptr,
     true},
    {"DevNull", [](const plattest::TempDir&) { return std::string("/dev/null"); },
     "not a serial port: Inappropriate ioctl for device", nullptr, true},
    {"AFolder", [](const plattest::TempDir& dir) { return dir.path().string(); }, "Is a directory", nullptr, true},
    {"NoPermission",
     [](const plattest::TempDir& dir) {
       const std::string p = dir.write("ttyJVS", "");
       chmod(p.c_str(), 0);
       return p;
     },
     "Permission denied", nullptr, false},
};
#endif

class PortFailures : public Cabinet, public ::testing::WithParamInterface<PortCase> {
 protected:
  void TearDown() override {
    plat::override_setting("serial.COM2", std::nullopt);
    Cabinet::TearDown();
  }
};

TEST_P(PortFailures, InitFailsWithOneLineNamingTheDeviceAndTheReason) {
  const PortCase& c = GetParam();
#if !defined(_WIN32)
  if (!c.fails_for_root && geteuid() == 0) GTEST_SKIP() << "root opens a file whatever its permissions";
#endif
  plattest::TempDir dir;
  const std::string device = c.device(dir);
  plat::override_setting("serial.COM2", device);
  DebugLines debug;
  EXPECT_FALSE(Vek_Init());
  const std::vector<std::string> lines = vek_lines(debug.text());
  ASSERT_EQ(lines.size(), 1u) << debug.text();
  EXPECT_TRUE(contains(lines[0], "cannot open COM2: " + device + ": ")) << lines[0];
  EXPECT_TRUE(contains(lines[0], c.reason) || (c.other_reason && contains(lines[0], c.other_reason))) << lines[0];
  EXPECT_TRUE(contains(lines[0], "serial.COM2")) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Devices, PortFailures, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// A port another master holds (a second copy of the game, a tool left
// running) is refused, and the line says so; root is refused too.
TEST_F(Cabinet, APortInUseIsNamedAsSuch) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  plat::override_setting("serial.COM2", device);
  {
    auto holder = plat::open_serial_port("COM2");
    ASSERT_NE(holder, nullptr);
    DebugLines debug;
    EXPECT_FALSE(Vek_Init());
    const std::vector<std::string> lines = vek_lines(debug.text());
    ASSERT_EQ(lines.size(), 1u) << debug.text();
    EXPECT_TRUE(contains(lines[0], "cannot open COM2: " + device + ": ")) << lines[0];
    // Root passes the tty's exclusive mode and meets the lock; anyone else
    // meets the exclusive mode.
    EXPECT_TRUE(contains(lines[0], "in use by another program") || contains(lines[0], "Device or resource busy"))
        << lines[0];
  }
  plat::override_setting("serial.COM2", std::nullopt);
  close(master);
}
#endif

// ---------------------------------------------------------------- the sense line

struct SenseCase {
  const char* name;
  const char* source;        // serial.sense
  const char* file_content;  // the sense file's, nullptr: no file
  const char* reads;         // what the line must say the source read
};
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

const SenseCase kSenseCases[] = {
    // The bus holds CTS set: a board that ignores the reset.
    {"CtsStaysOn", "cts", nullptr, "serial.sense=cts: CTS on (set)"},
    {"FileStaysLow", "file", "0\n", ": '0' (set)"},
    {"FileMissing", "file", nullptr, "cannot be read: No such file or directory"},
    {"FileHoldsSomethingElse", "file", "x", "first byte 0x78 (neither '0' nor '1')"},
};

class SenseNeverClears : public Cabinet, public ::testing::WithParamInterface<SenseCase> {
 protected:
  void TearDown() override {
    for (const char* key : {"serial.sense", "serial.sense_file"}) plat::override_setting(key, std::nullopt);
    Cabinet::TearDown();
  }
};

TEST_P(SenseNeverClears, TheCommunicationErrorSaysWhatTheSenseLineRead) {
  const SenseCase& c = GetParam();
  plattest::TempDir dir;
  if (std::string(c.source) == "cts") {
    // A chain that came up once and then keeps its line set through every
    // reset: a board that ignores the reset.
    auto& bus = start(1);
    settle();
    Vek_Exit();
    bus.set_sense_stuck(true);
  } else {
    make_bus(1);  // the file decides, whatever the bus does
  }
  const std::string sense_file = dir.file("sense");
  if (c.file_content != nullptr) dir.write("sense", c.file_content);
  plat::override_setting("serial.sense", std::string(c.source));
  plat::override_setting("serial.sense_file", sense_file);
  DebugLines debug;
  ASSERT_TRUE(Vek_Init());
  // Ten resets of a second each: silent until the last has settled.
  advance(vek::JvsLink::kResetAttempts * vek::JvsLink::kResetSettleMs - vek::kPollMs);
  EXPECT_EQ(Vek_GetState(), VEK_STATE_OPENING);
  EXPECT_TRUE(vek_lines(debug.text()).empty()) << debug.text();
  advance(2 * vek::kPollMs);
  ASSERT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  // One line, not one a cycle.
  cycles(5);
  const std::vector<std::string> lines = vek_lines(debug.text());
  ASSERT_EQ(lines.size(), 1u) << debug.text();
  EXPECT_TRUE(contains(lines[0], "the sense line still reads set after 10 resets")) << lines[0];
  EXPECT_TRUE(contains(lines[0], "COM2")) << lines[0];
  EXPECT_TRUE(contains(lines[0], c.reads)) << lines[0];
  if (std::string(c.source) == "file") {
    EXPECT_TRUE(contains(lines[0], "serial.sense=file, serial.sense_file=" + sense_file)) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SenseNeverClears, ::testing::ValuesIn(kSenseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- on the bus

// A bus that fails after it came up: the line names the node and what the
// receive met, once.
TEST_F(Cabinet, ASilentNodeIsNamedOnce) {
  auto& bus = start(2);
  DebugLines debug;
  bus.set_silent(2, true);
  cycles(1);
  advance((vek::JvsLink::kMaxRetries + 1) * 20);
  cycles(3);
  ASSERT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  const std::vector<std::string> lines = vek_lines(debug.text());
  ASSERT_EQ(lines.size(), 1u) << debug.text();
  EXPECT_EQ(lines[0], "vek: node 2: no reply after 181 tries");
}

// The sense line dropping while running (a cable pulled).
TEST_F(Cabinet, ASenseLineThatDropsIsNamedWithWhatItReads) {
  auto& bus = start(1);
  DebugLines debug;
  bus.drop_sense(true);
  cycles(3);
  ASSERT_EQ(Vek_GetState(), VEK_STATE_COMM_ERROR);
  const std::vector<std::string> lines = vek_lines(debug.text());
  ASSERT_EQ(lines.size(), 1u) << debug.text();
  EXPECT_TRUE(contains(lines[0], "the sense line reads clear while running (serial.sense=cts: CTS off (clear))"))
      << lines[0];
}

}  // namespace

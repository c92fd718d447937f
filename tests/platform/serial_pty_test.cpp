// The termios backend against a pseudo-terminal pair: the test holds the
// master side and plays the bus; the port under test opens the slave through
// open_serial_port, exactly as the JVS master opens COM2.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/settings.h"
#include "backend_cases.h"
#include "test_support.h"

namespace {

constexpr const char* kPortName = "PTYTEST";

class PtySerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_path_ = name;
    plat::override_setting(std::string("serial.") + kPortName, slave_path_);
    port_ = plat::open_serial_port(kPortName);
    ASSERT_NE(port_, nullptr);
    ASSERT_TRUE(port_->configure(plat::SerialSettings{}));
  }

  void TearDown() override {
    port_.reset();
    plat::override_setting(std::string("serial.") + kPortName, std::nullopt);
    if (master_ >= 0) close(master_);
  }

  void send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads from the master until n bytes came or the line stays quiet for 2 s.
  std::vector<uint8_t> receive(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      uint8_t buf[256];
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  // Reads through the port under test until n bytes came or reads keep
  // returning nothing (each read waits its own total time-out).
  std::vector<uint8_t> read_port(size_t n, size_t chunk = 64) {
    std::vector<uint8_t> out;
    int quiet = 0;
    while (out.size() < n && quiet < 100) {
      std::vector<uint8_t> buf(chunk);
      const int r = port_->read(buf.data(), buf.size());
      EXPECT_GE(r, 0);
      if (r <= 0) {
        ++quiet;
        continue;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    }
    return out;
  }

  plattest::IsolatedSettings settings_;
  int master_ = -1;
  std::string slave_path_;
  std::unique_ptr<plat::SerialPort> port_;
};

std::vector<uint8_t> every_byte_value() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Raw mode matters here: 0x0D, 0x11/0x13 (XON/XOFF), 0x03, 0x7F and 0xFF
// must all pass untouched, or JVS packets (0xE0 sync, 0xD0 escape) break.
TEST_F(PtySerialTest, EveryByteValuePassesBothWaysUnchanged) {
  const std::vector<uint8_t> all = every_byte_value();

  send(all);
  EXPECT_EQ(read_port(all.size()), all);

  ASSERT_EQ(port_->write(all.data(), all.size()), static_cast<int>(all.size()));
  EXPECT_EQ(receive(all.size()), all);
}

TEST_F(PtySerialTest, ReadWaitsItsWholeTotalTimeout) {
  plattest::check_read_cases(*port_, [&](const std::vector<uint8_t>& bytes) { send(bytes); });
  // A zero time-out does not wait at all.
  plat::SerialSettings s;
  s.read_total_timeout_ms = 0;
  ASSERT_TRUE(port_->configure(s));
  uint8_t buf[16];
  EXPECT_EQ(port_->read(buf, sizeof buf), 0);
}

// The other end going away is an error, at once and every time after, not
// an empty read to be retried: the JVS master ends the link on it.
TEST_F(PtySerialTest, AHangUpIsAnErrorNotSilence) {
  plat::SerialSettings s;
  s.read_total_timeout_ms = 2000;
  ASSERT_TRUE(port_->configure(s));
  close(master_);
  master_ = -1;
  uint8_t buf[16];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(port_->read(buf, sizeof buf), -1);
  // Well inside one time-out: the hang-up is seen, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  const uint8_t out[2] = {0xE0, 0xFF};
  EXPECT_EQ(port_->write(out, sizeof out), -1);
}

TEST_F(PtySerialTest, PurgeDropsWhatWasReceivedAndNotRead) {
  plattest::check_purge(
      *port_, [&](const std::vector<uint8_t>& bytes) { send(bytes); }, [&](size_t n) { return read_port(n); });
}

TEST_F(PtySerialTest, ReadReturnsWhatArrivedBeforeTheTimeout) {
  send({0xE0, 0x01, 0x02});
  // Ask for more than was sent: the read ends at the time-out with the three.
  EXPECT_EQ(read_port(3, 64), (std::vector<uint8_t>{0xE0, 0x01, 0x02}));
}

// read_available hands over what has come as soon as something has, in
// one piece when it came in one, and never more than asked for; it waits
// (up to the time-out) only while nothing is there.
TEST_F(PtySerialTest, ReadAvailableReturnsWhatHasComeWithoutWaitingForMore) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sent;  // written by the other end before the read
    size_t max;
    std::vector<uint8_t> expected;
  };
  const std::vector<uint8_t> reply = {0xE0, 0x00, 0x03, 0x01, 0x01, 0x05};
  const Case cases[] = {
      {"nothing: the time-out", {}, 64, {}},
      {"a reply in one piece", reply, 516, reply},
      {"no more than max", reply, 4, {0xE0, 0x00, 0x03, 0x01}},
      {"the rest of it", {}, 64, {0x01, 0x05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.sent.empty()) {
      send(c.sent);
      // The pty hands bytes over asynchronously: let all of them arrive.
      for (int i = 0; i < 2000 && port_->bytes_waiting() < static_cast<int>(c.sent.size()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::vector<uint8_t> buf(c.max + 8, 0xAA);
    const int n = port_->read_available(buf.data(), c.max);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), c.expected);
    for (size_t i = c.max; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << "byte " << i;
  }
  // The other end gone: an error, not silence.
  close(master_);
  master_ = -1;
  uint8_t buf[16];
  EXPECT_EQ(port_->read_available(buf, sizeof buf), -1);
}

TEST_F(PtySerialTest, BytesWaitingCountsUnreadBytes) {
  EXPECT_EQ(port_->bytes_waiting(), 0);
  send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The pty hands bytes over asynchronously; give it a moment to settle.
  int waiting = 0;
  for (int i = 0; i < 2000 && waiting < 10; ++i) {
    waiting = port_->bytes_waiting();
    if (waiting < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(waiting, 10);

  uint8_t buf[4];
  ASSERT_EQ(port_->read(buf, sizeof buf), 4);
  EXPECT_EQ(port_->bytes_waiting(), 6);
}

TEST_F(PtySerialTest, ReadNeverWritesPastMax) {
  std::vector<uint8_t> sent(100);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
  send(sent);

  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    std::array<uint8_t, 16> buf;
    buf.fill(0xAA);
    const int r = port_->read(buf.data(), 7);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 7);
    for (size_t i = 7; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << "byte " << i;
    if (r == 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + r);
  }
  EXPECT_EQ(got, sent);

  uint8_t none = 0x55;
  EXPECT_EQ(port_->read(&none, 0), 0);
  EXPECT_EQ(none, 0x55);
}

// A pseudo-terminal has no modem lines: the calls must fail, not lie.
TEST_F(PtySerialTest, ModemLinesFailCleanlyOnAPty) {
  bool on = true;
  EXPECT_FALSE(port_->get_cts(&on));
  EXPECT_FALSE(port_->set_rts(true));
  EXPECT_FALSE(port_->set_rts(false));
  bool set = true;
  EXPECT_FALSE(port_->read_sense(&set));  // default source: CTS
}

// Two JVS masters on one bus garble every packet.
TEST_F(PtySerialTest, PortIsExclusiveWhileOpen) {
  EXPECT_EQ(plat::open_serial_port(kPortName), nullptr);
  port_.reset();
  EXPECT_NE(plat::open_serial_port(kPortName), nullptr);
}

// XON/XOFF only when the settings ask for it (a JVS bus never does: see
// above).  Then an XOFF from the other side holds our output, a write gives
// up at its deadline, an XON lets it go again, and neither byte reaches a
// read: they are the driver's.
TEST_F(PtySerialTest, XonXoffHoldsOutputOnlyWhenAskedFor) {
  plat::SerialSettings flow;
  flow.xon_xoff = true;
  ASSERT_TRUE(port_->configure(flow));
  const uint8_t ab[] = {'A', 'B'};
  send({0x13});
  // The kernel hands what the master wrote to the terminal's line
  // discipline from a work queue: give it the moment it needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port_->write(ab, sizeof ab), -1);
  pollfd quiet{master_, POLLIN, 0};
  EXPECT_EQ(poll(&quiet, 1, 100), 0) << "bytes left while XOFF held the line";
  send({0x11, 'z'});
  EXPECT_EQ(port_->write(ab, sizeof ab), 2);
  EXPECT_EQ(receive(2), (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(read_port(1), std::vector<uint8_t>{'z'});
}

TEST_F(PtySerialTest, ConfigureRejectsLinesTheDriverCannotSet) {
  std::vector<plattest::SerialLineCase> cases(std::begin(plattest::kSerialLineCases),
                                              std::end(plattest::kSerialLineCases));
  cases.push_back({12345, 8, false});  // termios knows only its standard rates
  for (const plattest::SerialLineCase& c : cases) {
    plat::SerialSettings s;
    s.baud = c.baud;
    s.data_bits = c.bits;
    EXPECT_EQ(port_->configure(s), c.ok) << c.baud << " baud, " << int(c.bits) << " bits";
  }
}

TEST(PosixSerialOpen, FailsForMissingDevicesAndNonTerminals) {
  plattest::IsolatedSettings settings;
  const std::string regular = settings.dir().write("not-a-tty", "x");
  const std::string missing = settings.dir().file("no-such-device");
  for (const std::string& path : {regular, missing}) {
    plat::override_setting("serial.BOGUS", path);
    EXPECT_EQ(plat::open_serial_port("BOGUS"), nullptr) << path;
  }
  plat::override_setting("serial.BOGUS", std::nullopt);
}

}  // namespace

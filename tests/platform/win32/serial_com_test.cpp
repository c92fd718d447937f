// The Win32 serial backend on a COM port.  Under Wine, COM5 and COM6 are the
// two ends of a pseudo-terminal pair joined by socat (com_pair.sh, started
// by ctest as a fixture): the port under test is COM5, opened through
// open_serial_port exactly as the JVS master opens COM2; the test plays the
// bus on COM6 with the plain Win32 calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/settings.h"
#include "backend_cases.h"
#include "test_support.h"

namespace {

// The bus side: blocking writes; a read returns as soon as anything is
// there, or after 2 s with nothing.
class Peer {
 public:
  Peer() {
    h_ = CreateFileA("\\\\.\\COM6", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h_, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(h_, &dcb);
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 2000, 0, 0};
    SetCommTimeouts(h_, &t);
  }
  ~Peer() {
    if (ok()) CloseHandle(h_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

  void send(const std::vector<uint8_t>& bytes) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ASSERT_EQ(n, bytes.size());
  }
  void drain() {
    PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    COMMTIMEOUTS quick = {MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(h_, &quick);
    uint8_t buf[256];
    DWORD got = 0;
    while (ReadFile(h_, buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 2000, 0, 0};
    SetCommTimeouts(h_, &t);
  }
  // Until n bytes came or a read brought nothing for 2 s.
  std::vector<uint8_t> receive(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
      uint8_t buf[256];
      DWORD got = 0;
      if (!ReadFile(h_, buf, sizeof buf, &got, nullptr) || got == 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << "COM6 does not open (error " << GetLastError() << "): is the com_pair fixture running?";
    port_ = plat::open_serial_port("COM5");
    ASSERT_NE(port_, nullptr) << "COM5 does not open (error " << GetLastError() << ")";
    ASSERT_TRUE(port_->configure(plat::SerialSettings{}));
    // The pair outlives a test: what an earlier test left unread is read
    // away on both sides, until a 20 ms read brings nothing.
    uint8_t buf[256];
    while (port_->read(buf, sizeof buf) > 0) {
    }
    peer_.drain();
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
  Peer peer_;
  std::unique_ptr<plat::SerialPort> port_;
};

std::vector<uint8_t> every_byte_value() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// 0x00 (fNull), 0x11/0x13 (XON/XOFF), 0x0D/0x0A and 0xE0/0xD0 (JVS sync and
// escape) must all pass untouched in both directions.
TEST_F(ComPortTest, EveryByteValuePassesBothWaysUnchanged) {
  const std::vector<uint8_t> all = every_byte_value();
  peer_.send(all);
  EXPECT_EQ(read_port(all.size()), all);
  ASSERT_EQ(port_->write(all.data(), all.size()), static_cast<int>(all.size()));
  EXPECT_EQ(peer_.receive(all.size()), all);
}

// Total time-out 0 is "what is there now", not Windows' "wait forever".
TEST_F(ComPortTest, ReadReturnsZeroAfterTheTotalTimeoutWhenNothingComes) {
  for (uint32_t timeout : {20u, 1u, 0u}) {
    plat::SerialSettings s;
    s.read_total_timeout_ms = timeout;
    ASSERT_TRUE(port_->configure(s));
    uint8_t buf[16];
    EXPECT_EQ(port_->read(buf, sizeof buf), 0) << "timeout " << timeout;
  }
}

// The same cases the termios backend answers: a read lasts its whole total
// time-out, whatever arrives during it.
TEST_F(ComPortTest, ReadWaitsItsWholeTotalTimeout) {
  plattest::check_read_cases(*port_, [&](const std::vector<uint8_t>& bytes) { peer_.send(bytes); });
}

TEST_F(ComPortTest, PurgeDropsWhatWasReceivedAndNotRead) {
  plattest::check_purge(
      *port_, [&](const std::vector<uint8_t>& bytes) { peer_.send(bytes); }, [&](size_t n) { return read_port(n); });
}

TEST_F(ComPortTest, ReadReturnsWhatArrivedBeforeTheTimeout) {
  peer_.send({0xE0, 0x01, 0x02});
  EXPECT_EQ(read_port(3, 64), (std::vector<uint8_t>{0xE0, 0x01, 0x02}));
}

TEST_F(ComPortTest, BytesWaitingCountsUnreadBytes) {
  EXPECT_EQ(port_->bytes_waiting(), 0);
  peer_.send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The bytes cross socat asynchronously; wait (up to 2 s) until all are in.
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

TEST_F(ComPortTest, ReadNeverWritesPastMax) {
  std::vector<uint8_t> sent(100);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
  peer_.send(sent);
  std::vector<uint8_t> got;
  int quiet = 0;
  while (got.size() < sent.size() && quiet < 100) {
    std::array<uint8_t, 16> buf;
    buf.fill(0xAA);
    const int r = port_->read(buf.data(), 7);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 7);
    for (size_t i = 7; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << "byte " << i;
    if (r == 0) ++quiet;
    got.insert(got.end(), buf.begin(), buf.begin() + r);
  }
  EXPECT_EQ(got, sent);
  uint8_t none = 0x55;
  EXPECT_EQ(port_->read(&none, 0), 0);
  EXPECT_EQ(none, 0x55);
}

// A pseudo-terminal has no modem lines (Wine answers error 50): the calls
// must fail, not lie, and the default sense source (CTS) cannot be read.
TEST_F(ComPortTest, ModemLinesFailCleanlyWithoutModemLines) {
  bool on = true;
  EXPECT_FALSE(port_->get_cts(&on));
  EXPECT_FALSE(port_->set_rts(true));
  EXPECT_FALSE(port_->set_rts(false));
  bool set = true;
  EXPECT_FALSE(port_->read_sense(&set));
}

// The sense line from a GPIO value file, named by a Windows path or, under
// Wine, by a Unix path through drive Z:.
TEST_F(ComPortTest, SenseLineFromAFileByWindowsOrUnixPath) {
  const std::string windows_path = settings_.dir().write("gpio-value", "1\n");
  using UnixNameFn = char*(CDECL*)(const WCHAR*);
  auto unix_name = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  ASSERT_NE(unix_name, nullptr) << "not running under Wine";
  const std::wstring wide(windows_path.begin(), windows_path.end());
  char* unix_path = unix_name(wide.c_str());
  ASSERT_NE(unix_path, nullptr);
  const std::string z_path = std::string("Z:") + unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);

  for (const std::string& path : {windows_path, z_path}) {
    SCOPED_TRACE(path);
    port_.reset();
    plat::override_setting("serial.sense", "file");
    plat::override_setting("serial.sense_file", path);
    port_ = plat::open_serial_port("COM5");
    ASSERT_NE(port_, nullptr);
    struct Step {
      const char* content;
      bool ok;
      bool set;
    };
    const Step steps[] = {{"1\n", true, false}, {"0\n", true, true}, {"x", false, false}, {"1", true, false}};
    for (const Step& s : steps) {
      settings_.dir().write("gpio-value", s.content);
      bool set = !s.set;
      EXPECT_EQ(port_->read_sense(&set), s.ok) << s.content;
      if (s.ok) {
        EXPECT_EQ(set, s.set) << s.content;
      }
    }
  }
}

// Two JVS masters on one bus garble every packet: the port is not shared.
TEST_F(ComPortTest, PortIsExclusiveWhileOpen) {
  EXPECT_EQ(plat::open_serial_port("COM5"), nullptr);
  port_.reset();
  EXPECT_NE(plat::open_serial_port("COM5"), nullptr);
}

// The cabinet's port name is mapped to another device by a setting, the way
// an operator points COM2 at a USB adapter.
TEST_F(ComPortTest, SettingMapsThePortNameToAnotherCom) {
  port_.reset();
  plat::override_setting("serial.COM2", "\\\\.\\COM5");
  auto com2 = plat::open_serial_port("COM2");
  ASSERT_NE(com2, nullptr);
  ASSERT_TRUE(com2->configure(plat::SerialSettings{}));
  const uint8_t ping[] = {0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB};
  ASSERT_EQ(com2->write(ping, sizeof ping), static_cast<int>(sizeof ping));
  EXPECT_EQ(peer_.receive(sizeof ping), std::vector<uint8_t>(ping, ping + sizeof ping));
}

TEST_F(ComPortTest, ConfigureRejectsLinesTheDriverCannotSet) {
  for (const plattest::SerialLineCase& c : plattest::kSerialLineCases) {
    plat::SerialSettings s;
    s.baud = c.baud;
    s.data_bits = c.bits;
    EXPECT_EQ(port_->configure(s), c.ok) << c.baud << " baud, " << int(c.bits) << " bits";
  }
}

TEST(Win32SerialOpen, FailsForWhatIsNoSerialPort) {
  plattest::IsolatedSettings settings;
  const std::string regular = settings.dir().write("not-a-port", "x");
  const std::string cases[] = {
      regular, settings.dir().file("no-such-device"),
      "\\\\.\\COM77",  // not mapped to anything
      "NUL",           // a character device, but not a communications device
  };
  for (const std::string& path : cases) {
    plat::override_setting("serial.BOGUS", path);
    EXPECT_EQ(plat::open_serial_port("BOGUS"), nullptr) << path;
  }
  plat::override_setting("serial.BOGUS", std::nullopt);
}

}  // namespace

// Cases that every OS backend must answer alike, shared by each backend's
// own test (the termios and COM port tests, the libcurl and WinHTTP tests)
// so that the two keep asking the same questions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"

namespace plattest {

// Serial line settings that configure must take or refuse.  A pseudo-terminal
// (on Linux, and the pair behind Wine's COM ports) keeps 8 data bits whatever
// is asked: configure reads the line back and notices, as a real UART driver
// may do the same.
struct SerialLineCase {
  uint32_t baud;
  uint8_t bits;
  bool ok;
};
inline const SerialLineCase kSerialLineCases[] = {
    {115200, 8, true}, {9600, 8, true}, {38400, 7, false}, {115200, 9, false}, {0, 8, false},
};

// How long a read waits.  The JVS master reads one byte with a 20 ms total
// time-out and counts an empty read as a lost reply, so a read that returns
// before its time-out is up (a raw tty answers read() with 0 at once) makes
// the master give up on a board that is merely slow.  The peer sends `bytes`
// bytes `delay_ms` into the read (none when bytes is 0); the read asks for
// 64 bytes, so it always lasts the whole time-out.
struct SerialReadCase {
  const char* what;
  uint32_t timeout_ms;
  int delay_ms;
  size_t bytes;
  int min_elapsed_ms;  // the read must not return earlier than this
};
inline const SerialReadCase kSerialReadCases[] = {
    {"nothing comes", 20, 0, 0, 19},        {"nothing comes, 50 ms", 50, 0, 0, 49},
    {"bytes already there", 20, 0, 3, 19},  {"bytes 8 ms into the wait", 20, 8, 3, 19},
    {"a packet 10 ms late", 50, 10, 6, 49},
};

// Waits (up to 2 s) until the port has n bytes queued: the peer's bytes
// cross a pty or socat asynchronously.
inline void wait_until_queued(plat::SerialPort& port, size_t n) {
  for (int i = 0; i < 2000 && port.bytes_waiting() < static_cast<int>(n); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs every SerialReadCase on port; send(bytes) makes the peer send them.
template <typename Send>
void check_read_cases(plat::SerialPort& port, Send send) {
  using Ms = std::chrono::duration<double, std::milli>;
  for (const SerialReadCase& c : kSerialReadCases) {
    SCOPED_TRACE(c.what);
    plat::SerialSettings s;
    s.read_total_timeout_ms = c.timeout_ms;
    ASSERT_TRUE(port.configure(s));
    std::vector<uint8_t> sent(c.bytes);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(0xE0 + i);
    if (c.delay_ms == 0 && !sent.empty()) {
      send(sent);
      wait_until_queued(port, sent.size());
    }
    std::thread peer;
    if (c.delay_ms > 0 && !sent.empty()) {
      peer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
        send(sent);
      });
    }
    uint8_t buf[64];
    const auto t0 = std::chrono::steady_clock::now();
    const int got = port.read(buf, sizeof buf);
    const double elapsed = Ms(std::chrono::steady_clock::now() - t0).count();
    if (peer.joinable()) peer.join();
    EXPECT_GE(elapsed, c.min_elapsed_ms);
    ASSERT_EQ(got, static_cast<int>(sent.size()));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), sent);
  }
}

// A purge drops what the peer sent and nobody read; what comes after it is
// read as usual.  read_all(n) reads n bytes through the port.
template <typename Send, typename ReadAll>
void check_purge(plat::SerialPort& port, Send send, ReadAll read_all) {
  const std::vector<uint8_t> stale = {0xE0, 0x00, 0x02, 0x01, 0x03};
  send(stale);
  wait_until_queued(port, stale.size());
  ASSERT_EQ(port.bytes_waiting(), static_cast<int>(stale.size()));
  EXPECT_TRUE(port.purge_input());
  EXPECT_EQ(port.bytes_waiting(), 0);
  send({0x42});
  EXPECT_EQ(read_all(1), std::vector<uint8_t>{0x42});
}

// Whether a request goes through the proxy: only when the options ask for
// it, with or without a scheme in the proxy's address.
struct ProxyCase {
  bool use_proxy;
  std::string proxy;
  const char* body;  // "direct" from the server, "via proxy" from the proxy
};
inline std::vector<ProxyCase> proxy_cases(const std::string& proxy_address) {
  return {
      {false, "", "direct"},
      {false, proxy_address, "direct"},
      {true, proxy_address, "via proxy"},
      {true, "http://" + proxy_address, "via proxy"},
  };
}

}  // namespace plattest

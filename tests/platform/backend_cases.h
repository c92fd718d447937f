// Cases that every OS backend must answer alike, shared by each backend's
// own test (the termios and COM port tests, the libcurl and WinHTTP tests)
// so that the two keep asking the same questions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    {"nothing comes", 20, 0, 0, 19},
    {"nothing comes, 50 ms", 50, 0, 0, 49},
    {"bytes already there", 20, 0, 3, 19},
    {"bytes 8 ms into the wait", 20, 8, 3, 19},
    {"a packet 10 ms late", 50, 10, 6, 49},
};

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

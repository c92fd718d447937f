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

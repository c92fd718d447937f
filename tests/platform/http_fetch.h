// One GET through the platform HTTP seam, pulled the way the service
// library pulls it, for the tests of both HTTP backends (libcurl, WinHTTP).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

namespace httptest {

// Short time-outs for loopback servers; the agent text tests look for.
inline plat::HttpOptions test_options() {
  plat::HttpOptions o;
  o.agent = "zef-test/1.0";
  o.set_timeouts = true;
  o.resolve_timeout_ms = 2000;
  o.connect_timeout_ms = 2000;
  o.send_timeout_ms = 2000;
  o.receive_timeout_ms = 5000;
  return o;
}

struct Fetched {
  bool opened = false;
  bool sent = false;
  uint32_t error = 0;  // of the step that failed
  std::string headers;
  std::string body;
  bool body_complete = false;  // the body ended with count 0, not a failure
  std::vector<size_t> pieces;  // what data_available reported each time
};

// Sends, reads the headers, then pulls the body: data_available for the
// size of each piece, read in portions of at most 1000 bytes so large
// pieces are read in parts.
inline Fetched fetch(int port, const std::string& path, const plat::HttpOptions& options = test_options(),
                     const std::string& host = "127.0.0.1", bool secure = false) {
  Fetched f;
  std::unique_ptr<plat::HttpRequest> req = plat::open_http_get(options, host, port, secure, path, &f.error);
  if (!req) return f;
  f.opened = true;
  f.sent = req->send(&f.error);
  if (!f.sent) return f;
  if (!req->raw_headers(&f.headers, &f.error)) return f;
  for (;;) {
    size_t count = 0;
    if (!req->data_available(&count, &f.error)) return f;
    if (count == 0) break;
    f.pieces.push_back(count);
    while (count > 0) {
      uint8_t buf[1000];
      size_t got = 0;
      if (!req->read(buf, std::min(count, sizeof buf), &got, &f.error)) return f;
      if (got == 0) {
        ADD_FAILURE() << "read returned nothing of an announced piece";
        return f;
      }
      f.body.append(reinterpret_cast<const char*>(buf), got);
      count -= std::min(count, got);
    }
  }
  f.body_complete = true;
  return f;
}

inline std::string status_line(const std::string& headers) { return headers.substr(0, headers.find("\r\n")); }

// A body whose bytes tell their offset apart, of any size.
inline std::string pattern_body(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

}  // namespace httptest

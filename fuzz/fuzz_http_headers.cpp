// Arbitrary raw response headers through the client's header reading, in
// both the cabinet's and the test mode's way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vetra/http/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string headers = vetra_http::narrow_headers(raw);
  if (headers.size() > raw.size()) __builtin_trap();
  (void)vetra_http::content_length_of(headers, false);
  (void)vetra_http::content_length_of(headers, true);
  const int status = vetra_http::status_of(headers);
  if (status < -1) __builtin_trap();
  return 0;
}

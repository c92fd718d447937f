// The plain value types shared by the simulated service and its remote
// client: the fault factories and the query reading of a recorded request.
// Standard C++ only, so the Windows builds can compile it too.
#include <string>
#include <string_view>
#include <utility>

#include "sim/service/operator_service.h"

namespace svcsim {

// ------------------------------------------------------------------ faults

Fault Fault::refuse() {
  Fault f;
  f.kind = Kind::Refuse;
  return f;
}
Fault Fault::delay(int ms) {
  Fault f;
  f.kind = Kind::Delay;
  f.delay_ms = ms < 0 ? 0 : ms;
  return f;
}
Fault Fault::redirect(std::string location) {
  Fault f;
  f.kind = Kind::Redirect;
  f.location = std::move(location);
  return f;
}
Fault Fault::status(int code) {
  Fault f;
  f.kind = Kind::Status;
  f.code = code;
  return f;
}
Fault Fault::short_body() {
  Fault f;
  f.kind = Kind::ShortBody;
  return f;
}
Fault Fault::no_content_length() {
  Fault f;
  f.kind = Kind::NoContentLength;
  return f;
}
Fault Fault::oversized(std::size_t bytes) {
  Fault f;
  f.kind = Kind::Oversized;
  f.size = bytes < kMaxOversized ? bytes : kMaxOversized;
  return f;
}
Fault Fault::not_xml() {
  Fault f;
  f.kind = Kind::NotXml;
  return f;
}
Fault Fault::no_status() {
  Fault f;
  f.kind = Kind::NoStatus;
  return f;
}
Fault Fault::nested_status() {
  Fault f;
  f.kind = Kind::NestedStatus;
  return f;
}
Fault Fault::for_path(std::string prefix) const {
  Fault f = *this;
  f.path_prefix = std::move(prefix);
  return f;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query decoding: %XX is a byte, '+' a space; a '%' without two hex
// digits stays as it is.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::param(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    if (decode(name) == key) {
      return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

}  // namespace svcsim

/*
 * Turns lists of strings into single lines of printable ASCII and back, so that spaces and line
 * ends can serve as separators. On the way out, request_fields or fault_fields flattens a record
 * into strings and join encodes each one. On the way in, lines cuts a body into views, split
 * decodes one line, and request_from or fault_from rebuilds the record. The functions share no
 * state. Malformed input makes the readers return nullopt rather than a partial result.
 */
#include "sim/service/control_wire.h"

#include <utility>

namespace svcsim::wire {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type matters: a plain char may be signed, and a byte such as 0xE3 would then
  // shift to a negative index into hex. Here 0xE3 becomes "%E3".
  for (unsigned char c : bytes) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (unreserved(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // Both hex digits must lie inside the text, so "%4" at the end is refused, while in "%41" the
    // last digit is at i + 2 and passes.
    if (c != '%' || i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    out += encode(fields[i]);
  }
  return out;
}

std::optional<std::vector<std::string>> split(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t sp = line.find(' ');
    // With no space left, sp is npos and substr takes the whole rest. Two adjacent spaces give an
    // empty field, and an empty line gives one empty field, not zero fields.
    std::optional<std::string> field = decode(line.substr(0, sp));
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return fields;
}

std::vector<std::string_view> lines(std::string_view body) {
  std::vector<std::string_view> out;
  while (!body.empty()) {
    const std::size_t lf = body.find('\n');
    // The views point into the caller's body, which must outlive them. "a\n\nb" gives "a", "" and
    // "b", but a final LF adds no empty line.
    out.push_back(body.substr(0, lf));
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  return out;
}

std::optional<long long> to_number(std::string_view text, long long lo, long long hi) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) i = 1;
  // A lone minus sign has no digits and is refused.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');  // at most 18 digits: no overflow
  }
  if (negative) value = -value;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::vector<std::string> request_fields(const RecordedRequest& r) {
  return {r.method, r.path, r.query, r.host, r.user_agent};
}

std::optional<RecordedRequest> request_from(const std::vector<std::string>& fields) {
  // The order matches request_fields, and a line with extra or too few fields is refused outright.
  if (fields.size() != 5) return std::nullopt;
  RecordedRequest r;
  r.method = fields[0];
  r.path = fields[1];
  r.query = fields[2];
  r.host = fields[3];
  r.user_agent = fields[4];
  return r;
}

std::vector<std::string> fault_fields(const Fault& f) {
  return {std::to_string(static_cast<int>(f.kind)),
          std::to_string(f.delay_ms),
          f.location,
          std::to_string(f.code),
          std::to_string(f.size),
          f.path_prefix};
}

std::optional<Fault> fault_from(const std::vector<std::string>& fields) {
  if (fields.size() != 6) return std::nullopt;
  const auto kind = to_number(fields[0], 0, static_cast<int>(Fault::Kind::NestedStatus));
  const auto delay = to_number(fields[1], 0, 600000);
  const auto code = to_number(fields[3], -1000000, 1000000);
  const auto size = to_number(fields[4], 0, static_cast<long long>(Fault::kMaxOversized));
  // The numbers are checked before any cast, so the kind becomes an enum value only once it is
  // known to be within 0 and NestedStatus. The location and path prefix are taken as they are.
  if (!kind || !delay || !code || !size) return std::nullopt;
  Fault f;
  f.kind = static_cast<Fault::Kind>(*kind);
  f.delay_ms = static_cast<int>(*delay);
  f.location = fields[2];
  f.code = static_cast<int>(*code);
  f.size = static_cast<std::size_t>(*size);
  f.path_prefix = fields[5];
  return f;
}

}  // namespace svcsim::wire

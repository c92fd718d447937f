// Request argument checks of the lobby store (see lobby_args.h).
#include "sim/service/lobby_args.h"

namespace svcsim::lobby {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient: a '%' without two hex digits after it is copied as it stands, so "%41%" becomes "A%"
// and nothing is refused.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool is_lobby_text(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x7E) continue;
    // Past this point c needs a second byte, so a lead byte at the end of the text is refused.
    if (i + 1 >= s.size()) return false;
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (c == 0x8E && d >= 0xA1 && d <= 0xDF) {
      ++i;
    } else if (c >= 0xA1 && c <= 0xFE && d >= 0xA1 && d <= 0xFE) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

std::string program_of(const std::string& raw_path) {
  // Decoding comes before the search for the last slash, so an escaped slash also separates
  // segments. "/x/card%2Ecgi" gives "card".
  const std::string path = percent_decode(raw_path);
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cgi") != 0) return std::string();
  name.resize(name.size() - 4);
  return name;
}

// Absent, empty and malformed values all set bad. The 0 returned then is only a filler and may lie
// outside [lo, hi], so callers test bad before using it.
std::int64_t Args::num(const char* name, std::int64_t lo, std::int64_t hi) {
  std::optional<std::int64_t> v = opt(name, lo, hi);
  if (!v) bad = true;
  return v.value_or(0);
}

std::optional<std::int64_t> Args::opt(const char* name, std::int64_t lo, std::int64_t hi) {
  const std::optional<std::string> s = r_.param(name);
  if (!s || s->empty()) return std::nullopt;
  std::size_t at = (*s)[0] == '-' ? 1 : 0;
  const std::size_t digits = s->size() - at;
  // Ten digits at most keep v far inside 64 bits, so the range check below sees the true value.
  // Leading zeros count as digits: "-0012" has four and gives -12.
  if (digits == 0 || digits > 10) return fail();
  std::int64_t v = 0;
  for (; at < s->size(); ++at) {
    const char c = (*s)[at];
    if (c < '0' || c > '9') return fail();
    v = v * 10 + (c - '0');
  }
  if ((*s)[0] == '-') v = -v;
  if (v < lo || v > hi) return fail();
  return v;
}

std::string Args::text(const char* name, std::size_t max, bool required) {
  const std::optional<std::string> s = r_.param(name);
  if (!s || s->empty()) {
    if (required) bad = true;
    return std::string();
  }
  // The limit counts bytes, not characters: twelve two-byte characters fill a max of 24.
  if (s->size() > max || !is_lobby_text(*s)) {
    bad = true;
    return std::string();
  }
  return *s;
}

std::string Args::card(const char* name) {
  const std::optional<std::string> s = r_.param(name);
  if (!s || s->empty() || s->size() > kMaxCardId) {
    bad = true;
    return std::string();
  }
  for (char c : *s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      bad = true;
      return std::string();
    }
  }
  return *s;
}

// Lets opt record the error and return in one statement; a merely absent value returns nullopt
// without passing through here.
std::optional<std::int64_t> Args::fail() {
  bad = true;
  return std::nullopt;
}

}  // namespace svcsim::lobby

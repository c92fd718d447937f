// The cabinet's INI reader; see ini_reader.h for the dialect.
#include "platform/ini_reader.h"

#include <cstdio>
#include <string>

namespace plat {
namespace detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Position of the first of stops in s, or of an inline comment (';' right
// after a blank), or s.size() when there is neither.
size_t find_stop_or_comment(std::string_view s, std::string_view stops) {
  bool after_blank = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (stops.find(c) != std::string_view::npos) return i;
    if (after_blank && c == ';') return i;
    after_blank = is_blank(c);
  }
  return s.size();
}

// What a report shows of a skipped line: its first bytes, control bytes
// and bytes past ASCII as \xHH (the file may be in any code page).
constexpr size_t kShownBytes = 60;

std::string shown(std::string_view line) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < line.size() && i < kShownBytes; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += line.size() > kShownBytes ? "\"..." : "\"";
  return out;
}

}  // namespace

int parse_ini_text(std::string_view text, IniHandler handler, void* user, const IniErrorHandler& on_error) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::string section;
  std::string prev_name;
  int line_number = 0;
  int first_error = 0;
  auto error = [&](const char* why, std::string_view line) {
    if (first_error == 0) first_error = line_number;
    if (on_error) on_error(line_number, std::string(why) + ", ignored: " + shown(line));
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kIniMaxLine) {
      error("line longer than 4096 bytes", raw);
      continue;
    }
    if (raw.find('\0') != std::string_view::npos) {
      error("line with a NUL byte", raw);
      continue;
    }

    // Leading blanks are kept apart: they make a continuation line.
    std::string_view right = raw;
    while (!right.empty() && is_blank(right.back())) right.remove_suffix(1);
    std::string_view start = right;
    while (!start.empty() && is_blank(start.front())) start.remove_prefix(1);
    const bool indented = start.size() < right.size();

    if (start.empty()) continue;
    if (start.front() == ';' || start.front() == '#') continue;

    if (!prev_name.empty() && indented) {
      // Taken whole, as inih does: no inline comment on a continuation line.
      const std::string value(start);
      if (!handler(user, section.c_str(), prev_name.c_str(), value.c_str())) error("value refused", raw);
      continue;
    }

    if (start.front() == '[') {
      const std::string_view rest = start.substr(1);
      const size_t end = find_stop_or_comment(rest, "]");
      if (end < rest.size() && rest[end] == ']') {
        section = std::string(rest.substr(0, end));
        prev_name.clear();
      } else {
        error("section without a closing ']'", raw);  // the line is skipped, the section stays
      }
      continue;
    }

    const size_t sep = find_stop_or_comment(start, "=:");
    if (sep < start.size() && (start[sep] == '=' || start[sep] == ':')) {
      const std::string name(trim(start.substr(0, sep)));
      std::string_view value = start.substr(sep + 1);
      value = trim(value.substr(0, find_stop_or_comment(value, "")));
      prev_name = name;
      const std::string v(value);
      if (!handler(user, section.c_str(), name.c_str(), v.c_str())) error("value refused", raw);
    } else {
      error("neither a section, a value nor a comment", raw);
    }
  }
  return first_error;
}

int parse_ini_file(const std::string& path, IniHandler handler, void* user, const IniErrorHandler& on_error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  // One byte past the limit tells a file of the limit from a larger one.
  while (text.size() <= kIniMaxFile && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return -1;  // read in part: no values rather than some
  if (text.size() > kIniMaxFile) {
    if (on_error) on_error(0, "file larger than 1 MB, ignored whole");
    return -2;
  }
  return parse_ini_text(text, handler, user, on_error);
}

}  // namespace detail
}  // namespace plat

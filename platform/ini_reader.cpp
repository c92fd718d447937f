// The INI reader of the Windows build; see ini_reader.h for the dialect.
#include "platform/win32/ini_reader.h"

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

}  // namespace

int parse_ini_text(std::string_view text, IniHandler handler, void* user) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::string section;
  std::string prev_name;
  int line_number = 0;
  int first_error = 0;
  auto error = [&] {
    if (first_error == 0) first_error = line_number;
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_number;
    if (raw.size() > kIniMaxLine) raw = raw.substr(0, kIniMaxLine);
    // A NUL ends the line, as it ends a C string.
    raw = raw.substr(0, raw.find('\0'));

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
      if (!handler(user, section.c_str(), prev_name.c_str(), value.c_str())) error();
      continue;
    }

    if (start.front() == '[') {
      const std::string_view rest = start.substr(1);
      const size_t end = find_stop_or_comment(rest, "]");
      if (end < rest.size() && rest[end] == ']') {
        section = std::string(rest.substr(0, end));
        prev_name.clear();
      } else {
        error();  // no closing bracket: the line is skipped, the section stays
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
      if (!handler(user, section.c_str(), name.c_str(), v.c_str())) error();
    } else {
      error();  // neither a section, a value nor a comment
    }
  }
  return first_error;
}

}  // namespace detail
}  // namespace plat

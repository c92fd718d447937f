// A small INI reader for the Windows build, where Debian's libinih has no
// MinGW package.  It reads the same dialect as inih with its default options
// (the POSIX build uses inih itself), so one cabinet.ini means the same on
// both; tests/platform/ini_reader_test.cpp holds the two side by side.
//
// Dialect: "[section]" lines; "name = value" or "name : value" lines (blanks
// around name and value dropped); whole-line comments start with ';' or
// '#'; an inline comment starts with ';' after a blank; a line that starts
// with blanks continues the previous name (the handler sees it as another
// value for that name, taken whole: no inline comment there); a UTF-8 byte order mark at the start is skipped.  A
// line that is none of these is an error: it is skipped, and the number of
// the first such line is the result (0 when there was none).
//
// Pure C++ on purpose (no OS header), so the Linux build tests it too.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/os_backend.h"

namespace plat {
namespace detail {

// Longest line looked at; the rest of a longer line is ignored.
constexpr size_t kIniMaxLine = 4096;

int parse_ini_text(std::string_view text, IniHandler handler, void* user);

}  // namespace detail
}  // namespace plat

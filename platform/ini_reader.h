// The reader of the cabinet's INI file, one for every system: the Linux and
// the Windows builds read a cabinet.ini the same way, byte for byte.  Pure
// C++ (no OS header), so both builds compile and test the same code.
//
// Dialect (inih's with its default options, where a file stays inside
// inih's limits; existing settings files rely on it): "[section]" lines;
// "name = value" or "name : value" lines (blanks around name and value
// dropped); whole-line comments start with ';' or '#'; an inline comment
// starts with ';' after a blank; a line that starts with blanks continues
// the previous name (the handler sees it as another value for that name,
// taken whole: no inline comment there); a UTF-8 byte order mark at the
// start is skipped.
//
// A line is malformed when it is none of these, when it is longer than
// kIniMaxLine bytes, or when it holds a NUL byte: it is skipped whole
// (never read in part, so the tail of a long line never becomes a setting
// of its own) and reported to the error handler with its number and what
// was ignored.  The lines around it are read as usual.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace plat {
namespace detail {

// Receives each value of an INI file (inih's handler shape: section, name,
// value; a zero result marks the line as an error).
using IniHandler = int (*)(void* user, const char* section, const char* name, const char* value);

// Receives each line that was skipped: its number (from 1) and a short
// text saying why and what was ignored (the start of the line, printable).
using IniErrorHandler = std::function<void(int line, const std::string& what)>;

// Longest line read, in bytes, without its line end.
constexpr size_t kIniMaxLine = 4096;
// Largest file read; a larger one is not a settings file and is ignored whole.
constexpr size_t kIniMaxFile = 1024 * 1024;

// Reads text, calling handler for each value in order.  0, or the number of
// the first line skipped as malformed or refused by the handler.
int parse_ini_text(std::string_view text, IniHandler handler, void* user, const IniErrorHandler& on_error = {});

// The same for the file at path.  -1 when it cannot be opened or read whole
// (nothing is reported: a missing file means no values), -2 when it is
// larger than kIniMaxFile (reported as line 0, no value read).
int parse_ini_file(const std::string& path, IniHandler handler, void* user, const IniErrorHandler& on_error = {});

}  // namespace detail
}  // namespace plat

// The INI dialect of the cabinet's settings file, as the Windows build's own
// reader reads it.  In the Linux build the same table also goes through
// libinih, which the POSIX build reads the file with, so the two readers
// cannot drift apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/ini_reader.h"
#if defined(ZEF_TEST_AGAINST_INIH)
#include <ini.h>
#endif

namespace {

// "section|name|value" per call of the handler, in order.
using Calls = std::vector<std::string>;

int record(void* user, const char* section, const char* name, const char* value) {
  static_cast<Calls*>(user)->push_back(std::string(section) + "|" + name + "|" + value);
  return 1;
}

struct Case {
  const char* what;
  std::string text;
  Calls calls;
  int error_line;  // first line skipped as malformed, 0 for none
};

const Case kCases[] = {
    {"empty", "", {}, 0},
    {"values before and in sections",
     "top = 1\n[serial]\nCOM2 = /dev/ttyUSB0\n[debug]\noutput=stderr\n",
     {"|top|1", "serial|COM2|/dev/ttyUSB0", "debug|output|stderr"},
     0},
    {"blanks around names and values, CR LF lines",
     "[ spaced ]\r\n  \t\r\nname\t =  a value with  blanks  \r\n",
     {" spaced |name|a value with  blanks"},
     0},
    {"colon separates too, first separator wins",
     "[s]\nport: COM5\npath = C:\\zef\\gpio\nurl = http://h:80/x\n",
     {"s|port|COM5", "s|path|C:\\zef\\gpio", "s|url|http://h:80/x"},
     0},
    {"whole-line and inline comments",
     "; comment\n# also\n[s]\nsense = file   ; wired to a GPIO\nkeep = a;b\nempty =\n",
     {"s|sense|file", "s|keep|a;b", "s|empty|"},
     0},
    {"continuation lines",
     "[s]\nname = first\n  second\n\tthird ; note\nother = x\n",
     {"s|name|first", "s|name|second", "s|name|third ; note", "s|other|x"},
     0},
    {"indented line before any name is a value", "  [s]\n  a = 1\n", {"s|a|1"}, 0},
    {"malformed lines cost only themselves",
     "[s]\na = 1\nno separator here\nb = 2\n[unterminated\nc = 3\n",
     {"s|a|1", "s|b|2", "s|c|3"},
     3},
    {"byte order mark", "\xEF\xBB\xBF[s]\na = 1\n", {"s|a|1"}, 0},
    {"no newline at the end", "[s]\na = 1", {"s|a|1"}, 0},
    {"section header with a comment after it", "[s] ; the port\na = 1\n", {"s|a|1"}, 0},
};

TEST(IniReader, Dialect) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    EXPECT_EQ(plat::detail::parse_ini_text(c.text, record, &calls), c.error_line);
    EXPECT_EQ(calls, c.calls);
#if defined(ZEF_TEST_AGAINST_INIH)
    Calls inih_calls;
    EXPECT_EQ(ini_parse_string(c.text.c_str(), record, &inih_calls), c.error_line) << "libinih";
    EXPECT_EQ(inih_calls, c.calls) << "libinih";
#endif
  }
}

// A handler that refuses a value marks its line as an error; the rest of
// the file is still read.
TEST(IniReader, RefusedValueIsAnErrorLine) {
  Calls calls;
  auto refuse_b = [](void* user, const char* section, const char* name, const char* value) {
    record(user, section, name, value);
    return std::string(name) == "b" ? 0 : 1;
  };
  EXPECT_EQ(plat::detail::parse_ini_text("a=1\nb=2\nc=3\n", refuse_b, &calls), 2);
  EXPECT_EQ(calls, (Calls{"|a|1", "|b|2", "|c|3"}));
}

// Outside input: a line longer than the reader looks at, and NUL bytes.
TEST(IniReader, LongLinesAndNulBytesAreBounded) {
  const std::string long_value(3 * plat::detail::kIniMaxLine, 'v');
  Calls calls;
  plat::detail::parse_ini_text("[s]\nlong = " + long_value + "\nafter = 1\n", record, &calls);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("s|long|vvv", 0), 0u);
  EXPECT_LE(calls[0].size(), plat::detail::kIniMaxLine + 6);
  EXPECT_EQ(calls[1], "s|after|1");

  calls.clear();
  const char with_nul[] = "[s]\na = 1\0hidden\nb = 2\n";
  plat::detail::parse_ini_text(std::string(with_nul, sizeof with_nul - 1), record, &calls);
  EXPECT_EQ(calls, (Calls{"s|a|1", "s|b|2"}));
}

}  // namespace

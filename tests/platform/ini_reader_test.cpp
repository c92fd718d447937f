// The INI dialect of the cabinet's settings file, as the one reader of every
// build reads it, from text and from a file (this program runs in the Linux
// build and under Wine, so both systems are held to the same table).  In the
// Linux build the same table also goes through libinih, whose dialect the
// existing settings files were written for: inside inih's limits the two
// read a file alike.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ini_reader.h"
#include "test_support.h"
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
  plattest::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    EXPECT_EQ(plat::detail::parse_ini_text(c.text, record, &calls), c.error_line);
    EXPECT_EQ(calls, c.calls);
    Calls file_calls;
    EXPECT_EQ(plat::detail::parse_ini_file(dir.write("case.ini", c.text), record, &file_calls), c.error_line)
        << "from a file";
    EXPECT_EQ(file_calls, c.calls) << "from a file";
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

// Outside input: a line longer than the reader reads, and NUL bytes.  Such
// a line is skipped whole and said: a value cut at the limit, or the tail of
// the line read as a line of its own, would be a setting nobody wrote.
TEST(IniReader, LongLinesAndNulBytesAreSkippedWholeAndReported) {
  struct Case {
    const char* what;
    std::string text;
    Calls calls;
    std::vector<std::string> reports;
  };
  const std::string at_limit = "a = " + std::string(plat::detail::kIniMaxLine - 4, 'v');
  const Case cases[] = {
      {"a line at the limit is read", "[s]\n" + at_limit + "\r\n", {"s|a|" + at_limit.substr(4)}, {}},
      {"a longer line is not",
       "[s]\nlong = " + std::string(3 * plat::detail::kIniMaxLine, 'v') + "after = 1\nb = 2\n",
       {"s|b|2"},
       {"2:line longer than 4096 bytes, ignored: \"long = " + std::string(53, 'v') + "\"..."}},
      {"a NUL byte",
       std::string("[s]\na = 1") + '\0' + "hidden = 1\nb = 2\n",
       {"s|b|2"},
       {"2:line with a NUL byte, ignored: \"a = 1\\x00hidden = 1\""}},
      {"control and non-ASCII bytes are shown as hex",
       "[s]\n\x83\x5c\t?\n",
       {},
       {"2:neither a section, a value nor a comment, ignored: \"\\x83\\x5c\\x09?\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    std::vector<std::string> reports;
    plat::detail::parse_ini_text(c.text, record, &calls, [&](int line, const std::string& what) {
      reports.push_back(std::to_string(line) + ":" + what);
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(reports, c.reports);
  }
}

// A file too large to be a settings file is not read in part.
TEST(IniReader, AnOversizedFileIsIgnoredWhole) {
  plattest::TempDir dir;
  const std::string text = "[s]\na = 1\n" + std::string(plat::detail::kIniMaxFile, ';');
  Calls calls;
  std::vector<std::string> reports;
  EXPECT_EQ(plat::detail::parse_ini_file(
                dir.write("big.ini", text), record, &calls,
                [&](int line, const std::string& what) { reports.push_back(std::to_string(line) + ":" + what); }),
            -2);
  EXPECT_EQ(calls, Calls{});
  EXPECT_EQ(reports, std::vector<std::string>{"0:file larger than 1 MB, ignored whole"});
  EXPECT_EQ(plat::detail::parse_ini_file(dir.file("absent.ini"), record, &calls), -1);
}

}  // namespace

// Starting programs: the command-line rules as a table, then real programs
// started, waited for and read back, with one source for every OS (on
// Windows the child's own C runtime splits the line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLine, SplitsAsAWindowsProgramReadsIt) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"wscript D:\\game\\boot.vbs", {"wscript", "D:\\game\\boot.vbs"}},
      // An unquoted folder with a space is two words.
      {"wscript D:\\my game\\boot.vbs", {"wscript", "D:\\my", "game\\boot.vbs"}},
      {"wscript \"D:\\my game\\boot.vbs\"", {"wscript", "D:\\my game\\boot.vbs"}},
      // The program: quotes only at its start, backslashes always plain.
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\\"x a", {"C:\\dir\\\"x", "a"}},
      {"p  a\t\tb  ", {"p", "a", "b"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"x\\\"", {"p", "\"x\""}},         // 1 backslash + quote: a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},    // 2 backslashes + quote: one, and the quote closes
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},       // 3 backslashes + quote: one and a quote
      {"p a\\\\b \\", {"p", "a\\\\b", "\\"}},  // backslashes before anything else stand
      {"p \"\"", {"p", ""}},                   // an empty quoted word is a word
      {"p \"a\"\"b\"", {"p", "a\"b"}},         // two quotes inside a quoted part
      {"p \"open to the end", {"p", "open to the end"}},
      {"zeflauncher.exe -port 27015", {"zeflauncher.exe", "-port", "27015"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(plat::split_command_line(c.line), c.words);
  }
}

// Any word written with quote_command_word comes back whole from the split.
TEST(CommandLine, AQuotedWordSplitsBackAsItStands) {
  const char* const words[] = {"",
                               "plain",
                               "two words",
                               "tab\there",
                               "a\"quote",
                               "trailing\\",
                               "\\\\server\\share\\",
                               "back\\\"slash",
                               "\"\"",
                               "D:\\my game\\boot.vbs"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(plat::split_command_line("p " + plat::quote_command_word(word) + " next"), (Words{"p", word, "next"}));
  }
}

std::string quoted(std::string path) {
#if defined(_WIN32)
  // Under Wine the build's paths are Unix paths: drive Z: is the root.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return "\"" + path + "\"";
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Process, TheChildGetsItsWordsAndFolderAndItsExitCodeComesBack) {
  const struct {
    const char* args;
    Words words;
    int code;
  } cases[] = {
      {"", {}, 0},
      {"a b", {"a", "b"}, 7},
      {"\"two words\" \\\"q\\\" \"a\\\\\"", {"two words", "\"q\"", "a\\"}, 255},
      {"; & | $HOME `x` *", {";", "&", "|", "$HOME", "`x`", "*"}, 3},  // no shell: nothing expands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    plattest::TempDir dir;
    const std::string out = dir.file("words.txt");
    const std::string line =
        quoted(ZEF_PROCESS_CHILD) + " " + quoted(out) + " " + std::to_string(c.code) + " " + c.args;
    auto p = plat::Process::start(line, dir.path().string());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait(), c.code);
    EXPECT_EQ(p->wait(), std::nullopt);  // once only
    EXPECT_EQ(lines_of(out), c.words);
    EXPECT_TRUE(std::filesystem::exists(dir.file("here.txt")));
  }
}

TEST(Process, WhatCannotStartIsAFailedStart) {
  plattest::TempDir dir;
  const std::string child = quoted(ZEF_PROCESS_CHILD) + " " + quoted(dir.file("o.txt")) + " 0";
  const struct {
    const char* what;
    std::string line;
    std::string folder;
  } cases[] = {
      {"empty line", "", ""},
      {"blank line", "  ", ""},
      {"no such program", "zef-no-such-program-here a b", ""},
      {"no such folder", child, dir.file("absent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(plat::Process::start(c.line, c.folder));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.txt")));
}

}  // namespace

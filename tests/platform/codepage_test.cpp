// CP932 <-> UTF-8.  The CP932 side is written as bytes so the test does not
// depend on the compiler's execution character set.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace {

// Checks plat::cp932_to_utf8 and plat::utf8_to_cp932 byte for byte against fixed tables. The table
// of valid pairs serves both the round-trip test and the threaded one, so a row added there must
// convert exactly in both directions. Input that cannot convert has its own table with a direction
// per row, because a '?' does not lead back to the original bytes.
struct Pair {
  const char* what;
  std::string utf8;
  std::string cp932;
};

const Pair kPairs[] = {
    {"ascii", "COIN 1 INSERTED\n", "COIN 1 INSERTED\n"},
    {"backslash and tilde stay ASCII", "C:\\zef\\~1", "C:\\zef\\~1"},
    {"full-width hyphen-minus", "\xEF\xBC\x8D", "\x81\x7C"},                          // － U+FF0D
    {"half-width katakana", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3", "\xB1\xB2\xB3"},  // ｱｲｳ
    {"hiragana, kanji",
     "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE6\x97\xA5\xE6\x9C\xAC",  // テスト日本
     "\x83\x65\x83\x58\x83\x67\x93\xFA\x96\x7B"},
    {"mixed line",
     "I/O\xE3\x83\x9C\xE3\x83\xBC\xE3\x83\x89 \xEF\xBC\x8D OK\n",  // I/Oボード － OK
     "I/O\x83\x7B\x81\x5B\x83\x68 \x81\x7C OK\n"},
    {"empty", "", ""},
};

TEST(Codepage, RoundTripsJapaneseText) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(plat::cp932_to_utf8(p.cp932), p.utf8);
    EXPECT_EQ(plat::utf8_to_cp932(p.utf8), p.cp932);
    EXPECT_EQ(plat::cp932_to_utf8(plat::utf8_to_cp932(p.utf8)), p.utf8);
  }
}

// Each character that does not convert becomes one '?', and the text around
// it survives.
TEST(Codepage, UnconvertibleInputBecomesQuestionMarks) {
  struct Case {
    const char* what;
    bool from_cp932;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"lead byte at the end", true, std::string("AB\x82", 3), "AB?"},
      {"unassigned double-byte pair", true, "A\x85\x40Z", "A?Z"},
      {"byte that is no character", true, "A\xA0Z", "A?Z"},
      {"two bad pairs in a row", true, "\x85\x40\x85\x41!",
       "?"
       "?!"},
      {"emoji has no CP932 form", false, "A\xF0\x9F\x98\x80Z", "A?Z"},
      {"invalid UTF-8 byte", false, "A\xFFZ", "A?Z"},
      {"truncated UTF-8 sequence", false, "A\xE3\x83", "A?"},
      {"lone continuation byte", false, "\x80\xE3\x83\x86", "?\x83\x65"},
      {"encoded surrogate", false, "A\xED\xA0\x80Z", "A?Z"},
      {"past U+10FFFF", false, "A\xF4\x90\x80\x80Z", "A?Z"},
      {"surrogate cut off by the end", false, "A\xED\xA0", "A?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.from_cp932 ? plat::cp932_to_utf8(c.in) : plat::utf8_to_cp932(c.in), c.out);
  }
}

TEST(Codepage, EmbeddedNulAndLongTextConvertWhole) {
  // The explicit length keeps the NUL: 2 + 1 + 2 bytes in, 3 + 1 + 3 out. Built from a plain C
  // string, the text would end after the first character.
  const std::string with_nul("\x83\x65\0\x83\x67", 5);
  EXPECT_EQ(plat::cp932_to_utf8(with_nul), std::string("\xE3\x83\x86\0\xE3\x83\x88", 7));

  // 5000 rounds make 15000 bytes of CP932 and 30000 of UTF-8, so an output limited to the input's
  // size would be cut short.
  std::string cp, utf;
  for (int i = 0; i < 5000; ++i) {
    cp += "\xB1\x81\x7C";               // 3 bytes of CP932...
    utf += "\xEF\xBD\xB1\xEF\xBC\x8D";  // ...grow to 6 of UTF-8
  }
  EXPECT_EQ(plat::cp932_to_utf8(cp), utf);
  EXPECT_EQ(plat::utf8_to_cp932(utf), cp);
}

// The libraries convert from several threads at once (debug output).
TEST(Codepage, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start and indexed by thread number, so each thread writes only its
  // own element and no lock is needed; the counts are read after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        for (const Pair& p : kPairs) {
          if (plat::cp932_to_utf8(p.cp932) != p.utf8) ++failures[t];
          if (plat::utf8_to_cp932(p.utf8) != p.cp932) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

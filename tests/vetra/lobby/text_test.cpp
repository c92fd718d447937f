// Shift_JIS <-> EUC-JP and the URL encoding of lobby query values.
#include "vetra/lobby/eucjp.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

std::string sjis(const char* utf8) { return plat::utf8_to_cp932(utf8); }

std::string to_euc(const std::string& s, size_t cap = 256) {
  std::string out(cap, '\0');
  const size_t n = lobby_text::sjis_to_eucjp(s.c_str(), out.data(), cap);
  return out.substr(0, n);
}

std::string to_sjis(const std::string& s, size_t cap = 256) {
  std::string out(cap, '\0');
  const size_t n = lobby_text::eucjp_to_sjis(s.c_str(), out.data(), cap);
  return out.substr(0, n);
}

std::string encode(const std::string& s, size_t cap = 256) {
  std::string out(cap, '\0');
  const size_t n = lobby_text::url_encode(s.c_str(), out.data(), cap);
  return out.substr(0, n);
}

TEST(LobbyText, ShiftJisAndEucJpRoundTrip) {
  struct Case {
    const char* text;  // UTF-8, converted to Shift_JIS for the test
    std::string euc;
  };
  const Case cases[] = {
      {"ABC 123", "ABC 123"},
      {"あ", "\xA4\xA2"},
      {"日本", "\xC6\xFC\xCB\xDC"},
      {"－", "\xA1\xDD"},                   // full-width minus: CP932 0x81 0x7C
      {"ｱｲｳ", "\x8E\xB1\x8E\xB2\x8E\xB3"},  // half-width katakana
      {"店舗ﾃｽﾄ-1", "\xC5\xB9\xCA\xDE\x8E\xC3\x8E\xBD\x8E\xC4-1"},
      {"熙", "\xF4\xA6"},  // row 84, the last of JIS X 0208
      // Second bytes 0x80 to 0x9E (0x7F is no second byte): odd rows' cells
      // 0x60 to 0x7E.
      {"ム", "\xA5\xE0"},            // 0x83 0x80
      {"ヘム", "\xA5\xD8\xA5\xE0"},  // 0x83 0x77, 0x83 0x80: either side of 0x7F
      {"往応", "\xB1\xFD\xB1\xFE"},  // 0x89 0x9D, 0x89 0x9E
      {"亜", "\xB0\xA1"},            // 0x88 0x9F: an even row begins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_euc(sjis(c.text)), c.euc);
    EXPECT_EQ(to_sjis(c.euc), sjis(c.text));
  }
}

TEST(LobbyText, ConversionsStayInsideTheirBuffers) {
  // A lead byte that ends the text is dropped; a pair beyond JIS X 0208's
  // last row (a vendor extension such as 0xED 0x40) becomes '?'.
  EXPECT_EQ(to_euc("A\x82"), "A");
  EXPECT_EQ(to_euc("\xED\x40Z"), "?Z");
  // A two-byte character that would not fit whole is not written in half.
  EXPECT_EQ(to_euc(sjis("ああ"), 4), "\xA4\xA2");
  EXPECT_EQ(to_sjis("\xA4\xA2\xA4\xA2", 4), sjis("あ"));
  EXPECT_EQ(encode("abc", 3), "ab");
  EXPECT_EQ(encode("a b&", 4), "a+b");
  EXPECT_EQ(to_euc("", 1), "");
  // Odd EUC bytes pass through unchanged.
  EXPECT_EQ(to_sjis("\x8E\x41\xA1"), "\x8E\x41\xA1");
}

TEST(LobbyText, UrlEncodingKeepsOnlyTheSafeCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a+b"},           {"&=/~:", "%26%3d%2f%7e%3a"}, {"$-_.!*'(),", "$-_.!*'(),"}, {"AZaz09", "AZaz09"},
      {"%+?#", "%25%2b%3f%23"}, {"\xA4\xA2", "%a4%a2"},       {"00:1A:2B", "00%3a1A%3a2B"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << in;
}

}  // namespace

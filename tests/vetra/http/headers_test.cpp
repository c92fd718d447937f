// How the HTTP client reads raw response headers.
#include <gtest/gtest.h>

#include "vetra/http/http_client.h"

namespace {

// Checks the functions that turn raw response headers into a body length and a status, using
// literal texts and no connection. narrow_headers first reduces CR LF to LF, and the other two
// search text in that form. content_length_of has two sets of rules, chosen by its second
// argument: false for the normal client, true for test mode. A result of 0 means that no usable
// length was found, while status_of answers -1 when it finds no number.
TEST(HttpHeaders, CrLfBecomesLf) {
  EXPECT_EQ(vetra_http::narrow_headers("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"), "HTTP/1.1 200 OK\nA: b\n\n");
  // Only the pair CR LF is replaced. A lone CR, or LF followed by CR, stays as it is.
  EXPECT_EQ(vetra_http::narrow_headers("a\rb\n\r"), "a\rb\n\r");
}

TEST(HttpHeaders, ContentLengthAsTheCabinetReadsIt) {
  struct Case {
    const char* headers;
    uint32_t length;
  };
  // Digits are collected up to the LF, skipping what lies between them, so "12 34" reads as 1234.
  // A number too large for 32 bits stops at 0xFFFFFFFF instead of wrapping round to a small
  // length.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\nContent-Length: 1234\n\n", 1234},
      {"HTTP/1.1 200 OK\nContent-Length: 12 34\n\n", 1234},  // every digit of the line
      {"HTTP/1.1 200 OK\ncontent-length: 99\n\n", 0},        // the name is matched exactly
      {"HTTP/1.1 200 OK\nContent-Length: 55", 0},            // no LF after it
      {"HTTP/1.1 200 OK\n\n", 0},
      {"HTTP/1.1 200 OK\nContent-Length: 99999999999999\n\n", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(vetra_http::content_length_of(c.headers, false), c.length) << c.headers;
}

TEST(HttpHeaders, TestModeReadsUpToTheConnectionHeader) {
  const std::string before = "HTTP/1.1 200 OK\nContent-Length: 42\nConnection: close\n\n";
  // In test mode the length counts only if a Connection header comes after it. The same two
  // headers in the other order give 0, and so does a text with no Connection header.
  const std::string after = "HTTP/1.1 200 OK\nConnection: close\nContent-Length: 42\n\n";
  EXPECT_EQ(vetra_http::content_length_of(before, true), 42u);
  EXPECT_EQ(vetra_http::content_length_of(after, true), 0u);
  EXPECT_EQ(vetra_http::content_length_of("HTTP/1.1 200 OK\nContent-Length: 42\n\n", true), 0u);
  // A number that equals the header text's own length (terminator included).
  std::string self = "HTTP/1.1 200 OK\nContent-Length: 00\nConnection: close\n\n";
  const std::string n = std::to_string(self.size() + 1);
  self.replace(self.find("00"), 2, n);
  EXPECT_EQ(vetra_http::content_length_of(self, true), 0u);
}

// The HTTP version plays no part: "HTTP/1.0 302 Found" gives 302. Without a space, or with a word
// where the number belongs, the result is -1.
TEST(HttpHeaders, StatusIsTheNumberAfterTheFirstSpace) {
  // clang-format off
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK\n", 200}, {"HTTP/1.0 302 Found\n", 302}, {"HTTP/1.1 404 Not Found\n", 404},
      {"HTTP/1.1 OK\n", -1},      {"garbage", -1},               {"", -1},
  };
  // clang-format on
  for (const auto& [h, status] : cases) EXPECT_EQ(vetra_http::status_of(h), status) << h;
}

}  // namespace

// MD5 against the test suite of RFC 1321 (appendix A.5).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/md5.h"

namespace {

// Gives 32 lowercase hex characters for the 16 bytes, the form the expected strings have; %02x
// keeps leading zeros, so 0x0c becomes "0c".
std::string hex(const uint8_t digest[16]) {
  std::string s;
  // Two hex digits plus the terminator snprintf writes.
  char b[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    s += b;
  }
  return s;
}

TEST(Md5, Rfc1321Suite) {
  struct Case {
    // Carries its own length, so "a\0b" is hashed as 3 bytes; a C string would end after the
    // first.
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Binary input: NUL bytes are data, not an end.
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    uint8_t digest[16] = {};
    ASSERT_TRUE(plat::md5_digest(c.input.data(), c.input.size(), digest));
    // hex returns a std::string, so this compares characters, not pointers.
    EXPECT_EQ(hex(digest), c.digest);
  }
}

// With length 0 a null pointer must hash as the empty input; with length 1 the call must return
// false.
TEST(Md5, NullDataOnlyWhenEmpty) {
  uint8_t digest[16] = {};
  EXPECT_TRUE(plat::md5_digest(nullptr, 0, digest));
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(plat::md5_digest(nullptr, 1, digest));
}

}  // namespace

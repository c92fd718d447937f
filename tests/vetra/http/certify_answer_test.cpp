// The attestation answer reader: LF lines, spaces dropped, fields by prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "vetra/http/certify.h"

namespace {

// Feeds answer texts straight to CCertify::ReadAnswer, without any connection, and checks which
// fields come out. read_answer uses a new CCertify for each body, so no field can be left over
// from an earlier case. It copies the results into this struct because the object they came from
// ends with the call. A field that the body does not supply therefore shows the value a new object
// starts with.
struct Read {
  int error;
  std::string name, address, host, image;
  int port;
};

// The std::string fill constructor repeats a single char; this repeats a sequence, as needed for
// two-byte characters.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

Read read_answer(const std::string& body) {
  CCertify c;
  Read r;
  r.error = c.ReadAnswer(body.data(), body.size());
  r.name = c.StoreName();
  r.address = c.StoreAddress();
  r.host = c.ServiceHost();
  r.port = c.ServicePort();
  r.image = c.ImageUrl();
  return r;
}

TEST(CertifyAnswer, FieldsAreRecognisedByTheirLeadingCharacters) {
  const Read r = read_answer(
      "no=1024\n"
      "name=Arcade One\n"
      "address:1-2-3 Chuo\n"
      "host=lobby.example:8088\n"
      "x-next-time=3600\n"
      "x-img=http://img.example/store.jpeg\n"
      "ticket=ABC\n"
      "other=ignored\n");
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.name, "ArcadeOne");  // spaces are dropped
  EXPECT_EQ(r.address, "1-2-3Chuo");
  EXPECT_EQ(r.host, "lobby.example");
  EXPECT_EQ(r.port, 8088);
  EXPECT_EQ(r.image, "http://img.example/store.jpeg");
}

TEST(CertifyAnswer, EdgeCasesOfTheLineFormat) {
  struct Case {
    const char* name;
    std::string body;
    int error;
    std::string store_name;
    std::string host;
  };
  // The starting text differs between the two builds (empty under VETRA_TESTMODE, dashes
  // otherwise), so it is taken from a new object instead of being written out.
  const std::string untouched = CCertify().StoreName();
  // A store name keeps at most 254 bytes: 400 x's become 254. In the two-byte row 'z' plus 126
  // pairs makes 253 bytes; byte 254 would be the first half of a pair, so it is dropped. Fields
  // read before an error line stay set, while those after it are not read.
  const Case cases[] = {
      {"last line without LF is lost", "name=A\nname=B", 0, "A", ""},
      {"host without a port stores nothing", "host=lobby.example\n", 0, untouched, ""},
      {"error stops the reading", "name=A\nerror=2\nname=B\n", 2, "A", ""},
      {"error zero stops the reading too", "error=0\nname=C\n", 0, untouched, ""},
      {"lines without a separator are ignored", "name\nhostlobby:1\n", 0, untouched, ""},
      {"an empty body", "", 0, untouched, ""},
      {"a line longer than the reader keeps", "name=" + std::string(400, 'x') + "\n", 0, std::string(254, 'x'), ""},
      // The cut falls inside a two-byte character: it is left out whole.
      {"a cut store name keeps whole characters", "name=z" + repeat("\x82\xA0", 200) + "\n", 0,
       "z" + repeat("\x82\xA0", 126), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_answer(c.body);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.name, c.store_name);
    EXPECT_EQ(r.host, c.host);
  }
}

TEST(CertifyAnswer, TheStoreTextStartsAsDashes) {
  CCertify c;
#ifdef VETRA_TESTMODE
  EXPECT_STREQ(c.StoreName(), "");
#else
  EXPECT_EQ(std::string(c.StoreName()), plat::utf8_to_cp932("－－－"));
  // The expected bytes are spelled out here, so the encoding is checked without relying on the
  // conversion function.
  EXPECT_EQ(std::string(c.StoreAddress()), "\x81\x7C\x81\x7C\x81\x7C");
#endif
  // The number is fixed, not drawn: it is the 41 that the request sends as r.
  EXPECT_EQ(c.RandomNumber(), 41);
}

}  // namespace

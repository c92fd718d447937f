// Current-user registry values: the same cases against the Windows registry
// and against the file that stands in for it elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace {

// Every test works below a key of its own, removed at the end.  Outside
// Windows the store is a file in a private folder.
class Registry : public ::testing::Test {
 protected:
  Registry() : root_("Software\\ZefPlatformTest\\" + std::to_string(plattest::getpid())) {
#if !defined(_WIN32)
    plat::override_setting("registry.file", dir_.file("registry.reg"));
#endif
    plat::RegistryKey::remove(root_);
  }
  ~Registry() override {
    plat::RegistryKey::remove(root_);
#if !defined(_WIN32)
    plat::override_setting("registry.file", std::nullopt);
#endif
  }
  std::string key(const std::string& sub) const { return root_ + "\\" + sub; }

  plattest::TempDir dir_;
  const std::string root_;
};

TEST_F(Registry, ValuesWrittenAreReadBackThroughANewlyOpenedKey) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case texts[] = {
      {"FastVetraImage", "http://news.example/zef/news/b.jpg"},
      {"Empty", ""},
      {"Quotes and backslashes", "C:\\zef\\\"x\"\\"},
      {"Controls", std::string("line\r\nnext\ttab\x01")},
      // "ニュース" in Shift_JIS: trail bytes 0x5C ('\') must survive.
      {"ShiftJis", "\x83\x6A\x83\x85\x81\x5B\x83\x58\x95\x5C"},
  };
  const struct {
    const char* name;
    uint32_t value;
  } numbers[] = {{"LXH", 0x0000FF00u}, {"Zero", 0u}, {"All", 0xFFFFFFFFu}};

  {
    auto k = plat::RegistryKey::create(key("param"));
    ASSERT_TRUE(k);
    for (const Case& c : texts) EXPECT_TRUE(k->set_string(c.name, c.text)) << c.name;
    for (const auto& n : numbers) EXPECT_TRUE(k->set_dword(n.name, n.value)) << n.name;
  }
  auto k = plat::RegistryKey::open(key("param"));
  ASSERT_TRUE(k);
  for (const Case& c : texts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(k->get_string(c.name, 256), c.text);
    EXPECT_EQ(k->get_dword(c.name), std::nullopt);  // a string is no number
  }
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(k->get_dword(n.name), n.value);
    EXPECT_EQ(k->get_string(n.name, 256), std::nullopt);  // nor a number a string
  }
}

TEST_F(Registry, NamesAreCaseBlindAndAWriteReplacesWhateverTypeWasThere) {
  auto k = plat::RegistryKey::create(key("Param"));
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_string("FastVetraImage", "a"));
  EXPECT_EQ(k->get_string("fastvetraimage", 256), "a");
  ASSERT_TRUE(plat::RegistryKey::open(key("PARAM")));

  ASSERT_TRUE(k->set_dword("FASTVETRAIMAGE", 7));
  EXPECT_EQ(k->get_dword("FastVetraImage"), 7u);
  EXPECT_EQ(k->get_string("FastVetraImage", 256), std::nullopt);
  ASSERT_TRUE(k->set_string("fastVetraImage", "b"));
  EXPECT_EQ(k->get_string("FastVetraImage", 256), "b");
  EXPECT_EQ(k->get_dword("FastVetraImage"), std::nullopt);
}

// A fixed buffer of N bytes holds N-1 characters and the terminator; a text
// that does not fit reads as no value at all, never as a cut one.
TEST_F(Registry, AStringIsReadOnlyWhenItFitsTheCallersBuffer) {
  auto k = plat::RegistryKey::create(key("param"));
  ASSERT_TRUE(k);
  const struct {
    size_t length;
    size_t capacity;
    bool fits;
  } cases[] = {
      {255, 256, true}, {256, 256, false}, {0, 1, true}, {1, 1, false}, {1000, 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " characters into " + std::to_string(c.capacity) + " bytes");
    const std::string text(c.length, 'u');
    ASSERT_TRUE(k->set_string("url", text));
    if (c.fits) {
      EXPECT_EQ(k->get_string("url", c.capacity), text);
    } else {
      EXPECT_EQ(k->get_string("url", c.capacity), std::nullopt);
    }
  }
  EXPECT_EQ(k->get_string("url", 0), std::nullopt);
}

TEST_F(Registry, KeysExistOnceCreatedWithTheirParentsAndGoWithTheirTree) {
  EXPECT_FALSE(plat::RegistryKey::open(key("zefra")));
  ASSERT_TRUE(plat::RegistryKey::create(key("source\\zefra")));
  EXPECT_TRUE(plat::RegistryKey::open(key("source\\zefra")));
  EXPECT_TRUE(plat::RegistryKey::open(key("source")));  // the parent came with it
  EXPECT_FALSE(plat::RegistryKey::open(key("sour")));   // a prefix of a name is no key

  {
    auto k = plat::RegistryKey::open(key("source\\zefra"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->get_dword("LXH"), std::nullopt);  // an existing key without the value
    EXPECT_EQ(k->get_string("LXH", 256), std::nullopt);
  }

  EXPECT_TRUE(plat::RegistryKey::remove(key("source")));
  EXPECT_FALSE(plat::RegistryKey::open(key("source\\zefra")));
  EXPECT_FALSE(plat::RegistryKey::open(key("source")));
  EXPECT_TRUE(plat::RegistryKey::remove(key("source")));  // already gone
}

// Two handles on one key: a value one writes, the other reads at once (the
// calibration tool writes while the game may hold the key open).
TEST_F(Registry, AValueWrittenThroughOneHandleIsSeenThroughAnother) {
  auto writer = plat::RegistryKey::create(key("zefra"));
  auto reader = plat::RegistryKey::open(key("zefra"));
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(writer->set_dword("RZL", 0x1234));
  EXPECT_EQ(reader->get_dword("RZL"), 0x1234u);
}

#if !defined(_WIN32)

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in file is meant to be read and edited by a technician: check
// what is written, and that a hand-written file is read as meant.
TEST_F(Registry, TheStandInFileIsPlainRegText) {
  auto k = plat::RegistryKey::create("Software\\Keldan\\source\\zefra");
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_dword("LXH", 0xFF00));
  ASSERT_TRUE(k->set_string("Note", "a\"b\\c\n"));
  const std::string text = read_all(dir_.file("registry.reg"));
  EXPECT_NE(text.find("[Software\\Keldan\\source\\zefra]\n\"LXH\"=dword:0000ff00\n\"Note\"=\"a\\\"b\\\\c\\x0a\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(plat::RegistryKey::remove("Software\\Keldan"));
}

TEST_F(Registry, AHandWrittenFileIsReadAsMeantAndItsBadLinesAreSkipped) {
  dir_.write("registry.reg",
             "; written by hand\r\n"
             "\"Stray\"=dword:1\n"  // a value before any key belongs to none
             "[Software\\kesto\\zef\\param]\r\n"
             "\"FastVetraImage\"=\"http://n/\\x41.jpg\"\r\n"
             "\"Short\"=dword:ff\n"
             "\"TooLong\"=dword:123456789\n"
             "\"NotHex\"=dword:12g4\n"
             "\"Open\"=\"no end\n"
             "\"BadEscape\"=\"\\q\"\n"
             "\"Trailing\"=\"x\" junk\n"
             "\"Twice\"=dword:1\n"
             "\"twice\"=dword:2\n"
             "[Software\\\\bad]\n"
             "\"InBadKey\"=dword:3\n");
  auto k = plat::RegistryKey::open("Software\\kesto\\zef\\param");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->get_string("FastVetraImage", 256), "http://n/A.jpg");
  EXPECT_EQ(k->get_dword("Short"), 0xFFu);
  EXPECT_EQ(k->get_dword("Twice"), 2u);  // the later line wins
  for (const char* bad : {"Stray", "TooLong", "NotHex", "Open", "BadEscape", "Trailing", "InBadKey"}) {
    EXPECT_EQ(k->get_dword(bad), std::nullopt) << bad;
    EXPECT_EQ(k->get_string(bad, 256), std::nullopt) << bad;
  }
}

// A change rewrites the lines it changes and no other: a technician's
// comments, blank lines and lines the store does not understand all stay.
TEST_F(Registry, AChangeKeepsEveryLineItDoesNotChange) {
  const std::string kept_head =
      "; calibrated 2024-03-01 by the night shift\r\n"
      "garbage the store does not read\r\n"
      "\"Stray\"=dword:1\r\n"
      "\r\n"
      "[Software\\Keldan\\source\\zefra]\r\n"
      "; left stick replaced\r\n"
      "\"LXH\"=dword:00000001\r\n"
      "\"Open\"=\"no end\r\n"
      "\"lxl\"=dword:00000002\r\n";
  const std::string kept_tail =
      "\r\n"
      "# another tool's note\r\n"
      "[Software\\Other]\r\n"
      "\"Keep\"=\"x\"\r\n"
      "[Software\\Gone]\r\n"
      "\"Dropped\"=dword:00000003\r\n"
      "[Software\\Gone\\Sub]\r\n"
      "[Software\\\\bad]\r\n"
      "\"InBadKey\"=dword:00000004";  // no newline at the end
  const std::string path = dir_.write("registry.reg", kept_head + kept_tail);

  auto k = plat::RegistryKey::open("Software\\Keldan\\source\\zefra");
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_dword("LXL", 0xFF00));  // over its line, whatever the name's case
  ASSERT_TRUE(k->set_dword("RZH", 0x1234));  // a new value after the key's last one
  ASSERT_TRUE(plat::RegistryKey::remove("Software\\Gone"));
  auto fresh = plat::RegistryKey::create("Software\\kesto\\zef\\param");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->set_string("FastVetraImage", "http://n/b.jpg"));

  EXPECT_EQ(read_all(path),
            "; calibrated 2024-03-01 by the night shift\r\n"
            "garbage the store does not read\r\n"
            "\"Stray\"=dword:1\r\n"
            "\r\n"
            "[Software\\Keldan\\source\\zefra]\r\n"
            "; left stick replaced\r\n"
            "\"LXH\"=dword:00000001\r\n"
            "\"Open\"=\"no end\r\n"
            "\"LXL\"=dword:0000ff00\r\n"
            "\"RZH\"=dword:00001234\r\n"
            "\r\n"
            "# another tool's note\r\n"
            "[Software\\Other]\r\n"
            "\"Keep\"=\"x\"\r\n"
            "[Software\\\\bad]\r\n"
            "\"InBadKey\"=dword:00000004\n"
            "\r\n"
            "[Software\\kesto\\zef\\param]\r\n"
            "\"FastVetraImage\"=\"http://n/b.jpg\"\r\n");
  EXPECT_EQ(k->get_dword("LXL"), 0xFF00u);
  EXPECT_EQ(k->get_dword("RZH"), 0x1234u);
  EXPECT_FALSE(plat::RegistryKey::open("Software\\Gone"));
  EXPECT_FALSE(plat::RegistryKey::open("Software\\Gone\\Sub"));
  EXPECT_TRUE(plat::RegistryKey::remove("Software\\Keldan"));
  EXPECT_TRUE(plat::RegistryKey::remove("Software\\kesto"));
  EXPECT_TRUE(plat::RegistryKey::remove("Software\\Other"));
}

// A file too large to be ours is never rewritten (and so never cut).
TEST_F(Registry, AnOversizedStoreIsLeftAloneAndEveryCallFails) {
  const std::string big = "; " + std::string(2 << 20, 'x') + "\n[Software\\A]\n";
  const std::string path = dir_.write("registry.reg", big);
  EXPECT_FALSE(plat::RegistryKey::open("Software\\A"));
  EXPECT_FALSE(plat::RegistryKey::create("Software\\B"));
  EXPECT_FALSE(plat::RegistryKey::remove("Software\\A"));
  EXPECT_EQ(read_all(path).size(), big.size());
}

TEST_F(Registry, MalformedKeyPathsAreRefused) {
  for (const char* path : {"", "\\Software", "Software\\", "Software\\\\x", "Soft\nware"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(plat::RegistryKey::create(path));
    EXPECT_FALSE(plat::RegistryKey::open(path));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("registry.reg")));
}

#endif

}  // namespace

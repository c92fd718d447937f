// File last-write times, which the event picture cache compares with the
// server's register time: set one, read it back, on the OS's own files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "test_support.h"

namespace {

// Unix seconds and the Windows file time of the same moment (FILETIME values
// as Windows reports them).
TEST(FileTimes, UnixSecondsAndFileTimesConvertBothWays) {
  struct Case {
    const char* what;
    int64_t unix_seconds;
    int64_t file_time;
  };
  const Case cases[] = {
      {"1970-01-01", 0, 116444736000000000LL},
      {"2000-01-01", 946684800, 125911584000000000LL},
      {"2038-01-19 03:14:08, past 32-bit time_t", 2147483648LL, 137919572480000000LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat::unix_to_file_time(c.unix_seconds), c.file_time);
    EXPECT_EQ(plat::file_time_to_unix(c.file_time), c.unix_seconds);
    // Parts of a second are cut off.
    EXPECT_EQ(plat::file_time_to_unix(c.file_time + 9999999), c.unix_seconds);
  }
}

TEST(FileTimes, WriteTimeIsSetAndReadBack) {
  plattest::TempDir dir;
  const std::string path = dir.write("event.jpeg", "picture");
  struct Case {
    const char* what;
    int64_t file_time;
  };
  const Case cases[] = {
      {"whole second", plat::unix_to_file_time(946684800)},
      {"with a part of a second", plat::unix_to_file_time(1700000000) + 1234567},
      {"past 32-bit time_t", plat::unix_to_file_time(2147483648LL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plat::set_file_write_time(path, c.file_time));
    EXPECT_EQ(plat::file_write_time(path), c.file_time);
  }
}

TEST(FileTimes, MissingFileHasNoTimeAndTakesNone) {
  plattest::TempDir dir;
  const std::string path = dir.file("absent.jpeg");
  EXPECT_EQ(plat::file_write_time(path), std::nullopt);
  EXPECT_FALSE(plat::set_file_write_time(path, plat::unix_to_file_time(946684800)));
}

}  // namespace

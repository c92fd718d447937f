// One version everywhere: what vekman.h and vetra.h declare, what the
// library's banner prints, and the package's own version (the CMake
// project version, from which the package files are made).
#include <gtest/gtest.h>

#include <string>

#include "vekman.h"
#include "vekman/jvs_link.h"
#include "vetra.h"

namespace {

std::string joined(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(Version, TheHeadersDeclareThePackagesVersion) {
  struct Case {
    const char* header;
    int major, minor, patch;
    const char* text;
    long number;
  } cases[] = {
      {"vekman.h", VEKMAN_VERSION_MAJOR, VEKMAN_VERSION_MINOR, VEKMAN_VERSION_PATCH, VEKMAN_VERSION_STRING,
       VEKMAN_VERSION_NUMBER},
      {"vetra.h", VETRA_VERSION_MAJOR, VETRA_VERSION_MINOR, VETRA_VERSION_PATCH, VETRA_VERSION_STRING,
       VETRA_VERSION_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(c.text, std::string(ZEF_PROJECT_VERSION));
    EXPECT_EQ(joined(c.major, c.minor, c.patch), ZEF_PROJECT_VERSION);
    EXPECT_EQ(c.major, ZEF_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(c.number, c.major * 10000L + c.minor * 100L + c.patch);
  }
}

TEST(Version, OneNumberOrdersVersions) {
  static_assert(VEKMAN_VERSION_NUM(1, 2, 0) > VEKMAN_VERSION_NUM(1, 1, 99), "minor over patch");
  static_assert(VEKMAN_VERSION_NUM(2, 0, 0) > VEKMAN_VERSION_NUM(1, 99, 99), "major over minor");
  static_assert(VETRA_VERSION_NUM(1, 0, 1) > VETRA_VERSION_NUM(1, 0, 0), "patch");
  static_assert(VEKMAN_VERSION_NUMBER >= VEKMAN_VERSION_NUM(1, 0, 0), "a game's minimum check compiles");
}

TEST(Version, TheBannerShowsThePackagesVersion) {
  EXPECT_EQ(std::string(vek::JvsLink::version_text()), std::string("VEK Library Version ") + ZEF_PROJECT_VERSION);
}

}  // namespace

// The first network adapter: the test override, and the real list of this
// machine (which may have no adapter that qualifies).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/adapters.h"

namespace {

class AdaptersTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::reset_adapter_override(); }
};

bool dotted_quad(const std::string& s) {
  int parts = 0, digits = 0, value = 0;
  for (const char c : s + ".") {
    if (c == '.') {
      if (digits == 0 || value > 255) return false;
      ++parts;
      digits = value = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      value = value * 10 + (c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4;
}

TEST_F(AdaptersTest, OverrideStandsInForTheMachine) {
  plat::AdapterInfo before;
  const bool had = plat::first_adapter(&before);

  plat::AdapterInfo fake;
  fake.ipv4 = "192.168.10.20";
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(fake.mac, mac, 6);
  plat::override_adapter(fake);

  plat::AdapterInfo got;
  ASSERT_TRUE(plat::first_adapter(&got));
  EXPECT_EQ(got.ipv4, "192.168.10.20");
  EXPECT_EQ(std::memcmp(got.mac, mac, 6), 0);

  // An empty optional: a machine without any adapter.
  plat::override_adapter(std::nullopt);
  EXPECT_FALSE(plat::first_adapter(&got));

  // Reset: the machine's own answer again, whatever it is.
  plat::reset_adapter_override();
  plat::AdapterInfo after;
  ASSERT_EQ(plat::first_adapter(&after), had);
  if (had) {
    EXPECT_EQ(after.ipv4, before.ipv4);
    EXPECT_EQ(std::memcmp(after.mac, before.mac, 6), 0);
  }
}

TEST_F(AdaptersTest, RealAdapterIsNeverLoopback) {
  plat::AdapterInfo info;
  if (!plat::first_adapter(&info)) return;  // a machine with only loopback
  EXPECT_TRUE(dotted_quad(info.ipv4)) << info.ipv4;
  EXPECT_NE(info.ipv4.rfind("127.", 0), 0u) << info.ipv4;
}

}  // namespace

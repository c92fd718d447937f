// The adapter list of GetAdaptersInfo.  The Wine test run (scripts/
// wine-tests.sh) gives the machine one known adapter in a network namespace
// of its own and names it in ZEF_TEST_ADAPTER_IPV4/_MAC; the list must lead
// to exactly that one.  Without those variables (a run by hand) whatever the
// machine has must at least be a real, non-loopback IPv4 adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/adapters.h"

namespace {

std::string mac_text(const uint8_t mac[6]) {
  char s[18];
  std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return s;
}

TEST(AdaptersWin32, FirstAdapterIsTheOneTheMachineHas) {
  plat::reset_adapter_override();
  const char* ipv4 = std::getenv("ZEF_TEST_ADAPTER_IPV4");
  const char* mac = std::getenv("ZEF_TEST_ADAPTER_MAC");
  plat::AdapterInfo info;
  const bool found = plat::first_adapter(&info);
  if (ipv4 != nullptr && mac != nullptr) {
    ASSERT_TRUE(found);
    EXPECT_EQ(info.ipv4, ipv4);
    EXPECT_EQ(mac_text(info.mac), mac);
  } else if (found) {
    EXPECT_NE(info.ipv4, "0.0.0.0");
    EXPECT_NE(info.ipv4.rfind("127.", 0), 0u) << info.ipv4;
    EXPECT_NE(mac_text(info.mac), "00:00:00:00:00:00");
  }
}

}  // namespace

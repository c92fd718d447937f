// The adapter list of GetAdaptersInfo.  The Wine test run (scripts/
// wine-tests.sh) gives the machine one known adapter in a network namespace
// of its own and names it in ZEF_TEST_ADAPTER_IPV4/_MAC; the list must lead
// to exactly that one.  Without those variables (a run by hand) whatever the
// machine has must at least be a real, non-loopback IPv4 adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/win32/adapters_win32.h"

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

// Lists the machine cannot be made to have: the choice walks past entries
// that do not count to the first that does.
TEST(AdaptersWin32, TheFirstEntryWithAnIpv4AddressIsChosen) {
  struct Entry {
    UINT type;
    UINT mac_length;
    const char* ip;
    uint8_t mac_last;
  };
  const struct {
    const char* what;
    std::vector<Entry> list;
    const char* ipv4;  // nullptr: none is chosen
    uint8_t mac_last;
    // clang-format off
  } cases[] = {
      {"first counts", {{MIB_IF_TYPE_ETHERNET, 6, "10.0.0.2", 1}, {MIB_IF_TYPE_ETHERNET, 6, "10.0.0.3", 2}},
       "10.0.0.2", 1},
      {"first has no address yet",
       {{MIB_IF_TYPE_ETHERNET, 6, "0.0.0.0", 1}, {MIB_IF_TYPE_ETHERNET, 6, "192.168.1.20", 2}}, "192.168.1.20", 2},
      {"first has an empty address", {{MIB_IF_TYPE_ETHERNET, 6, "", 1}, {IF_TYPE_IEEE80211, 6, "172.16.0.9", 3}},
       "172.16.0.9", 3},
      {"loopback and a hardware address of another length",
       {{MIB_IF_TYPE_LOOPBACK, 6, "10.1.1.1", 1}, {MIB_IF_TYPE_PPP, 0, "10.2.2.2", 2},
        {MIB_IF_TYPE_ETHERNET, 6, "127.0.0.1", 3}, {MIB_IF_TYPE_ETHERNET, 6, "10.3.3.3", 4}},
       "10.3.3.3", 4},
      {"none counts", {{MIB_IF_TYPE_ETHERNET, 6, "0.0.0.0", 1}}, nullptr, 0},
      {"empty list", {}, nullptr, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IP_ADAPTER_INFO> list(c.list.size());
    for (size_t i = 0; i < c.list.size(); ++i) {
      IP_ADAPTER_INFO& a = list[i];
      a = IP_ADAPTER_INFO{};
      a.Type = c.list[i].type;
      a.AddressLength = c.list[i].mac_length;
      for (int b = 0; b < 6; ++b) a.Address[b] = static_cast<BYTE>(0x10 * (b + 1));
      a.Address[5] = c.list[i].mac_last;
      std::snprintf(a.IpAddressList.IpAddress.String, sizeof a.IpAddressList.IpAddress.String, "%s", c.list[i].ip);
      a.Next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    plat::AdapterInfo info;
    const bool found = plat::detail::pick_first_adapter(list.empty() ? nullptr : list.data(), &info);
    if (c.ipv4 == nullptr) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(info.ipv4, c.ipv4);
    EXPECT_EQ(info.mac[5], c.mac_last);
    EXPECT_EQ(info.mac[0], 0x10);
  }
}

}  // namespace

// The first network adapter, from getifaddrs.
//
// getifaddrs lists one entry per address, so one interface shows up several
// times: an AF_PACKET entry with its hardware address and one entry per IP
// address.  The interfaces are taken in the order they first appear, which
// follows the kernel's interface index order, like the adapter list on
// Windows.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/os_backend.h"

namespace plat {
namespace detail {

namespace {

struct Seen {
  std::string name;
  bool loopback = false;
  bool has_mac = false;
  uint8_t mac[6] = {};
  std::string ipv4;  // first IPv4 address, empty when none yet
};

}  // namespace

bool os_first_adapter(AdapterInfo* info) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;

  std::vector<Seen> seen;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    Seen* entry = nullptr;
    for (Seen& s : seen) {
      if (s.name == ifa->ifa_name) {
        entry = &s;
        break;
      }
    }
    if (entry == nullptr) {
      seen.emplace_back();
      entry = &seen.back();
      entry->name = ifa->ifa_name;
    }
    if ((ifa->ifa_flags & IFF_LOOPBACK) != 0) entry->loopback = true;
    if (ifa->ifa_addr == nullptr) continue;

    if (ifa->ifa_addr->sa_family == AF_PACKET && !entry->has_mac) {
      sockaddr_ll ll;
      std::memcpy(&ll, ifa->ifa_addr, sizeof ll);
      if (ll.sll_halen == 6) {
        std::memcpy(entry->mac, ll.sll_addr, 6);
        entry->has_mac = true;
      }
    } else if (ifa->ifa_addr->sa_family == AF_INET && entry->ipv4.empty()) {
      sockaddr_in in;
      std::memcpy(&in, ifa->ifa_addr, sizeof in);
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) entry->ipv4 = text;
    }
  }
  freeifaddrs(list);

  for (const Seen& s : seen) {
    if (s.loopback || !s.has_mac || s.ipv4.empty()) continue;
    info->ipv4 = s.ipv4;
    std::memcpy(info->mac, s.mac, 6);
    return true;
  }
  return false;
}

}  // namespace detail
}  // namespace plat

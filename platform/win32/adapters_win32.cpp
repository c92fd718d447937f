// The first network adapter, from the IP Helper's GetAdaptersInfo.
//
// The list holds IPv4 adapters only and never the loopback interface; an
// adapter that has no address yet (no DHCP lease, cable out) shows
// "0.0.0.0", which does not count.  The buffer size is asked for first; the
// list may grow between the two calls (an adapter coming up), so a short
// buffer is retried a few times.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/os_backend.h"
#include "platform/win32/adapters_win32.h"

namespace plat {
namespace detail {

namespace {

// More than any cabinet PC has: bounds what a misbehaving driver can make
// us allocate.
constexpr ULONG kMaxListBytes = 1024 * 1024;

}  // namespace

bool os_first_adapter(AdapterInfo* info) {
  ULONG size = 0;
  DWORD rc = GetAdaptersInfo(nullptr, &size);
  if (rc != ERROR_BUFFER_OVERFLOW) return false;  // ERROR_NO_DATA: no adapter at all
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (size == 0 || size > kMaxListBytes) return false;
    // IP_ADAPTER_INFO holds pointers: the storage must be aligned for them.
    buffer.assign(size + sizeof(IP_ADAPTER_INFO), 0);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  if (rc != NO_ERROR) return false;
  return pick_first_adapter(reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()), info);
}

bool pick_first_adapter(const IP_ADAPTER_INFO* list, AdapterInfo* info) {
  for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
    if (a->Type == MIB_IF_TYPE_LOOPBACK || a->AddressLength != 6) continue;
    // The adapter's first IPv4 address; String is NUL-terminated in its
    // 16 bytes, but bound the copy all the same.
    const char* ip = a->IpAddressList.IpAddress.String;
    const std::string ipv4(ip, strnlen(ip, sizeof a->IpAddressList.IpAddress.String));
    if (ipv4.empty() || ipv4 == "0.0.0.0" || ipv4.rfind("127.", 0) == 0) continue;
    info->ipv4 = ipv4;
    std::memcpy(info->mac, a->Address, 6);
    return true;
  }
  return false;
}

}  // namespace detail
}  // namespace plat

// The choice among GetAdaptersInfo's entries, apart from the call, so that a
// test can hand it a list the machine does not have.  Windows backend only.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include "platform/adapters.h"

namespace plat {
namespace detail {

// The first entry of the list with a hardware address of six bytes and an
// IPv4 address other than 0.0.0.0 (an adapter still without one) and
// loopback; false when there is none.
bool pick_first_adapter(const IP_ADAPTER_INFO* list, AdapterInfo* info);

}  // namespace detail
}  // namespace plat

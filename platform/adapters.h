// Network adapters: the cabinet identifies itself by its first adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

struct AdapterInfo {
  std::string ipv4;  // dotted text of its first IPv4 address
  uint8_t mac[6] = {};
};

// The first adapter in the OS's list that has a hardware address and an IPv4
// address (loopback never counts).  false when there is none or the list
// cannot be read.
bool first_adapter(AdapterInfo* info);

// Test seam: pretend the machine has this adapter (or none: an empty
// optional inside) until reset with reset_adapter_override().
void override_adapter(std::optional<AdapterInfo> adapter);
void reset_adapter_override();

}  // namespace plat

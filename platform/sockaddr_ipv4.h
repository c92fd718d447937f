// IPv4 socket addresses, shared by the two socket backends.  BSD sockets and
// Winsock lay out sockaddr_in and addrinfo alike; each backend includes its
// OS's socket headers first, then this file.  Internal to zefplat.
#pragma once

#include <cstring>
#include <optional>

#include "platform/socket.h"

namespace plat {
namespace detail {

inline sockaddr_in to_sockaddr(const Ipv4Endpoint& ep) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(ep.port);
  std::memcpy(&sa.sin_addr.s_addr, ep.addr.data(), ep.addr.size());  // both in network order
  return sa;
}

// The endpoint in a sockaddr the OS filled (len: the length it reported,
// socklen_t or int); nullopt unless it is IPv4.
template <typename Len>
std::optional<Ipv4Endpoint> from_sockaddr(const sockaddr_storage& ss, Len len) {
  if (len < static_cast<Len>(sizeof(sockaddr_in)) || ss.ss_family != AF_INET) return std::nullopt;
  sockaddr_in sa;
  std::memcpy(&sa, &ss, sizeof sa);
  Ipv4Endpoint ep;
  std::memcpy(ep.addr.data(), &sa.sin_addr.s_addr, ep.addr.size());
  ep.port = ntohs(sa.sin_port);
  return ep;
}

// The first IPv4 address of a getaddrinfo list.
inline std::optional<Ipv4Address> first_ipv4(const addrinfo* list) {
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sa;
    std::memcpy(&sa, a->ai_addr, sizeof sa);
    Ipv4Address addr;
    std::memcpy(addr.data(), &sa.sin_addr.s_addr, addr.size());
    return addr;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace plat

// MD5 (RFC 1321): the attestation digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// false when no MD5 provider is available.
bool md5_digest(const void* data, size_t length, uint8_t digest[16]);

}  // namespace plat

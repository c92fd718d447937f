// MD5 through CryptoAPI: an ephemeral context (CRYPT_VERIFYCONTEXT: no key
// container is created or opened) on the "Microsoft Enhanced Cryptographic
// Provider v1.0", and a CALG_MD5 hash object.
#include <windows.h>
#include <wincrypt.h>

#include <climits>

#include "platform/md5.h"

namespace plat {

namespace {

// The provider's name as CryptoAPI spells it (MS_ENHANCED_PROV_A).
constexpr const char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

}  // namespace

bool md5_digest(const void* data, size_t length, uint8_t digest[16]) {
  if (digest == nullptr || (data == nullptr && length > 0)) return false;
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextA(&prov, nullptr, kEnhancedProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return false;
  }
  HCRYPTHASH hash = 0;
  bool ok = CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) != FALSE;
  // CryptHashData takes a DWORD length: feed long input in slices.
  const auto* p = static_cast<const BYTE*>(data);
  size_t left = length;
  while (ok && left > 0) {
    const DWORD n = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    ok = CryptHashData(hash, p, n, 0) != FALSE;
    p += n;
    left -= n;
  }
  if (ok) {
    DWORD size = 16;
    ok = CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) != FALSE && size == 16;
  }
  if (hash != 0) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  return ok;
}

}  // namespace plat

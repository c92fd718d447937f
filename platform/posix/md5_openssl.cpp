// MD5 through OpenSSL's libcrypto (the EVP digest interface).
#include <openssl/evp.h>

#include "platform/md5.h"

namespace plat {

bool md5_digest(const void* data, size_t length, uint8_t digest[16]) {
  if (digest == nullptr || (data == nullptr && length > 0)) return false;
  // EVP_md5() is null, or init fails, when the loaded provider has no MD5
  // (a FIPS-only OpenSSL configuration).
  const EVP_MD* md = EVP_md5();
  if (md == nullptr || EVP_MD_get_size(md) != 16) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  unsigned int out_length = 0;
  const bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                  (length == 0 || EVP_DigestUpdate(ctx, data, length) == 1) &&
                  EVP_DigestFinal_ex(ctx, digest, &out_length) == 1 && out_length == 16;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace plat

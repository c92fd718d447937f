// Arbitrary attestation answers through the line reader.
#include <cstddef>
#include <cstdint>

#include "vetra/http/certify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCertify* certify = new CCertify();
  certify->ReadAnswer(reinterpret_cast<const char*>(data), size);
  // The fields the answer fills are always terminated inside their buffers.
  if (__builtin_strlen(certify->StoreName()) >= CCertify::kTextField) __builtin_trap();
  if (__builtin_strlen(certify->ServiceHost()) >= CCertify::kTextField) __builtin_trap();
  return 0;
}

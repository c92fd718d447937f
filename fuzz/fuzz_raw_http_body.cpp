// Arbitrary raw HTTP/1.0 answers (configuration files and news pictures)
// through the header/body split and the rule that decides whether the
// body may be saved as a file, for every way an exchange can end.  The
// answer is a copy of exactly the bytes received, so that a read past them
// is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vetra/downloads/raw_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> answer(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(answer.get(), data, size);
  const char* bytes = size > 0 ? answer.get() : nullptr;

  const char* body = nullptr;
  size_t body_length = 0;
  if (CRawHttp::SplitBody(bytes, size, &body, &body_length)) {
    // The body lies inside the answer, right after the first separator.
    if (body < bytes + 4 || body > bytes + size) __builtin_trap();
    if (static_cast<size_t>(body - bytes) + body_length != size) __builtin_trap();
    if (std::memcmp(body - 4, "\r\n\r\n", 4) != 0) __builtin_trap();
    for (const char* p = bytes; p + 4 < body; ++p) {
      if (std::memcmp(p, "\r\n\r\n", 4) == 0) __builtin_trap();  // not the first
    }
  } else if (size >= 4 && memmem(bytes, size, "\r\n\r\n", 4) != nullptr) {
    __builtin_trap();
  }

  const int status = CRawHttp::StatusCode(bytes, size);
  if (status < 0 || status > 999) __builtin_trap();
  const int64_t promised = CRawHttp::ContentLength(bytes, size);

  const RawHttpEnd ends[] = {RawHttpEnd::kClosed,  RawHttpEnd::kReceiveFailed, RawHttpEnd::kTimedOut,
                             RawHttpEnd::kStopped, RawHttpEnd::kBufferFull,    RawHttpEnd::kNoConnection};
  for (const RawHttpEnd end : ends) {
    const char* file = nullptr;
    size_t file_length = 0;
    if (!CRawHttp::WholeFileBody(bytes, size, end, &file, &file_length)) continue;
    // A cut answer is never a file: only a close (or a promised length
    // met) and status 200 make one.
    if (end == RawHttpEnd::kBufferFull || end == RawHttpEnd::kStopped || end == RawHttpEnd::kNoConnection) {
      __builtin_trap();
    }
    if (status != 200) __builtin_trap();
    if (file < bytes || file + file_length != bytes + size) __builtin_trap();
    // An answer the server did not end is whole only by its promised length.
    if (end != RawHttpEnd::kClosed && (promised < 0 || file_length < static_cast<uint64_t>(promised))) {
      __builtin_trap();
    }
  }
  return 0;
}

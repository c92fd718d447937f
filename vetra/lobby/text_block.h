// The 64 KiB text blocks of the lobby requests and the answer reader.
//
// Every lobby program call builds a request object with its query, URL,
// conversion and answer buffers, and every answer read converts the answer
// in a buffer of the same size.  Allocated afresh each time, these blocks
// cost more than the exchange itself on a fast network: the allocator hands
// large freed blocks back to the OS and the next request faults them in
// again.  So blocks given back are kept, a few, for the next user.
#pragma once

#include <cstddef>

namespace lobby_text {

class TextBlock {
 public:
  static constexpr size_t kSize = 65537;  // 64 KiB of text and a terminator

  // A block whose first byte is 0 (an empty text); the rest holds whatever
  // its previous user left there.
  TextBlock();
  ~TextBlock();
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  char* get() const { return data_; }

 private:
  char* data_;
};

// Frees the kept blocks; blocks given back afterwards are freed at once.
// Called by the library's last global as it goes (unload).
void drain_pool();

}  // namespace lobby_text

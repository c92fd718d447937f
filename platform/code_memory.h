// What the hook facility asks of the OS about code: is an address inside
// executable memory, memory for trampolines close to a target, and the page
// protection changes around a patch.  One implementation per OS
// (platform/posix/, platform/win32/), chosen by the build; tests put their
// own in front of it to fail single calls.
#pragma once

#include <cstddef>

namespace prowl {

class CodeMemory {
 public:
  virtual ~CodeMemory() = default;

  // Number of bytes from `address` to the end of the executable mapping
  // that holds it; 0 when `address` is not in executable memory.
  virtual std::size_t executable_bytes_from(const void* address) = 0;

  // Readable, writable and executable memory of at least `size` bytes whose
  // every byte lies within 2 GiB of `near` (so a 32-bit displacement
  // reaches from one to the other); nullptr when there is none.
  virtual void* allocate_near(const void* near, std::size_t size) = 0;
  virtual void release(void* block, std::size_t size) = 0;

  // Makes the pages holding [address, address + size) writable as well as
  // executable; false when the OS refuses.  restore_protection() puts back
  // what the pages had before.
  virtual bool make_writable(void* address, std::size_t size) = 0;
  virtual void restore_protection(void* address, std::size_t size) = 0;

  // The process's own implementation.
  static CodeMemory& system();
};

}  // namespace prowl

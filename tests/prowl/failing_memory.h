// Code memory that fails on demand and otherwise asks the OS.
#pragma once

#include "platform/code_memory.h"

namespace prowl_test {

class FailingMemory : public prowl::CodeMemory {
 public:
  // Both flags are read at each call, so a test can flip them between steps on the same table.
  bool fail_allocate = false;
  bool fail_protect = false;

  std::size_t executable_bytes_from(const void* a) override { return system().executable_bytes_from(a); }
  void* allocate_near(const void* near, std::size_t size) override {
    return fail_allocate ? nullptr : system().allocate_near(near, size);
  }
  void release(void* block, std::size_t size) override { system().release(block, size); }
  // When failing, the system call is skipped altogether, so the page keeps the protection it had.
  bool make_writable(void* a, std::size_t size) override { return !fail_protect && system().make_writable(a, size); }
  void restore_protection(void* a, std::size_t size) override { system().restore_protection(a, size); }
};

}  // namespace prowl_test

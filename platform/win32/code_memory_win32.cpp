// Code memory on Windows: the regions and their protection come from
// VirtualQuery, trampoline memory from VirtualAlloc at a free address near
// the target, protection changes from VirtualProtect.  Once a patch is
// written and its pages' protection put back, the instruction cache is
// flushed for those bytes (FlushInstructionCache), as Windows asks of code
// that modifies code.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/code_memory.h"

namespace prowl {
namespace {

constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool is_executable(const MEMORY_BASIC_INFORMATION& region) {
  return region.State == MEM_COMMIT && (region.Protect & kExecutable) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) { return (value + unit - 1) / unit * unit; }

// Reach of a 32-bit displacement, less a margin for the block's own size.
constexpr std::uintptr_t kReach = 0x7fff0000;

class SystemCodeMemory final : public CodeMemory {
 public:
  SystemCodeMemory() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    granularity_ = info.dwAllocationGranularity;
    lowest_ = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    highest_ = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
  }

  std::size_t executable_bytes_from(const void* address) override {
    // The executable regions that follow one another from `address` on.
    auto at = reinterpret_cast<std::uintptr_t>(address);
    std::size_t bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == sizeof region &&
           is_executable(region)) {
      const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
      bytes += end - at;
      at = end;
    }
    return bytes;
  }

  void* allocate_near(const void* target, std::size_t size) override {
    if (sizeof(void*) == 4) {
      // 32-bit code reaches every address with a 32-bit displacement.
      return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    }
    const auto n = reinterpret_cast<std::uintptr_t>(target);
    const std::uintptr_t low = n > lowest_ + kReach ? n - kReach : lowest_;
    const std::uintptr_t high = highest_ - n > kReach ? n + kReach : highest_;
    // Free regions are found by walking the address space with VirtualQuery,
    // downwards and upwards from the target, one allocation unit at a time
    // into each free region; the nearer of the two candidates goes first.
    for (std::uintptr_t distance = 0;; distance += granularity_) {
      bool in_range = false;
      if (n >= low + distance) {
        in_range = true;
        if (void* p = try_allocate((n - distance) / granularity_ * granularity_, size, low, high)) return p;
      }
      if (high - n >= distance + granularity_) {
        in_range = true;
        if (void* p = try_allocate(round_up(n + distance, granularity_), size, low, high)) return p;
      }
      if (!in_range) return nullptr;
    }
  }

  void release(void* block, std::size_t) override { VirtualFree(block, 0, MEM_RELEASE); }

  bool make_writable(void* address, std::size_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = a / page_ * page_;
    const std::uintptr_t end = round_up(a + size, page_);
    std::map<std::uintptr_t, DWORD> before;
    for (std::uintptr_t p = first; p < end; p += page_) {
      DWORD old = 0;
      if (!VirtualProtect(reinterpret_cast<void*>(p), page_, PAGE_EXECUTE_READWRITE, &old)) {
        for (const auto& [q, was] : before) VirtualProtect(reinterpret_cast<void*>(q), page_, was, &old);
        return false;
      }
      before[p] = old;
    }
    for (const auto& [p, was] : before) saved_[p] = was;
    return true;
  }

  void restore_protection(void* address, std::size_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (std::uintptr_t p = a / page_ * page_; p < a + size; p += page_) {
      auto it = saved_.find(p);
      if (it == saved_.end()) continue;
      DWORD old = 0;
      VirtualProtect(reinterpret_cast<void*>(p), page_, it->second, &old);
      saved_.erase(it);
    }
    FlushInstructionCache(GetCurrentProcess(), address, size);
  }

 private:
  // Memory at `at` when the region there is free and holds the block
  // within [low, high).
  void* try_allocate(std::uintptr_t at, std::size_t size, std::uintptr_t low, std::uintptr_t high) {
    if (at < low || at + size > high) return nullptr;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) != sizeof region) return nullptr;
    if (region.State != MEM_FREE) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize < at + size) return nullptr;
    return VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  }

  std::uintptr_t page_ = 4096;
  std::uintptr_t granularity_ = 65536;
  std::uintptr_t lowest_ = 0;
  std::uintptr_t highest_ = 0;
  std::mutex lock_;
  std::map<std::uintptr_t, DWORD> saved_;  // page -> protection before make_writable
};

}  // namespace

CodeMemory& CodeMemory::system() {
  // A hook table asks for it when it is constructed, so the memory outlives
  // every static table (whose destructor still takes its hooks out).
  static SystemCodeMemory memory;
  return memory;
}

}  // namespace prowl

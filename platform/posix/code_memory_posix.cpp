// Code memory on Linux: the mappings come from /proc/self/maps, trampoline
// memory from mmap at a free address near the target, protection changes
// from mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/code_memory.h"

namespace prowl {
namespace {

struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;
  int protection;  // PROT_* bits
};

std::vector<Mapping> read_mappings() {
  std::vector<Mapping> mappings;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return mappings;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    int prot = 0;
    if (perms[0] == 'r') prot |= PROT_READ;
    if (perms[1] == 'w') prot |= PROT_WRITE;
    if (perms[2] == 'x') prot |= PROT_EXEC;
    mappings.push_back({start, end, prot});
  }
  std::fclose(maps);
  return mappings;  // the kernel lists them in address order
}

std::uintptr_t page_size() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// Lowest address handed out, and the end of the user address space.
constexpr std::uintptr_t kLowest = 0x10000;
constexpr std::uintptr_t kHighest = 0x7fffffff0000;
// Reach of a 32-bit displacement, less a margin for the block's own size.
constexpr std::uintptr_t kReach = 0x7fff0000;

class SystemCodeMemory final : public CodeMemory {
 public:
  std::size_t executable_bytes_from(const void* address) override {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (const Mapping& m : read_mappings())
      if (a >= m.start && a < m.end) return (m.protection & PROT_EXEC) ? m.end - a : 0;
    return 0;
  }

  void* allocate_near(const void* near, std::size_t size) override {
    const std::uintptr_t page = page_size();
    const std::uintptr_t length = (size + page - 1) & ~(page - 1);
    const auto n = reinterpret_cast<std::uintptr_t>(near);
    const std::uintptr_t low = n > kReach + kLowest ? n - kReach : kLowest;
    const std::uintptr_t high = std::min(n + kReach, kHighest);

    // The free gaps between mappings, nearest place in each first.
    std::vector<std::uintptr_t> candidates;
    std::uintptr_t gap_start = kLowest;
    auto consider = [&](std::uintptr_t from, std::uintptr_t to) {
      from = std::max((from + page - 1) & ~(page - 1), low);
      to = std::min(to & ~(page - 1), high);
      if (from >= to || to - from < length) return;
      std::uintptr_t best = n < from ? from : (n + length > to ? to - length : n & ~(page - 1));
      candidates.push_back(std::clamp(best, from, to - length));
    };
    for (const Mapping& m : read_mappings()) {
      if (m.start > gap_start) consider(gap_start, m.start);
      gap_start = std::max(gap_start, m.end);
    }
    consider(gap_start, kHighest);
    std::sort(candidates.begin(), candidates.end(), [n](std::uintptr_t a, std::uintptr_t b) {
      const std::uintptr_t da = a > n ? a - n : n - a;
      const std::uintptr_t db = b > n ? b - n : n - b;
      return da < db;
    });
    for (std::uintptr_t c : candidates) {
      void* p = mmap(reinterpret_cast<void*>(c), length, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == reinterpret_cast<void*>(c)) return p;
      if (p != MAP_FAILED) munmap(p, length);  // an old kernel that took it as a hint
    }
    return nullptr;
  }

  void release(void* block, std::size_t size) override { munmap(block, size); }

  bool make_writable(void* address, std::size_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uintptr_t page = page_size();
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = a & ~(page - 1);
    const std::uintptr_t end = (a + size + page - 1) & ~(page - 1);
    const std::vector<Mapping> mappings = read_mappings();
    std::map<std::uintptr_t, int> before;
    for (std::uintptr_t p = first; p < end; p += page) {
      auto m =
          std::find_if(mappings.begin(), mappings.end(), [p](const Mapping& x) { return p >= x.start && p < x.end; });
      if (m == mappings.end()) return false;
      before[p] = m->protection;
    }
    for (const auto& [p, prot] : before) {
      if (mprotect(reinterpret_cast<void*>(p), page, prot | PROT_WRITE | PROT_EXEC) != 0) {
        for (const auto& [q, old] : before) {
          if (q == p) break;
          mprotect(reinterpret_cast<void*>(q), page, old);
        }
        return false;
      }
    }
    for (const auto& [p, prot] : before) saved_[p] = prot;
    return true;
  }

  void restore_protection(void* address, std::size_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uintptr_t page = page_size();
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (std::uintptr_t p = a & ~(page - 1); p < a + size; p += page) {
      auto it = saved_.find(p);
      if (it == saved_.end()) continue;
      mprotect(reinterpret_cast<void*>(p), page, it->second);
      saved_.erase(it);
    }
  }

 private:
  std::mutex lock_;
  std::map<std::uintptr_t, int> saved_;  // page -> protection before make_writable
};

}  // namespace

CodeMemory& CodeMemory::system() {
  // A hook table asks for it when it is constructed, so the memory outlives
  // every static table (whose destructor still takes its hooks out).
  static SystemCodeMemory memory;
  return memory;
}

}  // namespace prowl

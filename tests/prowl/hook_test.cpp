// The hook facility on functions whose entry bytes are known
// (entry_functions.S): the result codes, the relocated entries reached
// through their trampolines, a hot-patch entry, and threads that call a
// target while it is hooked and unhooked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "prowl/hook.h"
#include "tests/prowl/failing_memory.h"

extern "C" {
int entry_rip_load(int);
int entry_rip_compare(int);
int entry_short_jump(int);
int entry_near_jump(int);
int entry_call(int);
int entry_conditional(int);
int entry_loop(int);
int entry_jrcxz(int);
int entry_ret_then_code(int);
int entry_long_first(int);
int entry_hot_patch(int);
}

namespace {

using prowl::CHookTable;
using prowl::HookResult;
using Function = int (*)(int);

// The replacement reaches the original through the trampoline and marks
// the result, so a caller tells "hooked" from "not hooked" by the value.
constexpr int kHookedMark = 1000;
std::atomic<Function> g_original{nullptr};
int replacement(int x) { return g_original.load()(x) + kHookedMark; }

void* address_of(Function f) { return reinterpret_cast<void*>(f); }

// A byte of a function's code, `offset` bytes from its entry.
std::uint8_t code_byte(Function f, std::ptrdiff_t offset) {
  std::uint8_t byte;
  std::memcpy(&byte, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(f) + offset), 1);
  return byte;
}

TEST(HookResults, EveryCodeOfCreateAndEnable) {
  CHookTable table;
  EXPECT_EQ(table.create_hook(address_of(entry_rip_load), address_of(replacement), nullptr),
            HookResult::kNotInitialised);
  EXPECT_EQ(table.enable_hook(address_of(entry_rip_load)), HookResult::kNotInitialised);
  ASSERT_TRUE(table.initialise());
  EXPECT_FALSE(table.initialise());

  static unsigned char data_bytes[16] = {0x90};
  EXPECT_EQ(table.create_hook(data_bytes, address_of(replacement), nullptr), HookResult::kNotExecutable);
  EXPECT_EQ(table.enable_hook(address_of(entry_rip_load)), HookResult::kNoHook);

  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(address_of(entry_rip_load), address_of(replacement), &trampoline), HookResult::kOk);
  EXPECT_NE(trampoline, nullptr);
  EXPECT_EQ(table.create_hook(address_of(entry_rip_load), address_of(replacement), nullptr),
            HookResult::kAlreadyHooked);
  g_original = reinterpret_cast<Function>(trampoline);
  EXPECT_EQ(table.enable_hook(address_of(entry_rip_load)), HookResult::kOk);
  EXPECT_EQ(table.enable_hook(address_of(entry_rip_load)), HookResult::kAlreadyEnabled);
  EXPECT_EQ(entry_rip_load(0), 42 + kHookedMark);

  // Entries that cannot be moved: a branch without a 32-bit form, and a
  // function shorter than the jump with another's code after it.
  EXPECT_EQ(table.create_hook(address_of(entry_jrcxz), address_of(replacement), nullptr), HookResult::kCannotHook);
  EXPECT_EQ(table.create_hook(address_of(entry_ret_then_code), address_of(replacement), nullptr),
            HookResult::kCannotHook);
  // Neither left a hook behind.
  EXPECT_EQ(table.enable_hook(address_of(entry_jrcxz)), HookResult::kNoHook);
}

TEST(HookResults, MemoryFailures) {
  prowl_test::FailingMemory memory;
  CHookTable table(memory);
  table.initialise();
  memory.fail_allocate = true;
  EXPECT_EQ(table.create_hook(address_of(entry_long_first), address_of(replacement), nullptr),
            HookResult::kNoTrampolineMemory);

  memory.fail_allocate = false;
  memory.fail_protect = true;
  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(address_of(entry_long_first), address_of(replacement), &trampoline), HookResult::kOk);
  EXPECT_EQ(table.enable_hook(address_of(entry_long_first)), HookResult::kProtectionUnchangeable);
  EXPECT_EQ(entry_long_first(0), 61);  // the entry is untouched

  // Once the protection can be changed, the same hook goes in.
  memory.fail_protect = false;
  g_original = reinterpret_cast<Function>(trampoline);
  EXPECT_EQ(table.enable_hook(address_of(entry_long_first)), HookResult::kOk);
  EXPECT_EQ(entry_long_first(0), 61 + kHookedMark);
}

struct RelocationCase {
  const char* name;
  Function target;
  int argument;
  int original;  // what the target returns unhooked
};

class Relocation : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(Relocation, OriginalRunsThroughTrampoline) {
  const RelocationCase& c = GetParam();
  ASSERT_EQ(c.target(c.argument), c.original);
  std::uint8_t entry_before[8];
  std::memcpy(entry_before, address_of(c.target), sizeof entry_before);
  {
    CHookTable table;
    table.initialise();
    void* trampoline = nullptr;
    ASSERT_EQ(table.create_hook(address_of(c.target), address_of(replacement), &trampoline), HookResult::kOk);
    g_original = reinterpret_cast<Function>(trampoline);
    // The trampoline alone, before the entry is patched, then the target.
    EXPECT_EQ(g_original.load()(c.argument), c.original);
    ASSERT_EQ(table.enable_hook(address_of(c.target)), HookResult::kOk);
    EXPECT_EQ(c.target(c.argument), c.original + kHookedMark);
    EXPECT_EQ(table.remove_hook(address_of(c.target)), HookResult::kOk);
    EXPECT_EQ(c.target(c.argument), c.original);
    EXPECT_EQ(table.remove_hook(address_of(c.target)), HookResult::kNoHook);
  }
  EXPECT_EQ(std::memcmp(entry_before, address_of(c.target), sizeof entry_before), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, Relocation,
                         ::testing::Values(RelocationCase{"RipLoad", entry_rip_load, 0, 42},
                                           RelocationCase{"RipCompareWithImmediate", entry_rip_compare, 0, 12},
                                           RelocationCase{"ShortJumpOverPadding", entry_short_jump, 0, 21},
                                           RelocationCase{"NearJump", entry_near_jump, 0, 31},
                                           RelocationCase{"Call", entry_call, 0, 41},
                                           RelocationCase{"ConditionalTaken", entry_conditional, 0, 2},
                                           RelocationCase{"ConditionalNotTaken", entry_conditional, 1, 1},
                                           RelocationCase{"LoopInsideCopiedBytes", entry_loop, 4, 12},
                                           RelocationCase{"LongFirstInstruction", entry_long_first, 0, 61},
                                           RelocationCase{"HotPatch", entry_hot_patch, 0, 51}),
                         [](const ::testing::TestParamInfo<RelocationCase>& info) { return info.param.name; });

TEST(HotPatch, JumpGoesIntoPaddingAndEntryJumpsBack) {
  void* entry = address_of(entry_hot_patch);
  CHookTable table;
  table.initialise();
  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(entry, address_of(replacement), &trampoline), HookResult::kOk);
  g_original = reinterpret_cast<Function>(trampoline);
  ASSERT_EQ(table.enable_hook(entry), HookResult::kOk);
  EXPECT_EQ(code_byte(entry_hot_patch, -5), 0xE9);  // jmp rel32 in the padding
  EXPECT_EQ(code_byte(entry_hot_patch, 0), 0xEB);   // jmp short ...
  EXPECT_EQ(code_byte(entry_hot_patch, 1), 0xF9);   // ... -7, to the padding
  EXPECT_EQ(code_byte(entry_hot_patch, 2), 0xB8);   // the rest is untouched
  EXPECT_EQ(entry_hot_patch(0), 51 + kHookedMark);
}

// Threads call the target all along while it is hooked and unhooked: every
// call returns the original's value or the replacement's, and each thread
// sees both.  The target's first instruction is five bytes long, so no
// thread can be between two of the patched instructions (see hook.h).
TEST(HookThreads, CallersSeeOriginalOrReplacementOnly) {
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> hooked_seen{0};
  std::atomic<int> original_seen_after{0};
  std::atomic<bool> removed{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  CHookTable table;
  table.initialise();
  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(address_of(entry_long_first), address_of(replacement), &trampoline), HookResult::kOk);
  g_original = reinterpret_cast<Function>(trampoline);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      bool saw_hooked = false;
      bool saw_original_after = false;
      while (!stop) {
        const int v = entry_long_first(0);
        if (v == 61 + kHookedMark) {
          if (!saw_hooked) ++hooked_seen;
          saw_hooked = true;
        } else if (v == 61) {
          if (removed && saw_hooked && !saw_original_after) {
            saw_original_after = true;
            ++original_seen_after;
          }
        } else {
          ++wrong;
        }
      }
    });
  ASSERT_EQ(table.enable_hook(address_of(entry_long_first)), HookResult::kOk);
  while (hooked_seen < kThreads) std::this_thread::yield();
  removed = true;
  ASSERT_EQ(table.remove_hook(address_of(entry_long_first)), HookResult::kOk);
  while (original_seen_after < kThreads) std::this_thread::yield();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

// The hook facility on functions whose entry bytes are known
// (entry_functions.S, and its 32-bit twin entry_functions_i386.S in the
// i686 build, with the same layout): the result codes, the relocated entries reached
// through their trampolines, a hot-patch entry, threads that call a
// target while it is hooked and unhooked, and threads stopped inside the
// overwritten instructions, which are moved to their copies and back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "prowl/hook.h"
#include "tests/prowl/failing_memory.h"

// In 32-bit code the entries take their argument in ecx (fastcall), as the
// Windows x64 ones do; the assembly names them without fastcall's "@name@4"
// decoration.
#if defined(__i386__)
#define ENTRY_CALL __attribute__((fastcall))
#define ENTRY(name) ENTRY_CALL name(int) __asm__(#name)
#else
#define ENTRY_CALL
#define ENTRY(name) name(int)
#endif

extern "C" {
int ENTRY(entry_memory_load);     // RIP-relative load in x86-64, absolute in x86
int ENTRY(entry_memory_compare);  // the same for a compare with an immediate
int ENTRY(entry_short_jump);
int ENTRY(entry_near_jump);
int ENTRY(entry_call);
int ENTRY(entry_conditional);
int ENTRY(entry_loop);
int ENTRY(entry_jcxz);
int ENTRY(entry_ret_then_code);
int ENTRY(entry_long_first);
int ENTRY(entry_hot_patch);
#if defined(__i386__)
int ENTRY(entry_hot_patch_mov_edi);  // 8B FF, the 32-bit Windows form
#endif
}

namespace {

using prowl::CHookTable;
using prowl::HookResult;
using prowl::ThreadHold;
using Function = int(ENTRY_CALL*)(int);

// The replacement reaches the original through the trampoline and marks
// the result, so a caller tells "hooked" from "not hooked" by the value.
// It has the entries' calling convention: the patched entry jumps to it
// with the caller's arguments where the caller put them.
constexpr int kHookedMark = 1000;
std::atomic<Function> g_original{nullptr};
int ENTRY_CALL replacement(int x) { return g_original.load()(x) + kHookedMark; }

void* address_of(Function f) { return reinterpret_cast<void*>(f); }

// A byte of a function's code, `offset` bytes from its entry.
std::uint8_t code_byte(Function f, std::ptrdiff_t offset) {
  std::uint8_t byte;
  std::memcpy(&byte, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(f) + offset), 1);
  return byte;
}

TEST(HookResults, EveryCodeOfCreateAndEnable) {
  CHookTable table;
  EXPECT_EQ(table.create_hook(address_of(entry_memory_load), address_of(replacement), nullptr),
            HookResult::kNotInitialised);
  EXPECT_EQ(table.enable_hook(address_of(entry_memory_load)), HookResult::kNotInitialised);
  ASSERT_TRUE(table.initialise());
  EXPECT_FALSE(table.initialise());

  static unsigned char data_bytes[16] = {0x90};
  EXPECT_EQ(table.create_hook(data_bytes, address_of(replacement), nullptr), HookResult::kNotExecutable);
  EXPECT_EQ(table.enable_hook(address_of(entry_memory_load)), HookResult::kNoHook);

  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(address_of(entry_memory_load), address_of(replacement), &trampoline), HookResult::kOk);
  EXPECT_NE(trampoline, nullptr);
  EXPECT_EQ(table.create_hook(address_of(entry_memory_load), address_of(replacement), nullptr),
            HookResult::kAlreadyHooked);
  g_original = reinterpret_cast<Function>(trampoline);
  EXPECT_EQ(table.enable_hook(address_of(entry_memory_load)), HookResult::kOk);
  EXPECT_EQ(table.enable_hook(address_of(entry_memory_load)), HookResult::kAlreadyEnabled);
  EXPECT_EQ(entry_memory_load(0), 42 + kHookedMark);

  // Entries that cannot be moved: a branch without a 32-bit form, and a
  // function shorter than the jump with another's code after it.
  EXPECT_EQ(table.create_hook(address_of(entry_jcxz), address_of(replacement), nullptr), HookResult::kCannotHook);
  EXPECT_EQ(table.create_hook(address_of(entry_ret_then_code), address_of(replacement), nullptr),
            HookResult::kCannotHook);
  // Neither left a hook behind.
  EXPECT_EQ(table.enable_hook(address_of(entry_jcxz)), HookResult::kNoHook);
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
                         ::testing::Values(RelocationCase{"MemoryLoad", entry_memory_load, 0, 42},
                                           RelocationCase{"MemoryCompareWithImmediate", entry_memory_compare, 0, 12},
                                           RelocationCase{"ShortJumpOverPadding", entry_short_jump, 0, 21},
                                           RelocationCase{"NearJump", entry_near_jump, 0, 31},
                                           RelocationCase{"Call", entry_call, 0, 41},
                                           RelocationCase{"ConditionalTaken", entry_conditional, 0, 2},
                                           RelocationCase{"ConditionalNotTaken", entry_conditional, 1, 1},
                                           RelocationCase{"LoopInsideCopiedBytes", entry_loop, 4, 12},
                                           RelocationCase{"LongFirstInstruction", entry_long_first, 0, 61},
                                           RelocationCase{"HotPatch", entry_hot_patch, 0, 51}
#if defined(__i386__)
                                           ,
                                           RelocationCase{"HotPatchMovEdiEdi", entry_hot_patch_mov_edi, 0, 52}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<RelocationCase>& info) { return info.param.name; });

struct HotPatchCase {
  const char* name;
  Function target;
  int original;
};

class HotPatch : public ::testing::TestWithParam<HotPatchCase> {};

TEST_P(HotPatch, JumpGoesIntoPaddingAndEntryJumpsBack) {
  const HotPatchCase& c = GetParam();
  void* entry = address_of(c.target);
  const std::uint8_t first = code_byte(c.target, 0);
  const std::uint8_t second = code_byte(c.target, 1);
  CHookTable table;
  table.initialise();
  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(entry, address_of(replacement), &trampoline), HookResult::kOk);
  g_original = reinterpret_cast<Function>(trampoline);
  ASSERT_EQ(table.enable_hook(entry), HookResult::kOk);
  EXPECT_EQ(code_byte(c.target, -5), 0xE9);  // jmp rel32 in the padding
  EXPECT_EQ(code_byte(c.target, 0), 0xEB);   // jmp short ...
  EXPECT_EQ(code_byte(c.target, 1), 0xF9);   // ... -7, to the padding
  EXPECT_EQ(code_byte(c.target, 2), 0xB8);   // the rest is untouched
  EXPECT_EQ(c.target(0), c.original + kHookedMark);
  ASSERT_EQ(table.remove_hook(entry), HookResult::kOk);
  EXPECT_EQ(code_byte(c.target, 0), first);
  EXPECT_EQ(code_byte(c.target, 1), second);
  EXPECT_EQ(c.target(0), c.original);
}

INSTANTIATE_TEST_SUITE_P(Entries, HotPatch,
                         ::testing::Values(HotPatchCase{"OperandSizeNop", entry_hot_patch, 51}
#if defined(__i386__)
                                           ,
                                           HotPatchCase{"MovEdiEdi", entry_hot_patch_mov_edi, 52}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<HotPatchCase>& info) { return info.param.name; });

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

// Threads held at given places: the table's moves are recorded, nothing
// is stopped.
class PlacedThreads : public ThreadHold {
 public:
  std::vector<std::uintptr_t> stopped_at;
  std::vector<std::optional<std::uintptr_t>> moved_to;
  int holds = 0;
  int releases = 0;

  std::size_t hold() override {
    ++holds;
    moved_to.assign(stopped_at.size(), std::nullopt);
    return stopped_at.size();
  }
  std::size_t held() const override { return stopped_at.size(); }
  std::uintptr_t instruction_pointer(std::size_t thread) const override { return stopped_at.at(thread); }
  void move_instruction_pointer(std::size_t thread, std::uintptr_t to) override { moved_to.at(thread) = to; }
  void release() override { ++releases; }
};

// A place relative to the target's entry, its trampoline (the copied
// entry) or the trampoline's relay to the replacement (16 bytes before).
enum class Base { kEntry, kTrampoline, kRelay, kStays };
struct Place {
  Base base;
  std::ptrdiff_t offset;
};

struct HeldThreadCase {
  const char* name;
  Function target;
  bool removing;  // held while the hook goes out (else while it goes in)
  Place stopped;
  Place goes_on;  // kStays: not moved
};

void PrintTo(const HeldThreadCase& c, std::ostream* os) { *os << c.name; }

class HeldThread : public ::testing::TestWithParam<HeldThreadCase> {};

TEST_P(HeldThread, GoesOnFromTheSameInstruction) {
  const HeldThreadCase& c = GetParam();
  PlacedThreads threads;
  CHookTable table(prowl::CodeMemory::system(), threads);
  table.initialise();
  void* trampoline = nullptr;
  ASSERT_EQ(table.create_hook(address_of(c.target), address_of(replacement), &trampoline), HookResult::kOk);
  g_original = reinterpret_cast<Function>(trampoline);
  auto address = [&](Place p) {
    const auto entry = reinterpret_cast<std::uintptr_t>(address_of(c.target));
    const auto copy = reinterpret_cast<std::uintptr_t>(trampoline);
    const std::uintptr_t base = p.base == Base::kEntry ? entry : p.base == Base::kTrampoline ? copy : copy - 16;
    return base + p.offset;
  };
  if (c.removing) {
    ASSERT_EQ(table.enable_hook(address_of(c.target)), HookResult::kOk);
  }
  threads.stopped_at = {address(c.stopped)};
  const HookResult result =
      c.removing ? table.remove_hook(address_of(c.target)) : table.enable_hook(address_of(c.target));
  ASSERT_EQ(result, HookResult::kOk);
  ASSERT_EQ(threads.moved_to.size(), 1u);
  if (c.goes_on.base == Base::kStays) {
    EXPECT_FALSE(threads.moved_to[0].has_value());
  } else {
    ASSERT_TRUE(threads.moved_to[0].has_value());
    EXPECT_EQ(*threads.moved_to[0], address(c.goes_on));
  }
  EXPECT_EQ(threads.holds, threads.releases);
  EXPECT_EQ(threads.holds, c.removing ? 2 : 1);
}

// entry_loop: 89 FA (mov) at 0, FF CA (dec) at 2, 75 FC (jnz) at 4; its
// copy: mov at 0, dec at 2, jnz as 0F 85 rel32 at 4, the jump back at 10.
// entry_conditional: 85 FF (test) at 0, 74 xx (jz) at 2, B8 imm32 (mov)
// at 4; its copy: test at 0, jz as 0F 84 rel32 at 2, mov at 8.
INSTANTIATE_TEST_SUITE_P(
    Places, HeldThread,
    ::testing::Values(
        HeldThreadCase{"EntryStays", entry_loop, false, {Base::kEntry, 0}, {Base::kStays, 0}},
        HeldThreadCase{"SecondInstructionToCopy", entry_loop, false, {Base::kEntry, 2}, {Base::kTrampoline, 2}},
        HeldThreadCase{"ThirdInstructionToCopy", entry_loop, false, {Base::kEntry, 4}, {Base::kTrampoline, 4}},
        HeldThreadCase{"AfterPatchStays", entry_loop, false, {Base::kEntry, 6}, {Base::kStays, 0}},
        HeldThreadCase{"AfterWidenedJumpToCopy", entry_conditional, false, {Base::kEntry, 4}, {Base::kTrampoline, 8}},
        HeldThreadCase{"CopyOfFirstBack", entry_loop, true, {Base::kTrampoline, 0}, {Base::kEntry, 0}},
        HeldThreadCase{"CopyOfLoopBack", entry_loop, true, {Base::kTrampoline, 4}, {Base::kEntry, 4}},
        HeldThreadCase{"CopyAfterWidenedJumpBack", entry_conditional, true, {Base::kTrampoline, 8}, {Base::kEntry, 4}},
        HeldThreadCase{"JumpBackStays", entry_loop, true, {Base::kTrampoline, 10}, {Base::kStays, 0}},
        HeldThreadCase{"RelayStays", entry_loop, true, {Base::kRelay, 0}, {Base::kStays, 0}},
        HeldThreadCase{"HotPatchEntryStays", entry_hot_patch, false, {Base::kEntry, 0}, {Base::kStays, 0}},
        HeldThreadCase{"HotPatchPaddingToEntry", entry_hot_patch, false, {Base::kEntry, -3}, {Base::kEntry, 0}},
        // Took the short jump back into the padding, about to take the long
        // one: goes on at the relay it was heading for.
        HeldThreadCase{"HotPatchLongJumpToRelay", entry_hot_patch, true, {Base::kEntry, -5}, {Base::kRelay, 0}},
        HeldThreadCase {
          "HotPatchAfterNopStays", entry_hot_patch, true, {Base::kEntry, 2}, { Base::kStays, 0 }
        }
#if defined(__i386__)
        // The 32-bit Windows form, its padding nops that run into the entry.
        ,
        HeldThreadCase{"MovEdiPaddingToEntry", entry_hot_patch_mov_edi, false, {Base::kEntry, -4}, {Base::kEntry, 0}},
        HeldThreadCase{"MovEdiLongJumpToRelay", entry_hot_patch_mov_edi, true, {Base::kEntry, -5}, {Base::kRelay, 0}}
#endif
        ),
    [](const ::testing::TestParamInfo<HeldThreadCase>& info) { return info.param.name; });

// The process's own hold: a thread counting as fast as it can stands still
// from hold() to release() (the count is read twice with a pause between,
// while held) and counts on afterwards.  Only relaxed accesses while held:
// they take no lock of a sanitizer's that the held thread might own.
TEST(SystemThreadHold, HeldThreadStandsStillUntilReleased) {
  std::atomic<bool> stop{false};
  std::atomic<long> counter{0};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
  });
  while (counter.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
  ThreadHold& threads = ThreadHold::system();
  for (int round = 0; round < 3; ++round) {
    const std::size_t held = threads.hold();
    const long at_hold = counter.load(std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long later = counter.load(std::memory_order_relaxed);
    threads.release();
    EXPECT_GE(held, 1u);
    EXPECT_EQ(later, at_hold);
    EXPECT_EQ(threads.held(), 0u);
    const long after = counter.load(std::memory_order_relaxed);
    while (counter.load(std::memory_order_relaxed) == after) std::this_thread::yield();
  }
  stop = true;
  worker.join();
}

#ifndef _WIN32
// Linux: a thread that blocks every signal cannot be held; the hold gives
// up on it after a short grace and ends, and the signal left pending at it
// is discarded (a real-time signal at its default action would end the
// process when the thread unblocks it).
TEST(SystemThreadHold, ThreadBlockingSignalsIsNotHeldAndRunsOn) {
  std::atomic<int> phase{0};
  std::thread blocker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    phase = 3;
  });
  while (phase != 1) std::this_thread::yield();
  ThreadHold& threads = ThreadHold::system();
  const std::size_t held = threads.hold();
  threads.release();
  phase = 2;
  blocker.join();
  EXPECT_EQ(held, 0u);  // the only other thread (a sanitizer's own ones block signals too)
  EXPECT_EQ(phase, 3);
}
#endif

// The process's own hold, counting the threads the table moves.
class CountingThreads : public ThreadHold {
 public:
  std::atomic<int> moves{0};

  std::size_t hold() override { return ThreadHold::system().hold(); }
  std::size_t held() const override { return ThreadHold::system().held(); }
  std::uintptr_t instruction_pointer(std::size_t thread) const override {
    return ThreadHold::system().instruction_pointer(thread);
  }
  void move_instruction_pointer(std::size_t thread, std::uintptr_t to) override {
    ++moves;
    ThreadHold::system().move_instruction_pointer(thread, to);
  }
  void release() override { ThreadHold::system().release(); }
};

// A thread spends nearly all its time in entry_loop's loop, which lies
// inside the five bytes the jump overwrites, while the hook goes in and out
// again and again: each time it is held there and must be sent on from the
// copy of its instruction (and back), or it would resume inside the jump's
// displacement.  Every call must still return the loop's result, hooked or
// not.
TEST(HookThreads, ThreadInsideOverwrittenInstructionsGoesOn) {
  constexpr int kCycles = 100;
  constexpr int kCount = 1 << 16;  // loop rounds per call
  constexpr int kResult = 3 * kCount;
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> wrong{0};
  CountingThreads threads;
  CHookTable table(prowl::CodeMemory::system(), threads);
  table.initialise();
  std::thread spinner([&] {
    while (!stop) {
      const int v = entry_loop(kCount);
      if (v != kResult && v != kResult + kHookedMark) ++wrong;
      ++calls;
    }
  });
  while (calls == 0) std::this_thread::yield();
  for (int i = 0; i < kCycles; ++i) {
    void* trampoline = nullptr;
    ASSERT_EQ(table.create_hook(address_of(entry_loop), address_of(replacement), &trampoline), HookResult::kOk);
    g_original = reinterpret_cast<Function>(trampoline);
    ASSERT_EQ(table.enable_hook(address_of(entry_loop)), HookResult::kOk);
    const long before = calls;
    while (calls == before) std::this_thread::yield();  // it runs on
    ASSERT_EQ(table.remove_hook(address_of(entry_loop)), HookResult::kOk);
  }
  const long before = calls;
  while (calls == before) std::this_thread::yield();
  stop = true;
  spinner.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(entry_loop(4), 12);
  // The case under test did come up (the thread is inside the loop nearly
  // always when held).
  EXPECT_GT(threads.moves, kCycles / 2);
}

}  // namespace

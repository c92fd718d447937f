// Inline hooks on x86 functions (x86-64; 32-bit x86 in the i686 Windows build).
//
// A hook sends every call of a target function to a replacement.  The
// target's entry is overwritten by a jump ("jmp rel32", five bytes) to the
// replacement; the instructions that the jump overwrites are first copied
// into a trampoline, followed by a jump back to the rest of the target, so
// the replacement can still call the original through the trampoline.
//
// Two steps, as the callers use them: create_hook() builds the trampoline
// and records the hook; enable_hook() writes the jump.  The hooks are kept
// in one table sorted by target address, under one lock.
//
// Writing the jump: the patched bytes are stored with one locked 8-byte
// compare-and-exchange that lies inside one cache line, so a thread that
// starts the target at that moment runs either the old entry or the new
// jump, never a mix.  While the jump goes in (and while the old bytes go
// back) the other threads of the process are held (platform/thread_hold.h):
// a thread that has already run part of the overwritten instructions and
// stopped between two of them would otherwise resume inside the jump.  Such
// a thread is sent on from the same instruction's copy in the trampoline
// (the relocation reports where each copied instruction went); when the
// hook is taken out, a thread inside the trampoline's copies goes back to
// the original instruction.  A thread that cannot be held in time runs on
// unmoved, and a return address inside the patched bytes (a short call
// among the first instructions whose callee is running) is not looked for.
//
// Hot-patchable entries: a target that starts with the two-byte no-op
// ("66 90"; in 32-bit code also "8B FF", mov edi, edi, as 32-bit Windows'
// DLLs begin) and has five bytes of padding (int3 or nop) before it gets its
// long jump in the padding and a two-byte short jump back to it at the
// entry; the trampoline is then a jump to the byte after the no-op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/code_memory.h"
#include "platform/thread_hold.h"

namespace prowl {

// Result codes of create_hook() and enable_hook().
enum class HookResult : int {
  kOk = 0,
  kNotInitialised = 2,
  kAlreadyHooked = 3,
  kNoHook = 4,
  kAlreadyEnabled = 5,
  kNotExecutable = 7,
  kCannotHook = 8,
  kNoTrampolineMemory = 9,
  kProtectionUnchangeable = 10,
};

class CHookTable {
 public:
  explicit CHookTable(CodeMemory& memory = CodeMemory::system(), ThreadHold& threads = ThreadHold::system());
  // Takes every enabled hook out again (the entry bytes go back) and frees
  // the trampolines: a library that unloads leaves no jump into its code.
  ~CHookTable();
  CHookTable(const CHookTable&) = delete;
  CHookTable& operator=(const CHookTable&) = delete;

  // Marks the table ready; false when it already was.
  bool initialise();
  bool initialised() const;

  // Builds the trampoline of `target` and records the hook; on success
  // *trampoline (when given) receives the address through which the
  // original is reached.
  HookResult create_hook(void* target, void* replacement, void** trampoline);
  HookResult enable_hook(void* target);

  // Puts the target's entry back and forgets the hook (kNoHook when there
  // is none; kProtectionUnchangeable when the entry cannot be written).
  HookResult remove_hook(void* target);

 private:
  struct Hook {
    std::uint8_t* target;
    void* replacement;
    std::uint8_t* trampoline;
    std::uint8_t* patch_at;  // first byte the jump overwrites
    std::size_t patch_size;  // 5, or 7 for a hot-patch entry
    std::uint8_t saved[8];   // those bytes before the patch
    bool enabled;
    // The copied entry instructions: offset in the target and in the
    // trampoline, and the trampoline's bytes before its jump back.
    std::uint8_t moved_count;
    std::uint8_t moved_from[8];
    std::uint8_t moved_to[8];
    std::size_t copied_size;
  };

  std::vector<Hook>::iterator find(std::uint8_t* target);
  HookResult write_patch(Hook& hook, const std::uint8_t* bytes);
  // Where a held thread stopped at `ip` goes on from when `hook` goes in
  // (`enabling`) or out; nullptr when it stays.
  static std::uint8_t* new_place(const Hook& hook, std::uintptr_t ip, bool enabling);

  CodeMemory& memory_;
  ThreadHold& threads_;
  mutable std::mutex lock_;
  bool initialised_ = false;
  std::vector<Hook> hooks_;  // sorted by target
};

// Size of a trampoline block.
constexpr std::size_t kTrampolineSize = 64;

}  // namespace prowl

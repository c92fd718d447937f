#include "prowl/hook.h"

#include <algorithm>
#include <cstring>

#include "prowl/relocate.h"

namespace prowl {
namespace {

constexpr std::uint8_t kJmpRel32 = 0xE9;
constexpr std::size_t kJmpRel32Size = 5;
constexpr std::uint8_t kJmpRel8 = 0xEB;
// "66 90": the two-byte no-op a hot-patchable function starts with.  In
// 32-bit code it is "8B FF" (mov edi, edi), the form 32-bit Windows' own
// DLLs start with; in x86-64 code that instruction clears the upper half of
// rdi and is no no-op.
constexpr std::uint8_t kOperandSizePrefix = 0x66;
constexpr std::uint8_t kNop = 0x90;
constexpr std::uint8_t kMovRegReg = 0x8B;
constexpr std::uint8_t kEdiEdi = 0xFF;
constexpr std::uint8_t kInt3 = 0xCC;
constexpr std::size_t kHotPatchPadding = 5;
// "jmp short -7": from the byte after the no-op back to the padding.
constexpr std::int8_t kBackToPadding = -static_cast<std::int8_t>(kHotPatchPadding + 2);

// Trampoline block: a relay to the replacement, then the relocated entry.
//   [0, 16)   the relay
//   [16, 64)  the target's entry instructions, then a jump back
// In x86-64 code the replacement may lie further than a 32-bit jump reaches
// from the target, so the relay is "jmp qword [rip+0]" with the address
// after it (14 bytes); in 32-bit code a "jmp rel32" reaches every address.
constexpr std::size_t kRelayOffset = 0;
constexpr std::size_t kEntryOffset = 16;
constexpr std::uint8_t kJmpIndirectRip[6] = {0xFF, 0x25, 0, 0, 0, 0};

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kStoreWidth = 8;

// First byte of the 8-byte window that one locked store writes to change
// [at, at + size): inside the cache line of `at` where possible, so the
// store is a single atomic access.  (A patch that itself crosses a line
// takes a split locked access, which x86 still performs atomically.)
std::uint8_t* store_window(std::uint8_t* at, std::size_t size) {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t line = address & ~(kCacheLine - 1);
  if (address + kStoreWidth <= line + kCacheLine) return at;
  const std::uintptr_t start = address + size - kStoreWidth;
  if (start >= line) return reinterpret_cast<std::uint8_t*>(start);
  return at;
}

// One locked compare-and-exchange of 8 bytes: every thread fetching these
// bytes sees either all old or all new ones.  The bytes of the window that
// are not being changed are written back with their own values.
void locked_store(std::uint8_t* window, const std::uint8_t* bytes) {
  std::uint64_t expected;
  std::uint64_t desired;
  std::memcpy(&expected, window, kStoreWidth);
  std::memcpy(&desired, bytes, kStoreWidth);
  auto& memory = *reinterpret_cast<std::uint8_t(*)[kStoreWidth]>(window);
#if defined(__x86_64__)
  asm volatile("lock cmpxchgq %2, %1" : "+a"(expected), "+m"(memory) : "r"(desired) : "memory", "cc");
#elif defined(__i386__)
  // 32-bit x86 compares and exchanges 8 bytes with cmpxchg8b: expected in
  // edx:eax, desired in ecx:ebx.
  asm volatile("lock cmpxchg8b %1"
               : "+A"(expected), "+m"(memory)
               : "b"(static_cast<std::uint32_t>(desired)), "c"(static_cast<std::uint32_t>(desired >> 32))
               : "memory", "cc");
#else
#error "prowl patches x86 code only"
#endif
}

bool starts_with_two_byte_nop(const std::uint8_t* p) {
  if (p[0] == kOperandSizePrefix && p[1] == kNop) return true;
  return sizeof(void*) == 4 && p[0] == kMovRegReg && p[1] == kEdiEdi;
}

bool padding_is_free(const std::uint8_t* p) {
  return std::all_of(p, p + kHotPatchPadding, [](std::uint8_t b) { return b == kInt3; }) ||
         std::all_of(p, p + kHotPatchPadding, [](std::uint8_t b) { return b == kNop; });
}

void put_jump(std::uint8_t* out, const std::uint8_t* placed_at, const std::uint8_t* destination) {
  out[0] = kJmpRel32;
  const auto rel = static_cast<std::int32_t>(destination - (placed_at + kJmpRel32Size));
  std::memcpy(out + 1, &rel, sizeof rel);
}

// The relay at the start of a trampoline block.
void put_relay(std::uint8_t* block, void* replacement) {
  std::uint8_t* relay = block + kRelayOffset;
  if (sizeof(void*) == 8) {
    std::memcpy(relay, kJmpIndirectRip, sizeof kJmpIndirectRip);
    std::memcpy(relay + sizeof kJmpIndirectRip, &replacement, sizeof replacement);
  } else {
    put_jump(relay, relay, static_cast<std::uint8_t*>(replacement));
  }
}

}  // namespace

CHookTable::CHookTable(CodeMemory& memory, ThreadHold& threads) : memory_(memory), threads_(threads) {}

CHookTable::~CHookTable() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Hook& hook : hooks_)
    if (hook.enabled) write_patch(hook, hook.saved);
  // The trampolines stay mapped: a thread may still be running in one.
}

bool CHookTable::initialise() {
  std::lock_guard<std::mutex> guard(lock_);
  if (initialised_) return false;
  initialised_ = true;
  return true;
}

bool CHookTable::initialised() const {
  std::lock_guard<std::mutex> guard(lock_);
  return initialised_;
}

std::vector<CHookTable::Hook>::iterator CHookTable::find(std::uint8_t* target) {
  auto it = std::lower_bound(hooks_.begin(), hooks_.end(), target,
                             [](const Hook& h, std::uint8_t* t) { return h.target < t; });
  return it != hooks_.end() && it->target == target ? it : hooks_.end();
}

HookResult CHookTable::create_hook(void* target, void* replacement, void** trampoline) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) return HookResult::kNotInitialised;
  auto* t = static_cast<std::uint8_t*>(target);
  if (find(t) != hooks_.end()) return HookResult::kAlreadyHooked;
  const std::size_t readable = memory_.executable_bytes_from(t);
  if (readable == 0) return HookResult::kNotExecutable;

  const bool hot_patch = readable >= 2 && starts_with_two_byte_nop(t) &&
                         memory_.executable_bytes_from(t - kHotPatchPadding) >= kHotPatchPadding &&
                         padding_is_free(t - kHotPatchPadding);

  auto* block = static_cast<std::uint8_t*>(memory_.allocate_near(t, kTrampolineSize));
  if (block == nullptr) return HookResult::kNoTrampolineMemory;

  Hook hook{};
  hook.target = t;
  hook.replacement = replacement;
  hook.trampoline = block + kEntryOffset;
  std::vector<std::uint8_t> entry;
  if (hot_patch) {
    // The original goes on after its no-op.
    entry.resize(kJmpRel32Size);
    put_jump(entry.data(), hook.trampoline, t + 2);
    hook.patch_at = t - kHotPatchPadding;
    hook.patch_size = kHotPatchPadding + 2;
  } else {
    std::vector<MovedInstruction> moved;
    if (relocate_entry(t, std::min<std::size_t>(readable, 64), kJmpRel32Size, hook.trampoline, entry, &moved) == 0) {
      memory_.release(block, kTrampolineSize);
      return HookResult::kCannotHook;
    }
    hook.patch_at = t;
    hook.patch_size = kJmpRel32Size;
    // Every instruction starts inside the five patched bytes, so there are
    // at most five of them, each within the trampoline's block.
    for (const MovedInstruction& m : moved) {
      if (hook.moved_count == sizeof hook.moved_from || m.new_offset > kTrampolineSize) continue;
      hook.moved_from[hook.moved_count] = static_cast<std::uint8_t>(m.offset);
      hook.moved_to[hook.moved_count] = static_cast<std::uint8_t>(m.new_offset);
      ++hook.moved_count;
    }
    hook.copied_size = entry.size() - kJmpRel32Size;  // the jump back ends it
  }
  if (kEntryOffset + entry.size() > kTrampolineSize) {
    memory_.release(block, kTrampolineSize);
    return HookResult::kCannotHook;
  }
  put_relay(block, replacement);
  std::memcpy(hook.trampoline, entry.data(), entry.size());
  std::memcpy(hook.saved, hook.patch_at, hook.patch_size);

  hooks_.insert(
      std::lower_bound(hooks_.begin(), hooks_.end(), t, [](const Hook& h, std::uint8_t* x) { return h.target < x; }),
      hook);
  if (trampoline != nullptr) *trampoline = hook.trampoline;
  return HookResult::kOk;
}

std::uint8_t* CHookTable::new_place(const Hook& hook, std::uintptr_t ip, bool enabling) {
  const auto target = reinterpret_cast<std::uintptr_t>(hook.target);
  const auto trampoline = reinterpret_cast<std::uintptr_t>(hook.trampoline);
  if (hook.patch_size != kJmpRel32Size) {
    // A hot-patch entry.  Going in: a thread in the padding (nop fill that
    // runs into the entry) goes on at the entry, which jumps to the hook.
    // Going out: a thread that took the short jump and is about to take the
    // long one in the padding goes on at the relay, where it was going.
    const auto padding = reinterpret_cast<std::uintptr_t>(hook.patch_at);
    if (enabling) return ip >= padding && ip < target ? hook.target : nullptr;
    return ip == padding ? hook.trampoline - kEntryOffset + kRelayOffset : nullptr;
  }
  // Going in: from an instruction after the first of the overwritten ones
  // to its copy.  Going out: from a copy back to the original.
  for (std::size_t i = 0; i < hook.moved_count; ++i) {
    if (enabling && hook.moved_from[i] != 0 && ip == target + hook.moved_from[i])
      return hook.trampoline + hook.moved_to[i];
    if (!enabling && hook.moved_to[i] < hook.copied_size && ip == trampoline + hook.moved_to[i])
      return hook.target + hook.moved_from[i];
  }
  return nullptr;
}

HookResult CHookTable::write_patch(Hook& hook, const std::uint8_t* bytes) {
  // In a hot-patch entry the long jump goes into the padding, which no
  // thread runs, with a plain copy; only the two bytes at the entry need
  // the atomic store.
  const std::size_t atomic_size = hook.patch_size == kJmpRel32Size ? kJmpRel32Size : 2;
  std::uint8_t* atomic_at = hook.target;
  std::uint8_t* window = store_window(atomic_at, atomic_size);
  std::uint8_t* first = std::min(hook.patch_at, window);
  std::uint8_t* end = std::max(hook.patch_at + hook.patch_size, window + kStoreWidth);
  if (!memory_.make_writable(first, end - first)) return HookResult::kProtectionUnchangeable;
  const std::size_t plain = hook.patch_size - atomic_size;
  // Putting the jump in: the padding first, then the entry that leads
  // there; taking it out: the entry first.
  const bool restoring = std::memcmp(bytes, hook.saved, hook.patch_size) == 0;
  // The other threads are held from here to the release: nothing in
  // between may take a lock (no allocation), as a held thread may own it.
  threads_.hold();
  for (std::size_t i = 0; i < threads_.held(); ++i)
    if (std::uint8_t* to = new_place(hook, threads_.instruction_pointer(i), !restoring))
      threads_.move_instruction_pointer(i, reinterpret_cast<std::uintptr_t>(to));
  if (!restoring) std::memcpy(hook.patch_at, bytes, plain);
  // The window is read after the plain copy: it may reach into the padding.
  std::uint8_t new_window[kStoreWidth];
  std::memcpy(new_window, window, kStoreWidth);
  std::memcpy(new_window + (atomic_at - window), bytes + plain, atomic_size);
  locked_store(window, new_window);
  if (restoring) std::memcpy(hook.patch_at, bytes, plain);
  threads_.release();
  memory_.restore_protection(first, end - first);
  return HookResult::kOk;
}

HookResult CHookTable::enable_hook(void* target) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialised_) return HookResult::kNotInitialised;
  auto it = find(static_cast<std::uint8_t*>(target));
  if (it == hooks_.end()) return HookResult::kNoHook;
  if (it->enabled) return HookResult::kAlreadyEnabled;
  std::uint8_t patch[8];
  std::uint8_t* relay = it->trampoline - kEntryOffset + kRelayOffset;
  put_jump(patch, it->patch_at, relay);
  if (it->patch_size != kJmpRel32Size) {
    patch[kJmpRel32Size] = kJmpRel8;
    patch[kJmpRel32Size + 1] = static_cast<std::uint8_t>(kBackToPadding);
  }
  const HookResult result = write_patch(*it, patch);
  if (result == HookResult::kOk) it->enabled = true;
  return result;
}

HookResult CHookTable::remove_hook(void* target) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = find(static_cast<std::uint8_t*>(target));
  if (it == hooks_.end()) return HookResult::kNoHook;
  if (it->enabled) {
    const HookResult result = write_patch(*it, it->saved);
    if (result != HookResult::kOk) return result;
  }
  // The trampoline stays mapped: a thread may still be running in it.
  hooks_.erase(it);
  return HookResult::kOk;
}

}  // namespace prowl

// Relocation of a function's entry instructions into a trampoline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prowl {

// Decodes whole instructions at `code` until at least `min_bytes` are
// covered (reading no more than `readable` bytes) and writes them to `out`
// as they must read when placed at `placed_at`, followed by a jump back to
// the first instruction not copied.  Relative operands are rewritten for
// the new place:
//   - RIP-relative memory operands get a new 32-bit displacement;
//   - short and near jumps become "jmp rel32" (E9), conditional jumps
//     "jcc rel32" (0F 80+cc), calls "call rel32" (E8);
//   - a jump into the copied instructions themselves lands on its copy.
// Returns the number of bytes covered, or 0 when the entry cannot be moved:
// an undecodable instruction, a branch form without a 32-bit variant
// (jrcxz, loop), the end of the flow (ret, jmp) before `min_bytes` with
// anything but padding (int3, nop) after it, or a destination out of
// 32-bit reach of `placed_at`.
std::size_t relocate_entry(const std::uint8_t* code, std::size_t readable, std::size_t min_bytes,
                           const std::uint8_t* placed_at, std::vector<std::uint8_t>& out);

}  // namespace prowl

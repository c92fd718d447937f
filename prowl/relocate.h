// Relocation of a function's entry instructions into a trampoline, for
// x86-64 code and for 32-bit x86 code (the i686 Windows build).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prowl {

// The instruction set of the code being moved.
enum class Machine { kX86_64, kX86_32 };
constexpr Machine kNativeMachine = sizeof(void*) == 8 ? Machine::kX86_64 : Machine::kX86_32;

// Where an instruction of the moved code lies in the output: its offset
// from the start of the original bytes and from the start of the output.
struct MovedInstruction {
  std::size_t offset;
  std::size_t new_offset;
};

// Decodes whole instructions at `code` until at least `min_bytes` are
// covered (reading no more than `readable` bytes) and writes them to `out`
// as they must read when placed at `placed_at`, followed by a jump back to
// the first instruction not copied.  Relative operands are rewritten for
// the new place:
//   - RIP-relative memory operands (x86-64 only; 32-bit code addresses
//     memory absolutely) get a new 32-bit displacement;
//   - short and near jumps become "jmp rel32" (E9), conditional jumps
//     "jcc rel32" (0F 80+cc), calls "call rel32" (E8);
//   - a jump into the copied instructions themselves lands on its copy.
// Returns the number of bytes covered, or 0 when the entry cannot be moved:
// an undecodable instruction, a branch form without a 32-bit variant
// (jrcxz, loop), the end of the flow (ret, jmp) before `min_bytes` with
// anything but padding (int3, nop) after it, or a destination out of
// 32-bit reach of `placed_at` (in 32-bit code every address is in reach:
// displacements wrap around the 4 GiB address space).  A 16-bit branch
// (operand-size prefix in 32-bit code) is not moved either.
//
// When `moved` is given it receives one entry per copied instruction, in
// order, so a thread stopped at an instruction of the original can be sent
// on from its copy and back.  A nop of the padding after the end of the
// flow is listed at the jump back, which goes on where the padding ends
// (int3 padding is not listed: no thread runs it).
std::size_t relocate_entry(const std::uint8_t* code, std::size_t readable, std::size_t min_bytes,
                           const std::uint8_t* placed_at, std::vector<std::uint8_t>& out,
                           std::vector<MovedInstruction>* moved = nullptr);

// The same for `machine`'s code, with the addresses given apart from the
// bytes: `code` holds the bytes that run at `code_address`, and the output
// is to run at `placed_address`.  Lets 32-bit code be moved (and tested) in
// a 64-bit process.
std::size_t relocate_code(Machine machine, const std::uint8_t* code, std::size_t readable, std::size_t min_bytes,
                          std::uint64_t code_address, std::uint64_t placed_address, std::vector<std::uint8_t>& out,
                          std::vector<MovedInstruction>* moved = nullptr);

}  // namespace prowl

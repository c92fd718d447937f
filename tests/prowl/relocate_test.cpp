// Relocation of entry instructions as bytes, for both instruction sets the
// hooks patch: 32-bit x86 (the i686 Windows build) and x86-64.  The code is
// given with the address it runs at and the address its copy goes to, so
// 32-bit code is checked in any process.  Each case also lists where every
// copied instruction went (original offset -> trampoline offset), the map a
// hook uses to send a held thread from an overwritten instruction to its
// copy and back.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "prowl/relocate.h"

namespace {

using prowl::Machine;
using Bytes = std::vector<std::uint8_t>;
using Places = std::vector<std::pair<std::size_t, std::size_t>>;  // original offset, new offset

constexpr std::uint8_t kJmpRel32 = 0xE9;
constexpr std::uint8_t kCallRel32 = 0xE8;
constexpr std::size_t kJumpSize = 5;  // what a hook overwrites

// Concatenation of byte pieces.
Bytes join(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The little-endian 32-bit displacement from `from_next` to `to`, wrapping
// at 4 GiB as 32-bit code does.
Bytes rel32(std::uint64_t to, std::uint64_t from_next) {
  const auto v = static_cast<std::uint32_t>(to - from_next);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

struct RelocationCase {
  const char* name;
  Machine machine;
  Bytes code;
  std::uint64_t code_at;
  std::uint64_t placed_at;
  std::size_t covered;  // 0: cannot be moved
  Bytes expected;       // the trampoline, jump back included
  Places moved;         // where each instruction went
};

// Test listings show the case's name, not its bytes.
void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.name; }

class RelocateCode : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(RelocateCode, WritesTheEntryForItsNewPlace) {
  const RelocationCase& c = GetParam();
  Bytes out;
  std::vector<prowl::MovedInstruction> moved;
  const std::size_t covered =
      prowl::relocate_code(c.machine, c.code.data(), c.code.size(), kJumpSize, c.code_at, c.placed_at, out, &moved);
  ASSERT_EQ(covered, c.covered);
  if (covered != 0) {
    EXPECT_EQ(out, c.expected);
    Places places;
    for (const prowl::MovedInstruction& m : moved) places.emplace_back(m.offset, m.new_offset);
    EXPECT_EQ(places, c.moved);
  }
}

constexpr std::uint64_t kCode32 = 0x00401000;   // a 32-bit module's code
constexpr std::uint64_t kPlace32 = 0x7ffd0000;  // a trampoline block far from it
constexpr std::uint64_t kCode64 = 0x140001000;
constexpr std::uint64_t kPlace64 = 0x13fff0010;  // within 2 GiB of it

// Shorthands for the tables below: the copy starts at P, the code at A.
constexpr std::uint64_t A = kCode32;
constexpr std::uint64_t P = kPlace32;

const RelocationCase kCases[] = {
    // 32-bit x86.
    {"Call32",
     Machine::kX86_32,
     join({{kCallRel32}, rel32(A + 0x100, A + 5), {0xC3}}),
     A,
     P,
     5,
     join({{kCallRel32}, rel32(A + 0x100, P + 5), {kJmpRel32}, rel32(A + 5, P + 10)}),
     {{0, 0}}},
    {"ShortJumpOverPadding32",
     Machine::kX86_32,
     {0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0xB8},
     A,
     P,
     5,
     join({{kJmpRel32}, rel32(A + 5, P + 5), {kJmpRel32}, rel32(A + 5, P + 10)}),
     {{0, 0}}},  // int3 padding is not listed
    // test eax, eax; jz +0x10; mov eax, 1: the short jcc becomes 0F 84 rel32.
    {"ShortConditional32",
     Machine::kX86_32,
     {0x85, 0xC0, 0x74, 0x10, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3},
     A,
     P,
     9,
     join({{0x85, 0xC0, 0x0F, 0x84},
           rel32(A + 4 + 0x10, P + 8),
           {0xB8, 0x01, 0x00, 0x00, 0x00},
           {kJmpRel32},
           rel32(A + 9, P + 18)}),
     {{0, 0}, {2, 2}, {4, 8}}},  // after the widened jcc, the mov is 4 bytes further on
    {"NearConditional32",
     Machine::kX86_32,
     join({{0x0F, 0x85}, rel32(A + 0x80, A + 6), {0xC3}}),
     A,
     P,
     6,
     join({{0x0F, 0x85}, rel32(A + 0x80, P + 6), {kJmpRel32}, rel32(A + 6, P + 11)}),
     {{0, 0}}},
    // mov eax, [0x12345678]: 32-bit code addresses memory absolutely, so the
    // bytes that x86-64 reads as RIP-relative are copied unchanged.
    {"AbsoluteMemoryOperand32",
     Machine::kX86_32,
     {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12, 0xC3},
     A,
     P,
     6,
     join({{0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, {kJmpRel32}, rel32(A + 6, P + 11)}),
     {{0, 0}}},
    // jmp [import slot]: the stub a system DLL's export often is.
    {"IndirectJumpStub32",
     Machine::kX86_32,
     {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xCC, 0xCC},
     A,
     P,
     6,
     join({{0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}, {kJmpRel32}, rel32(A + 6, P + 11)}),
     {{0, 0}}},
    // mov edi, edi; push ebp; mov ebp, esp: the hot-patchable prologue.
    {"Prologue32",
     Machine::kX86_32,
     {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xC3},
     A,
     P,
     5,
     join({{0x8B, 0xFF, 0x55, 0x8B, 0xEC}, {kJmpRel32}, rel32(A + 5, P + 10)}),
     {{0, 0}, {2, 2}, {3, 3}}},
    // mov ecx, edi; dec ecx (one byte in 32-bit code); jnz back to the dec:
    // the branch lands on the copy of its destination.
    {"LoopInsideCopiedBytes32",
     Machine::kX86_32,
     {0x89, 0xF9, 0x49, 0x75, 0xFD, 0xC3},
     A,
     P,
     5,
     join({{0x89, 0xF9, 0x49, 0x0F, 0x85}, rel32(P + 2, P + 9), {kJmpRel32}, rel32(A + 5, P + 14)}),
     {{0, 0}, {2, 2}, {3, 3}}},
    // Every address is in reach of 32-bit code: displacements wrap.
    {"WrapsAround32",
     Machine::kX86_32,
     join({{kCallRel32}, rel32(0x00000010, 0xFFFFF005), {0xC3}}),
     0xFFFFF000,
     0x00001000,
     5,
     join({{kCallRel32}, rel32(0x00000010, 0x00001005), {kJmpRel32}, rel32(0xFFFFF005, 0x0000100A)}),
     {{0, 0}}},
    // Branches that cannot be moved: a 16-bit jump, jecxz and loop.
    {"Jump16Bits32", Machine::kX86_32, {0x66, 0xE9, 0x10, 0x00, 0xC3, 0xCC}, A, P, 0, {}, {}},
    {"Jecxz32", Machine::kX86_32, {0xE3, 0x02, 0x31, 0xC0, 0x40, 0xC3}, A, P, 0, {}, {}},
    {"Loop32", Machine::kX86_32, {0xE2, 0xFE, 0x90, 0x90, 0x90, 0xC3}, A, P, 0, {}, {}},
    // x86-64: the same memory operand bytes are RIP-relative and move.
    {"RipRelative64",
     Machine::kX86_64,
     {0x8B, 0x05, 0x00, 0x01, 0x00, 0x00, 0xC3},
     kCode64,
     kPlace64,
     6,
     join({{0x8B, 0x05}, rel32(kCode64 + 6 + 0x100, kPlace64 + 6), {kJmpRel32}, rel32(kCode64 + 6, kPlace64 + 11)}),
     {{0, 0}}},
    // x86-64: ret, then padding of int3 and nop up to the jump's end.  A
    // nop runs on into the code after the padding, which is where the jump
    // back goes: each is listed there; the int3s are not.
    {"RetThenMixedPadding64",
     Machine::kX86_64,
     {0xC3, 0xCC, 0xCC, 0x90, 0x90, 0xB8},
     kCode64,
     kPlace64,
     5,
     join({{0xC3, kJmpRel32}, rel32(kCode64 + 5, kPlace64 + 6)}),
     {{0, 0}, {3, 1}, {4, 1}}},
    // x86-64: a destination beyond 2 GiB of the copy cannot be reached.
    {"OutOfReach64",
     Machine::kX86_64,
     join({{kCallRel32}, rel32(kCode64 + 0x10, kCode64 + 5), {0xC3}}),
     kCode64,
     kCode64 + 0x100000000,
     0,
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Tables, RelocateCode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RelocationCase>& info) { return info.param.name; });

}  // namespace

#include "prowl/relocate.h"

#include <Zydis/Zydis.h>

#include <cstring>
#include <limits>

namespace prowl {
namespace {

// How one copied instruction is written at its new place.
enum class Form { kCopy, kRipDisplacement, kJump, kCall, kConditionalJump };

struct Entry {
  std::size_t offset;      // in the original code
  std::size_t new_offset;  // in the trampoline
  ZydisDecodedInstruction insn;
  Form form;
  std::uint64_t destination;  // absolute, for every form but kCopy
};

constexpr std::uint8_t kJmpRel32 = 0xE9;
constexpr std::uint8_t kCallRel32 = 0xE8;
constexpr std::uint8_t kTwoByteEscape = 0x0F;
constexpr std::uint8_t kJccRel32Base = 0x80;  // 0F 80+cc
constexpr std::uint8_t kInt3 = 0xCC;
constexpr std::uint8_t kNop = 0x90;

bool fits_rel32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Writes the 32-bit displacement from `from_next` to `destination`.  In
// 32-bit code the address arithmetic wraps at 4 GiB, so every destination
// is in reach; in 64-bit code it must lie within +-2 GiB.
bool put_rel32(Machine machine, std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t from_next,
               std::uint64_t destination) {
  std::uint32_t value;
  if (machine == Machine::kX86_32) {
    value = static_cast<std::uint32_t>(destination - from_next);
  } else {
    const auto rel = static_cast<std::int64_t>(destination - from_next);
    if (!fits_rel32(rel)) return false;
    value = static_cast<std::uint32_t>(rel);
  }
  std::memcpy(out.data() + at, &value, sizeof value);
  return true;
}

bool is_loop_or_jrcxz(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_JCXZ || m == ZYDIS_MNEMONIC_JECXZ || m == ZYDIS_MNEMONIC_JRCXZ ||
         m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE;
}

}  // namespace

std::size_t relocate_entry(const std::uint8_t* code, std::size_t readable, std::size_t min_bytes,
                           const std::uint8_t* placed_at, std::vector<std::uint8_t>& out,
                           std::vector<MovedInstruction>* moved) {
  return relocate_code(kNativeMachine, code, readable, min_bytes, reinterpret_cast<std::uint64_t>(code),
                       reinterpret_cast<std::uint64_t>(placed_at), out, moved);
}

std::size_t relocate_code(Machine machine, const std::uint8_t* code, std::size_t readable, std::size_t min_bytes,
                          std::uint64_t code_address, std::uint64_t placed_address, std::vector<std::uint8_t>& out,
                          std::vector<MovedInstruction>* moved) {
  const bool long_mode = machine == Machine::kX86_64;
  ZydisDecoder decoder;
  if (ZYAN_FAILED(ZydisDecoderInit(&decoder, long_mode ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                                   long_mode ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32)))
    return 0;
  const std::uint64_t base = code_address;

  // Decode and classify until the jump's bytes are covered.
  std::vector<Entry> entries;
  std::size_t covered = 0;
  std::size_t padding = 0;  // where nop padding after the end of the flow begins, when it does
  while (covered < min_bytes) {
    Entry e{};
    e.offset = covered;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, code + covered, readable - covered, &e.insn, ops))) return 0;
    const ZydisDecodedInstruction& insn = e.insn;
    const std::uint64_t ip = base + covered;
    e.form = Form::kCopy;
    if (insn.attributes & ZYDIS_ATTRIB_IS_RELATIVE) {
      if (insn.raw.imm[0].is_relative) {
        // A branch with a displacement in its immediate.
        if (is_loop_or_jrcxz(insn.mnemonic)) return 0;
        // "jmp/call/jcc rel16" cut the instruction pointer to 16 bits.
        if (!long_mode && insn.operand_width == 16) return 0;
        if (insn.mnemonic == ZYDIS_MNEMONIC_JMP)
          e.form = Form::kJump;
        else if (insn.mnemonic == ZYDIS_MNEMONIC_CALL)
          e.form = Form::kCall;
        else if (insn.meta.category == ZYDIS_CATEGORY_COND_BR)
          e.form = Form::kConditionalJump;
        else
          return 0;  // xbegin and the like
        if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn, &ops[0], ip, &e.destination))) return 0;
      } else {
        // A memory operand addressed from the next instruction's RIP.
        const ZydisDecodedOperand* mem = nullptr;
        for (int i = 0; i < insn.operand_count; ++i)
          if (ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[i].mem.base == ZYDIS_REGISTER_RIP) mem = &ops[i];
        if (mem == nullptr || insn.raw.disp.size != 32) return 0;
        if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn, mem, ip, &e.destination))) return 0;
        e.form = Form::kRipDisplacement;
      }
    }
    covered += insn.length;
    entries.push_back(e);
    const bool ends_flow = insn.meta.category == ZYDIS_CATEGORY_RET || insn.meta.category == ZYDIS_CATEGORY_UNCOND_BR ||
                           insn.mnemonic == ZYDIS_MNEMONIC_INT3 || insn.mnemonic == ZYDIS_MNEMONIC_HLT ||
                           insn.mnemonic == ZYDIS_MNEMONIC_UD2;
    if (ends_flow && covered < min_bytes) {
      // What follows the end of the flow may be another function's code:
      // the jump may only cover padding there (int3 or nop fill).
      if (min_bytes > readable) return 0;
      for (std::size_t i = covered; i < min_bytes; ++i)
        if (code[i] != kInt3 && code[i] != kNop) return 0;
      padding = covered;
      covered = min_bytes;
    }
  }

  // Places in the trampoline.
  std::size_t size = 0;
  for (Entry& e : entries) {
    e.new_offset = size;
    switch (e.form) {
      case Form::kJump:
      case Form::kCall: size += 5; break;
      case Form::kConditionalJump: size += 6; break;
      default: size += e.insn.length;
    }
  }
  const std::size_t body = size;
  size += 5;  // the jump back

  // A branch into the copied bytes goes to the copy of its instruction.
  for (Entry& e : entries) {
    if (e.form != Form::kJump && e.form != Form::kCall && e.form != Form::kConditionalJump) continue;
    if (e.destination < base || e.destination >= base + covered) continue;
    bool mapped = false;
    for (const Entry& to : entries)
      if (base + to.offset == e.destination) {
        e.destination = placed_address + to.new_offset;
        mapped = true;
      }
    if (!mapped) return 0;  // into the middle of an instruction
  }

  out.assign(size, 0);
  const std::uint64_t place = placed_address;
  for (const Entry& e : entries) {
    const std::size_t at = e.new_offset;
    switch (e.form) {
      case Form::kCopy: std::memcpy(out.data() + at, code + e.offset, e.insn.length); break;
      case Form::kRipDisplacement:
        std::memcpy(out.data() + at, code + e.offset, e.insn.length);
        if (!put_rel32(machine, out, at + e.insn.raw.disp.offset, place + at + e.insn.length, e.destination)) return 0;
        break;
      case Form::kJump:
      case Form::kCall:
        out[at] = e.form == Form::kJump ? kJmpRel32 : kCallRel32;
        if (!put_rel32(machine, out, at + 1, place + at + 5, e.destination)) return 0;
        break;
      case Form::kConditionalJump:
        // The condition is the low nibble of the last opcode byte in both
        // the short (70+cc) and the near (0F 80+cc) encodings.
        out[at] = kTwoByteEscape;
        out[at + 1] = static_cast<std::uint8_t>(kJccRel32Base | (e.insn.opcode & 0x0F));
        if (!put_rel32(machine, out, at + 2, place + at + 6, e.destination)) return 0;
        break;
    }
  }
  out[body] = kJmpRel32;
  if (!put_rel32(machine, out, body + 1, place + body + 5, base + covered)) return 0;
  if (moved != nullptr) {
    moved->clear();
    for (const Entry& e : entries) moved->push_back({e.offset, e.new_offset});
    if (padding != 0)
      for (std::size_t i = padding; i < covered; ++i)
        if (code[i] == kNop) moved->push_back({i, body});
  }
  return covered;
}

}  // namespace prowl

#include "hw/tuc.h"

#include <bit>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/error.h"
#include "base/overloaded.h"
#include "config/global.h"

namespace korvane::hw {

namespace {

// Seven opcode characters per kind, in kind order, most significant first.
constexpr std::string_view OPCODES =
    "00000000000001000001000001000000101000011100010000001010000101100011000001101"
    "0010000001000100100100011000001100100110100011011001110001000000100001";
static_assert(OPCODES.size() == 147);

constexpr std::string_view KIND_NAMES[] = {
    "Nop",       "ImmToSfr",       "SetSfrFromRegister", "LoadSfrFromMemory", "LoadSfr",
    "Stall",     "ParallelMemSet", "ParallelCopy",       "LoadTable",         "LoadRegisterFile",
    "LoadVectorRegisterFile", "ExecuteTensorUnit", "Wait", "Interrupt", "Profile",
    "ProfileImmediate", "ProfileFlush", "SetProfileId", "SetProfileIdImmediate", "Add", "AddImmediate"};

// An operand field assembled from (value, width) pairs, first operand most
// significant.
struct Field {
  uint64_t bits = 0;
  unsigned width = 0;
};

Field assemble(std::initializer_list<std::pair<uint64_t, unsigned>> operands) {
  Field f;
  for (const auto& [value, width] : operands) {
    const uint64_t mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    f.bits = (f.bits << width) | (value & mask);
    f.width += width;
  }
  return f;
}

unsigned register_bits() {
  const uint32_t n = global_config().num_registers();
  return n <= 1 ? 0 : static_cast<unsigned>(std::bit_width(n - 1));
}

Field operand_field(const TucInstruction& instruction) {
  using T = TucInstruction;
  const unsigned r = register_bits();
  return std::visit(
      Overloaded{
          [](const T::Nop&) { return Field{}; },
          [&](const T::ImmToSfr& i) { return assemble({{i.arg, r}, {i.immediate, 19}}); },
          [&](const T::SetSfrFromRegister& i) { return assemble({{i.arg0, r}, {i.arg1, r}}); },
          [&](const T::LoadSfrFromMemory& i) { return assemble({{i.arg, r}}); },
          [&](const T::LoadSfr& i) { return assemble({{i.arg0, r}, {i.arg1, r}}); },
          [&](const T::Stall& i) { return assemble({{i.arg, r}}); },
          [&](const T::ParallelMemSet& i) { return assemble({{i.arg0, r}, {i.arg1, r}, {i.arg2, r}}); },
          [&](const T::ParallelCopy& i) { return assemble({{i.arg0, r}, {i.arg1, r}}); },
          [&](const T::LoadTable& i) { return assemble({{i.arg0, r}, {i.arg1, r}}); },
          [&](const T::LoadRegisterFile& i) {
            return assemble({{i.arg0, r}, {i.arg1, r}, {i.arg2, r}, {i.arg3, r}});
          },
          [&](const T::LoadVectorRegisterFile& i) {
            return assemble({{i.arg0, r}, {i.arg1, r}, {i.arg2, r}, {i.arg3, r}});
          },
          [](const T::ExecuteTensorUnit& i) {
            return assemble({{i.context, 1}, {i.main_context_id, 8}, {i.subunit_bitmap, 16}});
          },
          [](const T::Wait& i) { return assemble({{i.context, 1}, {i.exec_or_dma, 8}, {i.dma_id, 16}}); },
          [](const T::Interrupt&) { return Field{}; },
          [](const T::Profile& i) { return assemble({{i.reg0, 6}}); },
          [](const T::ProfileImmediate& i) { return assemble({{i.profile_type, 9}, {i.profile_id, 16}}); },
          [](const T::ProfileFlush&) { return Field{}; },
          [](const T::SetProfileId&) { return Field{}; },
          [](const T::SetProfileIdImmediate& i) {
            return assemble({{i.context, 8}, {i.profile_type, 1}, {i.profile_id, 16}});
          },
          [](const T::Add& i) { return assemble({{i.reg0, 6}, {i.reg1, 6}, {i.reg2, 6}}); },
          [](const T::AddImmediate& i) { return assemble({{i.reg0, 6}, {i.reg1, 6}, {i.value, 13}}); },
      },
      instruction.value);
}

std::string operands_text(const TucInstruction& instruction) {
  using T = TucInstruction;
  return std::visit(
      Overloaded{
          [](const T::Nop&) { return std::string(); },
          [](const T::ImmToSfr& i) { return fmt::format("arg: {}, immediate: {}", i.arg, i.immediate); },
          [](const T::SetSfrFromRegister& i) { return fmt::format("arg0: {}, arg1: {}", i.arg0, i.arg1); },
          [](const T::LoadSfrFromMemory& i) { return fmt::format("arg: {}", i.arg); },
          [](const T::LoadSfr& i) { return fmt::format("arg0: {}, arg1: {}", i.arg0, i.arg1); },
          [](const T::Stall& i) { return fmt::format("arg: {}", i.arg); },
          [](const T::ParallelMemSet& i) {
            return fmt::format("arg0: {}, arg1: {}, arg2: {}", i.arg0, i.arg1, i.arg2);
          },
          [](const T::ParallelCopy& i) { return fmt::format("arg0: {}, arg1: {}", i.arg0, i.arg1); },
          [](const T::LoadTable& i) { return fmt::format("arg0: {}, arg1: {}", i.arg0, i.arg1); },
          [](const T::LoadRegisterFile& i) {
            return fmt::format("arg0: {}, arg1: {}, arg2: {}, arg3: {}", i.arg0, i.arg1, i.arg2, i.arg3);
          },
          [](const T::LoadVectorRegisterFile& i) {
            return fmt::format("arg0: {}, arg1: {}, arg2: {}, arg3: {}", i.arg0, i.arg1, i.arg2, i.arg3);
          },
          [](const T::ExecuteTensorUnit& i) {
            return fmt::format("context: {}, main_context_id: {}, subunit_bitmap: {}", i.context, i.main_context_id,
                               i.subunit_bitmap);
          },
          [](const T::Wait& i) {
            return fmt::format("context: {}, exec_or_dma: {}, dma_id: {}", i.context, i.exec_or_dma, i.dma_id);
          },
          [](const T::Interrupt&) { return std::string(); },
          [](const T::Profile& i) { return fmt::format("reg0: {}", i.reg0); },
          [](const T::ProfileImmediate& i) {
            return fmt::format("profile_type: {}, profile_id: {}", i.profile_type, i.profile_id);
          },
          [](const T::ProfileFlush&) { return std::string(); },
          [](const T::SetProfileId&) { return std::string(); },
          [](const T::SetProfileIdImmediate& i) {
            return fmt::format("context: {}, profile_type: {}, profile_id: {}", i.context, i.profile_type,
                               i.profile_id);
          },
          [](const T::Add& i) { return fmt::format("reg0: {}, reg1: {}, reg2: {}", i.reg0, i.reg1, i.reg2); },
          [](const T::AddImmediate& i) {
            return fmt::format("reg0: {}, reg1: {}, value: {}", i.reg0, i.reg1, i.value);
          },
      },
      instruction.value);
}

}  // namespace

std::string TucInstruction::debug() const {
  const std::string_view name = KIND_NAMES[value.index()];
  const std::string operands = operands_text(*this);
  if (operands.empty()) return std::string(name);
  return fmt::format("{} {{ {} }}", name, operands);
}

uint32_t encode(const TucInstruction& instruction) {
  const Field field = operand_field(instruction);
  if (field.width > 32) KV_PANIC("total bit count({}) exceeds 32.", field.width);
  uint32_t word = 0;
  if (field.width > 0) word = static_cast<uint32_t>(field.bits << (32 - field.width)) >> 7;
  const std::string_view opcode = OPCODES.substr(instruction.value.index() * 7, 7);
  for (unsigned i = 0; i < 7; ++i) {
    const unsigned bit = 31 - i;
    KV_ASSERT(bit < 32, "bit < Self::BIT_LENGTH");
    switch (opcode[i]) {
      case '1':
        word |= uint32_t{1} << bit;
        break;
      case '0':
        word &= ~(uint32_t{1} << bit);
        break;
      default:
        panic_unreachable("this should be checked at compile time.");
    }
  }
  return word;
}

}  // namespace korvane::hw

// The 32-bit short instructions of the tensor-unit controller: register
// writes, register-file and table loads, parallel copies and fills, the
// start of the tensor unit, waits, profiling marks and register arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korvane::hw {

struct TucInstruction {
  struct Nop {};
  struct ImmToSfr { uint8_t arg = 0; uint32_t immediate = 0; };
  struct SetSfrFromRegister { uint8_t arg0 = 0, arg1 = 0; };
  struct LoadSfrFromMemory { uint8_t arg = 0; };
  struct LoadSfr { uint8_t arg0 = 0, arg1 = 0; };
  struct Stall { uint8_t arg = 0; };
  struct ParallelMemSet { uint8_t arg0 = 0, arg1 = 0, arg2 = 0; };
  struct ParallelCopy { uint8_t arg0 = 0, arg1 = 0; };
  struct LoadTable { uint8_t arg0 = 0, arg1 = 0; };
  struct LoadRegisterFile { uint8_t arg0 = 0, arg1 = 0, arg2 = 0, arg3 = 0; };
  struct LoadVectorRegisterFile { uint8_t arg0 = 0, arg1 = 0, arg2 = 0, arg3 = 0; };
  struct ExecuteTensorUnit { uint8_t context = 0; uint8_t main_context_id = 0; uint16_t subunit_bitmap = 0; };
  struct Wait { uint8_t context = 0; uint8_t exec_or_dma = 0; uint16_t dma_id = 0; };
  struct Interrupt {};
  struct Profile { uint8_t reg0 = 0; };
  struct ProfileImmediate { uint16_t profile_type = 0; uint16_t profile_id = 0; };
  struct ProfileFlush {};
  struct SetProfileId {};
  struct SetProfileIdImmediate { uint8_t context = 0; uint8_t profile_type = 0; uint16_t profile_id = 0; };
  struct Add { uint8_t reg0 = 0, reg1 = 0, reg2 = 0; };
  struct AddImmediate { uint8_t reg0 = 0, reg1 = 0; uint16_t value = 0; };

  std::variant<Nop, ImmToSfr, SetSfrFromRegister, LoadSfrFromMemory, LoadSfr, Stall, ParallelMemSet, ParallelCopy,
               LoadTable, LoadRegisterFile, LoadVectorRegisterFile, ExecuteTensorUnit, Wait, Interrupt, Profile,
               ProfileImmediate, ProfileFlush, SetProfileId, SetProfileIdImmediate, Add, AddImmediate>
      value;

  // The kind name with its named operands, e.g. "ExecuteTensorUnit {
  // context: 1, main_context_id: 2, subunit_bitmap: 63 }".
  std::string debug() const;
};

// The instruction word: opcode in bits 31-25, operands from bit 24 down,
// each cut to its width. Register operands are ceil(log2(num_registers))
// bits wide (process-wide configuration); an operand field wider than 32
// bits stops with "total bit count({}) exceeds 32.".
uint32_t encode(const TucInstruction& instruction);

}  // namespace korvane::hw

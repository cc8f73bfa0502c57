// The vector engine's operation registers: the 8-byte operation mode with
// its execution conditions, the operation records of every stage, the
// vector reduce unit's 104-byte range and the vector arithmetic unit's
// 760-byte range with its routing and mode registers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "hw/bit_record.h"
#include "hw/register_layout.h"
#include "hw/vector_route_unit.h"

namespace korvane::hw {

struct VectorUnitOpMode : BitRecord<VectorUnitOpMode, 8> {
  KV_BIT_FIELDS(VectorUnitOpMode, 8,
                (op_mode, 4, Bits),
                (arg_mode, 4, Bits),
                (reg0_cmp_op, 2, CmpOp),
                (reg1_cmp_op, 2, CmpOp),
                (reg2_cmp_op, 2, CmpOp),
                (_reserved0, 2, Reserved),
                (rhs_or_rf_cmp_op, 2, CmpOp),
                (acc_cmp_op, 2, CmpOp),
                (_reserved1, 4, Reserved),
                (reg0_execution_id, 4, Bits),
                (reg0_execution_id_mask, 4, Bits),
                (reg1_execution_id, 4, Bits),
                (reg1_execution_id_mask, 4, Bits),
                (reg2_execution_id, 4, Bits),
                (reg2_execution_id_mask, 4, Bits),
                (rhs_or_rf_execution_id, 4, Bits),
                (rhs_or_rf_execution_id_mask, 4, Bits),
                (acc_execution_id, 4, Bits),
                (acc_execution_id_mask, 4, Bits));
};

// One operand's execution condition: comparison code (4: no condition),
// execution id and mask.
struct ExecutionCondition {
  uint8_t cmp_op = 4;
  uint8_t execution_id = 0;
  uint8_t execution_id_mask = 0;
};

// Conditions of the operands reg0, reg1, reg2, rhs-or-register-file and
// accumulator.
struct ExecutionConditions {
  ExecutionCondition reg0, reg1, reg2, rhs_or_rf, acc;
};

// Writes the conditions into the mode; operands without a condition keep
// their fields. A code, id or mask too wide for its field stops with the
// field's out-of-bounds text.
void set_execution_conditions(VectorUnitOpMode& mode, const ExecutionConditions& conditions);

// The 4-bit arg_mode code of an operand-position list of n operands, or
// "unsupported position([..])".
Result<uint8_t> arg_mode_for_positions(size_t n, std::span<const uint64_t> positions);

struct VectorUnitOp {
  static constexpr size_t SIZE = 24;
  VectorUnitOpMode mode;
  std::array<uint32_t, 4> regs{};

  // The operation of `kind` with its argument: op_mode = op_mode_code(kind,
  // argument), every other field zero; a code above 15 stops with "value out
  // of bounds for field VectorUnitOpMode.op_mode".
  static VectorUnitOp for_operation(uint8_t kind, uint8_t argument);

  // "VectorUnitOp::default()" for an all-zero record.
  std::string debug() const;
  friend bool operator==(const VectorUnitOp&, const VectorUnitOp&) = default;
};
KV_REGISTER_LAYOUT(VectorUnitOp, mode, regs);

struct VectorFpUnitOp {
  static constexpr size_t SIZE = 24;
  VectorUnitOpMode mode;
  std::array<uint32_t, 4> regs{};

  // "VectorFpUnitOp::default()" for an all-zero record.
  std::string debug() const;
  friend bool operator==(const VectorFpUnitOp&, const VectorFpUnitOp&) = default;
};
KV_REGISTER_LAYOUT(VectorFpUnitOp, mode, regs);

// The reduce unit's per-cluster routing among its stages (codes 0 to 5).
struct VectorReduceUnitClusterSource : BitRecord<VectorReduceUnitClusterSource, 8> {
  KV_BIT_FIELDS(VectorReduceUnitClusterSource, 8,
                (add_source, 3, Code<6>), (_reserved0, 1, Reserved),
                (max_source, 3, Code<6>), (_reserved1, 1, Reserved),
                (min_source, 3, Code<6>), (_reserved2, 1, Reserved),
                (mul_source, 3, Code<6>), (_reserved3, 1, Reserved),
                (cluster_io_source, 3, Code<6>),
                (_reserved4, 45, Reserved));

  // Appends stage `next` (1 add, 2 max, 3 min, 4 mul): its input becomes the
  // current output, and it becomes the output. Other codes fail with "cannot
  // register {} as next dest".
  Result<VectorReduceUnitClusterSource> route_to(uint8_t next) const;
};

struct VectorReduceUnit {
  static constexpr size_t SIZE = 104;
  VectorReduceUnitClusterSource route;
  VectorUnitOp mul;
  VectorUnitOp add;
  VectorUnitOp max;
  VectorUnitOp min;

  // Byte 2 of `route` is 5, every other byte 0.
  static VectorReduceUnit default_unit();

  // "VectorReduceUnit::default()" when equal to the default.
  std::string debug() const;
  friend bool operator==(const VectorReduceUnit&, const VectorReduceUnit&) = default;
};
KV_REGISTER_LAYOUT(VectorReduceUnit, route, mul, add, max, min);

// Routing registers of the arithmetic unit's stage groups.
struct VectorUnitLogicClusterSource : BitRecord<VectorUnitLogicClusterSource, 8> {
  KV_BIT_FIELDS(VectorUnitLogicClusterSource, 8,
                (and_source, 3, Bits), (_reserved0, 1, Reserved),
                (or_source, 3, Bits), (_reserved1, 1, Reserved),
                (xor_source, 3, Bits), (_reserved2, 1, Reserved),
                (lshift_source, 3, Bits), (_reserved3, 1, Reserved),
                (rshift_source, 3, Bits), (_reserved4, 1, Reserved),
                (cluster_io_source, 3, Code<7>),
                (_reserved5, 41, Reserved));
};

struct VectorUnitFxpClusterSource : BitRecord<VectorUnitFxpClusterSource, 8> {
  KV_BIT_FIELDS(VectorUnitFxpClusterSource, 8,
                (add_source, 3, Bits), (_reserved0, 1, Reserved),
                (lshift_source, 3, Bits), (_reserved1, 1, Reserved),
                (mul_source, 3, Bits), (_reserved2, 1, Reserved),
                (rshift_source, 3, Bits), (_reserved3, 1, Reserved),
                (cluster_io_source, 3, Code<6>),
                (_reserved4, 45, Reserved));
};

struct VectorUnitFpClusterSource : BitRecord<VectorUnitFpClusterSource, 8> {
  KV_BIT_FIELDS(VectorUnitFpClusterSource, 8,
                (fma_source, 3, Bits), (_reserved0, 1, Reserved),
                (fpu_source, 3, Bits), (_reserved1, 1, Reserved),
                (exp_source, 3, Bits), (_reserved2, 1, Reserved),
                (mul0_source, 3, Bits), (_reserved3, 1, Reserved),
                (mul1_source, 3, Bits), (_reserved4, 1, Reserved),
                (cluster_io_source, 3, Code<7>),
                (_reserved5, 41, Reserved));
};

struct VectorUnitClipClusterSource : BitRecord<VectorUnitClipClusterSource, 8> {
  KV_BIT_FIELDS(VectorUnitClipClusterSource, 8,
                (add_source, 3, Bits), (_reserved0, 1, Reserved),
                (max_source, 3, Bits), (_reserved1, 1, Reserved),
                (min_source, 3, Bits), (_reserved2, 1, Reserved),
                (cluster_io_source, 3, Code<5>),
                (_reserved3, 49, Reserved));
};

// Mode registers of the arithmetic unit.
struct BranchUnitMode : BitRecord<BranchUnitMode, 4> {
  KV_BIT_FIELDS(BranchUnitMode, 4,
                (mode, 3, Code<5>), (_reserved0, 1, Reserved),
                (format, 1, Bits), (_reserved1, 3, Reserved),
                (comparator_operation0, 3, Bits), (_reserved2, 1, Reserved),
                (comparator_operation1, 3, Bits), (_reserved3, 1, Reserved),
                (comparator_operation2, 3, Bits), (_reserved4, 1, Reserved),
                (comparator_operation3, 3, Code<7>), (_reserved5, 1, Reserved),
                (group_size, 8, Bits));
};

struct RegisterFileWriteMode : BitRecord<RegisterFileWriteMode, 8> {
  KV_BIT_FIELDS(RegisterFileWriteMode, 8,
                (branch_write_mode, 1, Bits), (_reserved0, 15, Reserved),
                (branch_write_base, 16, Bits),
                (branch_write_limit, 16, Bits),
                (write_cmp_op, 2, CmpOp), (_reserved1, 6, Reserved),
                (write_execution_id, 4, Bits),
                (write_execution_id_mask, 4, Bits));
};

struct ReduceLayerMode : BitRecord<ReduceLayerMode, 8> {
  KV_BIT_FIELDS(ReduceLayerMode, 8,
                (data_path, 1, Bits), (_reserved0, 1, Reserved),
                (num_rows, 2, Bits),
                (depth, 2, Bits), (_reserved1, 2, Reserved),
                (accumulation_mode, 3, Code<5>), (_reserved2, 1, Reserved),
                (acc_indexer_proceed, 1, Bits), (_reserved3, 1, Reserved),
                (fxp_shift_rounding_mode, 2, Code<3>),
                (row0_op_mode, 3, Code<6>), (_reserved4, 1, Reserved),
                (row1_op_mode, 3, Code<6>), (_reserved5, 1, Reserved),
                (accumulation_limit, 16, Bits),
                (acc_indexer_base, 8, Bits),
                (_reserved6, 16, Reserved));
};

struct FxpFpConvert : BitRecord<FxpFpConvert, 1> {
  KV_BIT_FIELDS(FxpFpConvert, 1,
                (enable, 1, Bits),
                (integer_width, 5, Bits),
                (_reserved0, 2, Reserved));
};

struct ReadIndexerOperation : BitRecord<ReadIndexerOperation, 1> {
  KV_BIT_FIELDS(ReadIndexerOperation, 1,
                (op_mode, 2, Bits),
                (proceed, 1, Bits),
                (indexer_update_mode, 1, Bits),
                (access_unit, 2, Bits),
                (_reserved0, 2, Reserved));
};

struct WriteIndexerOperation : BitRecord<WriteIndexerOperation, 1> {
  KV_BIT_FIELDS(WriteIndexerOperation, 1,
                (op_mode, 2, Code<3>),
                (_reserved0, 6, Reserved));
};

struct VectorRegisterFileIndexer {
  std::array<uint16_t, 8> limits{};
  std::array<int16_t, 8> strides{};
  std::string debug() const;
  friend bool operator==(const VectorRegisterFileIndexer&, const VectorRegisterFileIndexer&) = default;
};
KV_REGISTER_LAYOUT(VectorRegisterFileIndexer, limits, strides);

struct FmaOp {
  VectorUnitOpMode mode;
  std::array<uint32_t, 3> mul_regs{};
  std::array<uint32_t, 3> add_regs{};
  // "FmaOp::default()" for an all-zero record.
  std::string debug() const;
  friend bool operator==(const FmaOp&, const FmaOp&) = default;
};
KV_REGISTER_LAYOUT(FmaOp, mode, mul_regs, add_regs);

struct ExpOp {
  VectorUnitOpMode mode;
  // "ExpOp::default()" for an all-zero record.
  std::string debug() const;
  friend bool operator==(const ExpOp&, const ExpOp&) = default;
};
KV_REGISTER_LAYOUT(ExpOp, mode);

struct VectorArithmeticUnit {
  static constexpr size_t SIZE = 760;

  BranchUnitMode branch_mode;
  uint16_t branch_read_base = 0;
  uint16_t branch_read_limit = 0;
  std::array<uint32_t, 4> branch_scalar_registers{};
  RegisterFileWriteMode rf_write_mode;
  VectorUnitLogicClusterSource logic_destination;
  VectorUnitOp logic_and;
  VectorUnitOp logic_or;
  VectorUnitOp logic_xor;
  VectorUnitOp logic_lshift;
  VectorUnitOp logic_rshift;
  VectorUnitFxpClusterSource fxp_destination;
  VectorUnitOp fxp_add;
  VectorUnitOp fxp_lshift;
  VectorUnitOp fxp_mul;
  VectorUnitOp fxp_rshift;
  VectorUnitFpClusterSource fp_destination;
  FmaOp fp_fma;
  VectorFpUnitOp fp_fpu;
  ExpOp fp_exp;
  VectorFpUnitOp fp_mul0;
  VectorFpUnitOp fp_mul1;
  ReduceLayerMode reduce_mode;
  std::array<uint32_t, 2> accumulation_init{};
  std::array<uint16_t, 8> acc_indexer_limits{};
  std::array<uint8_t, 8> acc_indexer_strides{};
  VectorFpUnitOp fp_div;
  FxpFpConvert fxp_to_fp_mode;
  FxpFpConvert fp_to_fxp_mode;
  uint8_t split_layer_mode = 0;
  uint8_t concat_layer_mode = 0;
  std::array<uint8_t, 4> _reserved1{};
  VectorUnitClipClusterSource clip_destination;
  VectorUnitOp clip_add;
  VectorUnitOp clip_max;
  VectorUnitOp clip_min;
  std::array<uint8_t, 6> indexer_modules{};
  std::array<uint8_t, 2> _reserved3{};
  std::array<ReadIndexerOperation, 5> read_indexer_operations{};
  WriteIndexerOperation write_indexer_operation;
  std::array<uint8_t, 2> _reserved4{};
  std::array<uint16_t, 6> indexer_base{};
  std::array<uint8_t, 4> _reserved5{};
  std::array<VectorRegisterFileIndexer, 6> indexers{};

  // "VectorArithmeticUnit::default()" for an all-zero unit.
  std::string debug() const;
  friend bool operator==(const VectorArithmeticUnit&, const VectorArithmeticUnit&) = default;
};
KV_REGISTER_LAYOUT(VectorArithmeticUnit, branch_mode, branch_read_base, branch_read_limit, branch_scalar_registers,
                   rf_write_mode, logic_destination, logic_and, logic_or, logic_xor, logic_lshift, logic_rshift,
                   fxp_destination, fxp_add, fxp_lshift, fxp_mul, fxp_rshift, fp_destination, fp_fma, fp_fpu,
                   fp_exp, fp_mul0, fp_mul1, reduce_mode, accumulation_init, acc_indexer_limits,
                   acc_indexer_strides, fp_div, fxp_to_fp_mode, fp_to_fxp_mode, split_layer_mode,
                   concat_layer_mode, _reserved1, clip_destination, clip_add, clip_max, clip_min, indexer_modules,
                   _reserved3, read_indexer_operations, write_indexer_operation, _reserved4, indexer_base,
                   _reserved5, indexers);

// Appends the vector-engine stage `stage_code` to the chain of its group: the
// stage takes its input from the group's current output (`cluster_io_source`)
// and becomes the group's output. Codes 1 to 5 route the logic group, 6 to 9
// the fixed-point group, 10 to 14 the floating-point group, 16 to 18 the clip
// group and 20 to 23 (mul, add, max, min) the vector reduce unit's `route`;
// every other code changes nothing. The reduce codes fail with "vru is not
// allowed to use" when `reduce_route` is null. A current output that is an
// invalid code stops before anything is written; bits of other fields are
// kept.
Result<void> route_stage_output(uint64_t stage_code, VectorArithmeticUnit& unit,
                                VectorReduceUnitClusterSource* reduce_route);

// Writes `code` into comparator_operation`index` (0 to 3) and nothing else;
// other indices fail with "index out of range for comparator operation: {}".
// A code wider than the field stops.
Result<void> set_comparator_operation(BranchUnitMode& mode, uint64_t index, uint64_t code);

// Fills one indexer slot: slot `position` for a read, slot 4 for a write.
// The slot's module byte, base and indexer record are stored, and its read
// indexer operation becomes op_mode 2 - `op_mode_flag` for a read (3 for a
// write), proceed = `proceed`, indexer_update_mode 1 when neither `read` nor
// `keep_update_mode` is set, and access_unit `access_mode` + 2. A slot of 5
// or more stops with the index-out-of-bounds text; an `access_mode` above 1
// stops with the field's out-of-bounds text.
VectorArithmeticUnit set_indexer_slot(VectorArithmeticUnit unit, bool read, uint64_t position, uint8_t module,
                                      uint16_t base, const VectorRegisterFileIndexer& indexer, bool op_mode_flag,
                                      bool proceed, bool keep_update_mode, uint8_t access_mode);

}  // namespace korvane::hw

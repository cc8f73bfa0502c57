// The stored form of vector programs, shared by every IR format: records
// keyed by field name in declaration order, enumerations externally tagged
// by variant name. Include this header where a vector program is written or
// read.
#pragma once

#include <string>

#include "ir/vector_ops/vector_ops.h"
#include "serde/serde.h"
#include "serde/value_tree.h"

namespace korvane::ir {

// A record whose stored field names differ from the C++ member names (the
// stored name "operator" is a C++ keyword).
#define KV_VECTOR_OPS_RECORD(Type, names, ...)                                                   \
  [[maybe_unused]] constexpr ::korvane::serde_detail::RecordShape kv_shape(const Type*) { return {}; } \
  [[maybe_unused]] constexpr std::string_view kv_type_name(const Type*) {                           \
    return ::korvane::serde_detail::unqualified(#Type);                                             \
  }                                                                                                 \
  [[maybe_unused]] constexpr std::string_view kv_field_list(const Type*) { return names; }          \
  [[maybe_unused]] constexpr auto kv_members(const Type*) { return std::tuple{__VA_ARGS__}; }       \
  static_assert(true)

KV_NEWTYPE(DefId, value);
KV_RECORD(ConstFloat, inner);
KV_NEWTYPE(Operand::Tensor, id);
KV_NEWTYPE(Operand::ConstInt, value);
KV_NEWTYPE(Operand::SymbolicFloat, expr);
KV_NEWTYPE(Operand::SymbolicInt, expr);
KV_VARIANT(Operand, value, Tensor, ConstFloat, ConstInt, SymbolicFloat, SymbolicInt);

KV_VECTOR_OPS_RECORD(Condition, "operator, lhs, rhs", &Condition::op, &Condition::lhs, &Condition::rhs);

KV_NEWTYPE(ReduceAxes::Tag, labels);
KV_NEWTYPE(ReduceAxes::Position, positions);
KV_VARIANT(ReduceAxes, value, Tag, Position);

KV_NEWTYPE(FilterMaxSize::Static, size);
KV_NEWTYPE(FilterMaxSize::Dynamic, size);
KV_VARIANT(FilterMaxSize, value, Static, Dynamic);

KV_RECORD(Conversion::FxpToFp, int_width);
KV_RECORD(Conversion::FpToFxp, int_width);
KV_VARIANT(Conversion, value, FxpToFp, FpToFxp);

// The arm's expression is held on the heap; it is stored as the expression.
void kv_write(Writer& w, const Box<Expression>& b);
bool kv_read(Reader& r, Box<Expression>& b);

KV_RECORD(BranchInsts, expr, insts);
// Reads the arm generically, refusing arms nested deeper than
// `MAX_BRANCH_NESTING` with "recursion limit exceeded" in every form.
bool kv_read(Reader& r, BranchInsts& b);

KV_NEWTYPE(Expression::Identity, operand);
KV_VECTOR_OPS_RECORD(Expression::Unary, "operator, operand", &Expression::Unary::op,
                     &Expression::Unary::operand);
KV_VECTOR_OPS_RECORD(Expression::Binary, "operator, lhs, rhs", &Expression::Binary::op,
                     &Expression::Binary::lhs, &Expression::Binary::rhs);
KV_VECTOR_OPS_RECORD(Expression::Reduce, "operator, axes, operand", &Expression::Reduce::op,
                     &Expression::Reduce::axes, &Expression::Reduce::operand);
KV_RECORD(Expression::CumulativeSum, axes, operand);
KV_RECORD(Expression::Branch, condition, true_branch, false_branch);
KV_RECORD(Expression::Conversion, conversion, operand);
KV_RECORD(Expression::BitCast, bit_cast, operand);
KV_RECORD(Expression::MockCast, mock_cast, operand);
KV_RECORD(Expression::FilterCompaction, condition, operand, axes, max_size, compacted_label);
KV_VARIANT(Expression, value, Identity, Unary, Binary, Reduce, CumulativeSum, Branch, Conversion,
           BitCast, MockCast, FilterCompaction);

KV_RECORD(Instruction, def, expr, source);
KV_RECORD(VectorOps, inputs, insts);

#undef KV_VECTOR_OPS_RECORD

// A program from a parsed document tree: every faulty field is reported,
// nested by field name, in one error; the tree is not changed.
Result<VectorOps, RecordReadError> read_vector_ops(const ValueTree& node);

// "t[h w ]" for labels, "p[0 2 ]" for positions.
std::string to_string(const ReduceAxes& axes);

}  // namespace korvane::ir

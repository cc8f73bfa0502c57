// The operator vocabularies of vector programs: unary float functions,
// binary operators, comparisons and local reductions, with their one text
// spelling each and the operand class that the type rules enforce.
#pragma once

#include <span>
#include <string_view>

#include <fmt/core.h>

#include "serde/enum.h"
#include "tu/pass_ops.h"

namespace korvane::ir {

// The operator enumerations are those of the vector-engine pass model.
using tu::BinOp;
using tu::CmpOp;
using tu::LocalReduceOp;
using tu::UnOp;

// The program-text spelling of each operator ("exp", "+_fxp_sat", "*_mask",
// ">=_unsigned", ...).
std::string_view spelling(UnOp op);
std::string_view spelling(BinOp op);
std::string_view spelling(CmpOp op);
std::string_view spelling(LocalReduceOp op);

// Which operands a binary operator accepts: bit operators take any element
// type, integer operators 32-bit integers, float operators 32-bit floats.
enum class OperandClass { Bit, Integer, Float };

OperandClass operand_class(BinOp op);
// True for the float reductions ("+", "max_f", "min_f").
bool is_float_reduce(LocalReduceOp op);
// True when a binary operator's result is a 32-bit float (the "_f" bit
// operators and the float operators); otherwise the result is a raw 32-bit
// integer.
bool has_float_result(BinOp op);

// The order in which the reader tries the spellings of each set: every
// spelling comes before the shorter spellings that are its prefixes. The
// binary list leaves out "*_mask", which the reader never accepts.
struct SpellingEntry {
  std::string_view text;
  int index;
};
std::span<const SpellingEntry> cmp_op_trial_order();
std::span<const SpellingEntry> unary_op_trial_order();
std::span<const SpellingEntry> binary_op_trial_order();
std::span<const SpellingEntry> reduce_op_trial_order();

}  // namespace korvane::ir

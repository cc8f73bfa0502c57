// Bit-exact host evaluation of the vector engine's arithmetic, and the rule
// that decides the element type a pass node produces.
//
// i32 arithmetic wraps or saturates exactly as each operation states and
// shift counts use the low five bits; f32 arithmetic is IEEE-754
// round-to-nearest-even with the f32 normalisation on inputs and outputs.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"
#include "tu/pass_ops.h"

namespace korvane::tu {

// Result element types (`Float32` or `RawInt32`). The masked operations are
// refused unless the process-wide configuration is a tessarin_s chip.
Result<ElementType> output_element_type(BinOp op, const ElementType& lhs, const ElementType& rhs);
Result<ElementType> output_element_type(TernOp op, const ElementType& lhs, const ElementType& rhs0);
Result<ElementType> output_element_type(GlobalReduceOp op, const ElementType& input);

// One-operand operations on one f32. `NegF` only flips the sign bit; every
// other operation normalises its argument and its result. `Exp` and
// `NegExp` use the chip's exponential (`exp_f32`), the others the
// single-precision library functions; `Sin` and `Cos` give the canonical NaN
// beyond a magnitude of 2 pi (0x40C90FDA). Never fails.
float eval_unary(UnOp op, float x);

// The chip's fixed-point exponential on f32 bit patterns: a NaN comes back
// quieted with its sign and payload, +inf gives +inf, -inf +0, a zero or
// subnormal input 1.0; results below the smallest normal are +0.
uint32_t exp_f32(uint32_t bits);

// Two-operand operations.
Result<int32_t> eval_i(BinOp op, int32_t lhs, int32_t rhs);
Result<float> eval_f(BinOp op, float lhs, float rhs);
// Raw bits: the f32 operations go to `eval_f`, all others (the float bit
// operations included) to `eval_i`; `is_f32` tells which kind the integer
// operations were given, so that an i32 operation on f32 data is refused.
Result<uint32_t> eval_untyped(BinOp op, uint32_t lhs, uint32_t rhs, bool is_f32);

// One step of a local reduction (accumulator, new value).
Result<float> eval_f(LocalReduceOp op, float acc, float x);
Result<uint32_t> eval_untyped(LocalReduceOp op, uint32_t acc, uint32_t x, bool is_f32);
// Folds `eval_f` over the values from `init`; an empty list gives `init`
// unchanged.
Result<float> reduce_f32_list(LocalReduceOp op, float init, std::vector<float> values);
// The saturating sum is taken in 64 bits and clamped only at the end.
Result<int32_t> reduce_i32_list(LocalReduceOp op, int32_t init, std::vector<int32_t> values);

// One step of a global reduction.
Result<float> eval_f(GlobalReduceOp op, float acc, float x);
Result<uint32_t> eval_untyped(GlobalReduceOp op, uint32_t acc, uint32_t x, bool is_f32);

}  // namespace korvane::tu

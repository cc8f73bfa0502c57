#include "ir/vector_ops/operators.h"

#include <array>

namespace korvane::ir {
namespace {

constexpr std::array<SpellingEntry, 10> kCmpOrder = {{{"==", 0},
                                                       {"!=", 1},
                                                       {"<_unsigned", 6},
                                                       {"<=_unsigned", 7},
                                                       {"<=", 3},
                                                       {"<", 2},
                                                       {">_unsigned", 8},
                                                       {">=_unsigned", 9},
                                                       {">=", 5},
                                                       {">", 4}}};

constexpr std::array<SpellingEntry, 11> kUnaryOrder = {{{"exp", 0},
                                                         {"neg_exp", 1},
                                                         {"sqrt", 2},
                                                         {"tanh", 3},
                                                         {"sigmoid", 4},
                                                         {"erf", 5},
                                                         {"log", 6},
                                                         {"sin", 7},
                                                         {"cos", 8},
                                                         {"neg_f", 10},
                                                         {"abs_f", 9}}};

constexpr std::array<SpellingEntry, 29> kBinaryOrder = {{{"&_i", 0},
                                                          {"&_f", 3},
                                                          {"^_i", 2},
                                                          {"^_f", 5},
                                                          {"<<_sat", 13},
                                                          {"<<", 6},
                                                          {">>>", 7},
                                                          {">>_round", 16},
                                                          {">>", 8},
                                                          {"+_fxp_sat", 10},
                                                          {"+_fxp", 9},
                                                          {"-_fxp_sat", 12},
                                                          {"-_fxp", 11},
                                                          {"*_fxp", 14},
                                                          {"*_i", 15},
                                                          {"min_i", 26},
                                                          {"max_i", 27},
                                                          {"|min|_i", 28},
                                                          {"|max|_i", 29},
                                                          {"|min|_f", 24},
                                                          {"|max|_f", 25},
                                                          {"+", 17},
                                                          {"-", 18},
                                                          {"*", 19},
                                                          {"/", 21},
                                                          {"min_f", 22},
                                                          {"max_f", 23},
                                                          {"|_i", 1},
                                                          {"|_f", 4}}};

constexpr std::array<SpellingEntry, 6> kReduceOrder = {
    {{"+_fxp_sat", 0}, {"+", 1}, {"max_i", 2}, {"max_f", 3}, {"min_i", 4}, {"min_f", 5}}};

}  // namespace

std::string_view spelling(UnOp op) { return tu::op_text(op); }
std::string_view spelling(BinOp op) { return tu::op_text(op); }
std::string_view spelling(CmpOp op) { return tu::op_text(op); }
std::string_view spelling(LocalReduceOp op) { return tu::op_text(op); }

OperandClass operand_class(BinOp op) {
  const uint32_t i = enum_index(op);
  if (i <= 5) return OperandClass::Bit;
  if (i >= 17 && i <= 25) return OperandClass::Float;
  return OperandClass::Integer;
}

bool is_float_reduce(LocalReduceOp op) {
  return op == LocalReduceOp::LocalReduceAddF || op == LocalReduceOp::LocalReduceMaxF ||
         op == LocalReduceOp::LocalReduceMinF;
}

bool has_float_result(BinOp op) {
  const uint32_t i = enum_index(op);
  return (i >= 3 && i <= 5) || (i >= 17 && i <= 25);
}

std::span<const SpellingEntry> cmp_op_trial_order() { return kCmpOrder; }
std::span<const SpellingEntry> unary_op_trial_order() { return kUnaryOrder; }
std::span<const SpellingEntry> binary_op_trial_order() { return kBinaryOrder; }
std::span<const SpellingEntry> reduce_op_trial_order() { return kReduceOrder; }

}  // namespace korvane::ir

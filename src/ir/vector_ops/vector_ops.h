// The vector program: the small single-assignment program that the vector
// engine runs inside a tensor kernel. It names its inputs, then lists
// instructions; each instruction defines one new value from operands, and the
// value of the last instruction is the program's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/vector_ops/operators.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/symbolic/sym_expr.h"

namespace korvane::ir {

struct DefType;

// The deepest nesting of branches (a branch inside an arm of a branch, and
// so on) that the readers of vector programs accept: the text reader and the
// stored forms alike. Typing, evaluation, copying, comparison, writing and
// destruction recurse once per level, so the bound keeps them within the
// stack for any program read from outside; and it is low enough that every
// stored form can hold whatever a reader accepts (a level costs up to five
// containers of the JSON form, whose reader allows 127). Real programs nest a
// level or two.
inline constexpr size_t MAX_BRANCH_NESTING = 16;

// The identifier of a value; program inputs and instruction results share
// one id space. Displayed as "%N", debug form "DefId(N)".
struct DefId {
  uint64_t value = 0;

  friend bool operator==(DefId, DefId) = default;
  friend auto operator<=>(DefId, DefId) = default;
};

inline void hash_value(FxHasher& h, DefId id) { h.write_u64(id.value); }
std::string debug_string(DefId id);

// A scalar constant kept as a record with one field, as it is stored.
struct ConstFloat {
  float inner = 0.0f;
};

// One operand of an instruction: a value of the program or a scalar constant.
// Equality is total on floats: NaN equals NaN and +0.0 equals -0.0; the hash
// agrees.
struct Operand {
  struct Tensor {
    DefId id;
  };
  struct ConstInt {
    int32_t value;
  };
  struct SymbolicFloat {
    SymExpr expr;
  };
  struct SymbolicInt {
    SymExpr expr;
  };
  using Variant = std::variant<Tensor, ConstFloat, ConstInt, SymbolicFloat, SymbolicInt>;

  Variant value;

  static Operand tensor(uint64_t id) { return {Tensor{DefId{id}}}; }
  static Operand const_float(float v) { return {ConstFloat{v}}; }
  static Operand const_int(int32_t v) { return {ConstInt{v}}; }
  static Operand symbolic_float(SymExpr e) { return {SymbolicFloat{std::move(e)}}; }
  static Operand symbolic_int(SymExpr e) { return {SymbolicInt{std::move(e)}}; }

  bool is_tensor() const { return std::holds_alternative<Tensor>(value); }
  // A float constant, literal or symbolic.
  bool is_float_constant() const {
    return std::holds_alternative<ConstFloat>(value) ||
           std::holds_alternative<SymbolicFloat>(value);
  }
  // The id of a `Tensor` operand; "should be tensor" for a constant.
  Result<DefId> tensor_id() const;

  friend bool operator==(const Operand& a, const Operand& b);
};

void hash_value(FxHasher& h, const Operand& operand);

struct Condition {
  CmpOp op = CmpOp::Equal;
  Operand lhs;
  Operand rhs;

  friend bool operator==(const Condition&, const Condition&) = default;
};

// The axis selector of a reduction, a running sum or a filter compaction.
struct ReduceAxes {
  struct Tag {
    std::vector<AxisTagLabel> labels;
    friend bool operator==(const Tag&, const Tag&) = default;
  };
  struct Position {
    std::vector<uint64_t> positions;
    friend bool operator==(const Position&, const Position&) = default;
  };
  std::variant<Tag, Position> value;

  friend bool operator==(const ReduceAxes&, const ReduceAxes&) = default;
};

struct FilterMaxSize {
  struct Static {
    uint64_t size;
    friend bool operator==(const Static&, const Static&) = default;
  };
  struct Dynamic {
    SymExpr size;
    friend bool operator==(const Dynamic&, const Dynamic&) = default;
  };
  std::variant<Static, Dynamic> value;

  friend bool operator==(const FilterMaxSize&, const FilterMaxSize&) = default;
};

struct Conversion {
  struct FxpToFp {
    uint32_t int_width;
    friend bool operator==(const FxpToFp&, const FxpToFp&) = default;
  };
  struct FpToFxp {
    uint32_t int_width;
    friend bool operator==(const FpToFxp&, const FpToFxp&) = default;
  };
  std::variant<FxpToFp, FpToFxp> value;

  uint32_t int_width() const;
  friend bool operator==(const Conversion&, const Conversion&) = default;
};

// The program-text form of a conversion: "to_f8", "to_i31".
std::string to_string(const Conversion& conversion);

KV_ENUM(BitCast, AsFloat, AsInt);
KV_ENUM(MockCast, F32ToBf16, Bf16ToF32);

struct Instruction;
struct BranchInsts;
class Expression;

// One arm of a branch: instructions evaluated in the arm, then the
// expression whose value is the arm's value.
struct BranchInsts {
  Box<Expression> expr;
  std::vector<Instruction> insts;

  // An `Identity` of `Tensor(0)` and no instructions.
  BranchInsts();
  BranchInsts(Expression expr, std::vector<Instruction> insts);

  friend bool operator==(const BranchInsts& a, const BranchInsts& b);
};

class Expression {
 public:
  struct Identity {
    Operand operand;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Unary {
    UnOp op = UnOp::Exp;
    Operand operand;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  struct Binary {
    BinOp op = BinOp::AddF;
    Operand lhs;
    Operand rhs;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Reduce {
    LocalReduceOp op = LocalReduceOp::LocalReduceAddF;
    ReduceAxes axes;
    Operand operand;
    friend bool operator==(const Reduce&, const Reduce&) = default;
  };
  struct CumulativeSum {
    ReduceAxes axes;
    Operand operand;
    friend bool operator==(const CumulativeSum&, const CumulativeSum&) = default;
  };
  struct Branch {
    Condition condition;
    BranchInsts true_branch;
    BranchInsts false_branch;
    friend bool operator==(const Branch&, const Branch&) = default;
  };
  struct Conversion {
    ir::Conversion conversion;
    Operand operand;
    friend bool operator==(const Conversion&, const Conversion&) = default;
  };
  struct BitCast {
    ir::BitCast bit_cast = ir::BitCast::AsFloat;
    Operand operand;
    friend bool operator==(const BitCast&, const BitCast&) = default;
  };
  struct MockCast {
    ir::MockCast mock_cast = ir::MockCast::F32ToBf16;
    Operand operand;
    friend bool operator==(const MockCast&, const MockCast&) = default;
  };
  struct FilterCompaction {
    Condition condition;
    Operand operand;
    ReduceAxes axes;
    FilterMaxSize max_size;
    std::optional<AxisTagLabel> compacted_label;
    friend bool operator==(const FilterCompaction&, const FilterCompaction&) = default;
  };
  using Variant = std::variant<Identity, Unary, Binary, Reduce, CumulativeSum, Branch, Conversion,
                               BitCast, MockCast, FilterCompaction>;

  Variant value;

  Expression() : value(Identity{}) {}
  template <class K>
    requires std::is_constructible_v<Variant, K&&>
  Expression(K&& kind) : value(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  friend bool operator==(const Expression&, const Expression&) = default;
};

struct Instruction {
  DefId def;
  Expression expr;
  // Free text carried with the instruction; nothing interprets it.
  std::string source;

  friend bool operator==(const Instruction&, const Instruction&) = default;
};

inline BranchInsts::BranchInsts() : expr(Expression{}) {}
inline BranchInsts::BranchInsts(Expression e, std::vector<Instruction> i)
    : expr(std::move(e)), insts(std::move(i)) {}

inline bool operator==(const BranchInsts& a, const BranchInsts& b) {
  return *a.expr == *b.expr && a.insts == b.insts;
}

struct VectorOps {
  std::vector<DefId> inputs;
  std::vector<Instruction> insts;

  friend bool operator==(const VectorOps&, const VectorOps&) = default;

  // The `def` of the last instruction; stops for a program without
  // instructions.
  DefId output() const;
  // Types every instruction into the caller's map.
  Result<void> type_check(std::unordered_map<DefId, DefType, FxHash>& map) const;
  // The type of the program's result given one type per input, in the order
  // of `inputs`. A count of input types other than the count of inputs is a
  // broken invariant of the caller; a program without instructions is
  // "Condition failed: `!self.insts.is_empty()`".
  Result<DefType> output_type(std::vector<DefType> input_types) const;
};

}  // namespace korvane::ir

// "%N".
template <>
struct fmt::formatter<korvane::ir::DefId> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(korvane::ir::DefId id, fmt::format_context& ctx) const;
};

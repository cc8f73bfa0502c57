// The vocabulary of a vector-engine pass: ALU identities, the typed scalar
// operand, branch comparisons and declarations, the mode selectors of pass
// nodes and the five families of arithmetic operations, together with the
// chip's view of a 32-bit float (f32 normalisation).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "serde/enum.h"
#include "serde/serde.h"

namespace korvane {
class ElementType;
}

namespace korvane::tu {

// ---------------------------------------------------------------------------
// f32 normalisation: a subnormal becomes a zero of the same sign, every NaN
// becomes the canonical quiet NaN 7FC00000, everything else is unchanged.

inline constexpr uint32_t CANONICAL_NAN_BITS = 0x7FC00000u;

uint32_t normalize_f32_bits(uint32_t bits);
float normalize_f32(float x);
uint32_t f32_to_bits(float x);
float f32_from_bits(uint32_t bits);

// ---------------------------------------------------------------------------
// Identities

// One of the 31 ALUs of the vector engine (0 to 30).
struct AluId {
  uint8_t value = 0;

  // Fails with "AluId(n) is not alu id" for n of 31 or more.
  static Result<AluId> from_number(uint64_t n);
  uint8_t number() const { return value; }

  friend bool operator==(const AluId&, const AluId&) = default;
  friend auto operator<=>(const AluId&, const AluId&) = default;
};
KV_NEWTYPE(AluId, value);
// "AluId(7)"
std::string debug_string(AluId id);

struct RowId {
  uint64_t value = 0;
  friend bool operator==(const RowId&, const RowId&) = default;
  friend auto operator<=>(const RowId&, const RowId&) = default;
};
KV_NEWTYPE(RowId, value);
// "RowId(2)"
std::string debug_string(RowId id);

// Displayed as the bare decimal number.
struct BranchId {
  uint64_t value = 0;
  friend bool operator==(const BranchId&, const BranchId&) = default;
  friend auto operator<=>(const BranchId&, const BranchId&) = default;
};
KV_NEWTYPE(BranchId, value);

// One of the two interleaving groups; displayed "G0" / "G1".
KV_ENUM(GroupId, Zero, One);
// 0 gives `Zero`, 1 gives `One`; stops with "GroupId must be 0 or 1, got {}"
// for anything else.
GroupId group_id_from_u32(uint32_t value);
inline bool group_id_to_bool(GroupId id) { return id == GroupId::One; }
std::string_view group_id_text(GroupId id);

// ---------------------------------------------------------------------------
// Typed scalar operand

enum class ValueKind : uint8_t { I32, F32 };

// The value kind of an element type: `Float32` is f32, `RawInt32` and
// `Int32` are i32; anything else fails with "not supported".
Result<ValueKind> value_kind(const ElementType& element_type);

struct PoValue {
  struct PoI32 {
    int32_t v;
  };
  struct PoF32 {
    float v;
  };
  std::variant<PoI32, PoF32> value;

  static PoValue i32(int32_t v) { return PoValue{PoI32{v}}; }
  static PoValue f32(float v) { return PoValue{PoF32{v}}; }
  static PoValue f32_bits(uint32_t bits) { return f32(f32_from_bits(bits)); }

  bool is_i32() const { return value.index() == 0; }
  bool is_f32() const { return value.index() == 1; }
  ValueKind kind() const { return is_i32() ? ValueKind::I32 : ValueKind::F32; }

  // Kind-checked conversions: "cannot convert PoF32 to i32" and
  // "cannot convert PoI32 to f32".
  Result<int32_t> to_i32() const;
  Result<float> to_f32() const;
  // For callers that matched the kind already; stop with
  // "internal error: entered unreachable code: not i32" / "... not f32".
  int32_t as_i32() const;
  float as_f32() const;

  // Same variant; integers equal, or floats both NaN or equal as floats
  // (0.0 equals -0.0). No normalisation.
  friend bool operator==(const PoValue& a, const PoValue& b);
};
KV_RECORD(PoValue::PoI32, v);
KV_RECORD(PoValue::PoF32, v);
KV_VARIANT(PoValue, value, PoI32, PoF32);
// "3i", "1.5f", "0.0000001f", "-0f", "NaNf", "inff", "-inff".
std::string to_string(const PoValue& v);
// "PoI32 { v: 3 }", "PoF32 { v: 1.5 }".
std::string debug_string(const PoValue& v);

// ---------------------------------------------------------------------------
// Comparisons

struct InputCmp {
  struct Equal { PoValue boundary; friend bool operator==(const Equal&, const Equal&) = default; };
  struct Less { PoValue boundary; friend bool operator==(const Less&, const Less&) = default; };
  struct Greater { PoValue boundary; friend bool operator==(const Greater&, const Greater&) = default; };
  struct LessUnsigned {
    PoValue boundary;
    friend bool operator==(const LessUnsigned&, const LessUnsigned&) = default;
  };
  struct GreaterUnsigned {
    PoValue boundary;
    friend bool operator==(const GreaterUnsigned&, const GreaterUnsigned&) = default;
  };
  struct True { friend bool operator==(const True&, const True&) = default; };
  struct False { friend bool operator==(const False&, const False&) = default; };
  struct NotEqual { PoValue boundary; friend bool operator==(const NotEqual&, const NotEqual&) = default; };
  struct LessOrEqual {
    PoValue boundary;
    friend bool operator==(const LessOrEqual&, const LessOrEqual&) = default;
  };
  struct GreaterOrEqual {
    PoValue boundary;
    friend bool operator==(const GreaterOrEqual&, const GreaterOrEqual&) = default;
  };
  struct LessOrEqualUnsigned {
    PoValue boundary;
    friend bool operator==(const LessOrEqualUnsigned&, const LessOrEqualUnsigned&) = default;
  };
  struct GreaterOrEqualUnsigned {
    PoValue boundary;
    friend bool operator==(const GreaterOrEqualUnsigned&, const GreaterOrEqualUnsigned&) = default;
  };
  std::variant<Equal, Less, Greater, LessUnsigned, GreaterUnsigned, True, False, NotEqual, LessOrEqual,
               GreaterOrEqual, LessOrEqualUnsigned, GreaterOrEqualUnsigned>
      value;

  // The boundary, or nullptr for `True` and `False`.
  const PoValue* boundary() const;
  std::string_view variant_name() const;

  friend bool operator==(const InputCmp&, const InputCmp&) = default;
};
KV_RECORD(InputCmp::Equal, boundary);
KV_RECORD(InputCmp::Less, boundary);
KV_RECORD(InputCmp::Greater, boundary);
KV_RECORD(InputCmp::LessUnsigned, boundary);
KV_RECORD(InputCmp::GreaterUnsigned, boundary);
KV_RECORD(InputCmp::NotEqual, boundary);
KV_RECORD(InputCmp::LessOrEqual, boundary);
KV_RECORD(InputCmp::GreaterOrEqual, boundary);
KV_RECORD(InputCmp::LessOrEqualUnsigned, boundary);
KV_RECORD(InputCmp::GreaterOrEqualUnsigned, boundary);
KV_VARIANT(InputCmp, value, Equal, Less, Greater, LessUnsigned, GreaterUnsigned, True, False, NotEqual,
           LessOrEqual, GreaterOrEqual, LessOrEqualUnsigned, GreaterOrEqualUnsigned);
// "== 3i", "<_unsigned 1.5f", "true", ...
std::string to_string(const InputCmp& cmp);

KV_ENUM(CmpOp, Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, LessUnsigned,
        LessOrEqualUnsigned, GreaterUnsigned, GreaterOrEqualUnsigned);
// "==", "!=", "<", "<=", ">", ">=", "<_unsigned", ...
std::string_view op_text(CmpOp op);

// ---------------------------------------------------------------------------
// Branch declarations

struct BranchDecl {
  BranchId id;
  InputCmp cmp;
  friend bool operator==(const BranchDecl&, const BranchDecl&) = default;
};
KV_RECORD(BranchDecl, id, cmp);

struct BranchDecls {
  std::vector<BranchDecl> decls;
  friend bool operator==(const BranchDecls&, const BranchDecls&) = default;
};
KV_RECORD(BranchDecls, decls);

struct BranchCmps {
  std::vector<InputCmp> cmps;
  friend bool operator==(const BranchCmps&, const BranchCmps&) = default;
};
KV_RECORD(BranchCmps, cmps);

struct GenBranch {
  struct WithNone { friend bool operator==(const WithNone&, const WithNone&) = default; };
  struct WithLog { friend bool operator==(const WithLog&, const WithLog&) = default; };
  struct WithBranchDecls {
    BranchDecls branch_decls;
    friend bool operator==(const WithBranchDecls&, const WithBranchDecls&) = default;
  };
  // The fourth variant holds one `BranchCmps`.
  std::variant<WithNone, WithLog, WithBranchDecls, BranchCmps> value;

  bool is_with_none() const { return value.index() == 0; }
  bool is_with_log() const { return value.index() == 1; }

  friend bool operator==(const GenBranch&, const GenBranch&) = default;
};
KV_RECORD(GenBranch::WithBranchDecls, branch_decls);
KV_VARIANT(GenBranch, value, WithNone, WithLog, WithBranchDecls, WithCmps);
// "None", "Log", "0: < 5i, 1: true"; the alternate form puts each entry on
// its own line.
std::string to_string(const GenBranch& g, bool alternate = false);
// WithNone 1, WithBranchDecls the number of declarations, WithCmps 1; stops
// for WithLog, whose count comes from the pass that carries it.
uint64_t num_branch_ids(const GenBranch& g);

struct AugBranch {
  struct WithNone { friend bool operator==(const WithNone&, const WithNone&) = default; };
  struct WithCount {
    uint64_t group_size;
    friend bool operator==(const WithCount&, const WithCount&) = default;
  };
  struct WithValid { friend bool operator==(const WithValid&, const WithValid&) = default; };
  std::variant<WithNone, WithCount, WithValid> value;

  bool is_with_none() const { return value.index() == 0; }

  friend bool operator==(const AugBranch&, const AugBranch&) = default;
};
KV_RECORD(AugBranch::WithCount, group_size);
KV_VARIANT(AugBranch, value, WithNone, WithCount, WithValid);
// The debug form: "WithNone", "WithCount { group_size: 4 }", "WithValid".
std::string to_string(const AugBranch& a);

// ---------------------------------------------------------------------------
// Mode selectors of pass nodes

KV_ENUM(StoreMode, Blocking, Snoop);
KV_ENUM(SplitConcatMode, Bypass, Buffering);

struct RhsAllocType {
  struct Auto { friend bool operator==(const Auto&, const Auto&) = default; };
  struct Custom {
    uint64_t base;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  std::variant<Auto, Custom> value;
  friend bool operator==(const RhsAllocType&, const RhsAllocType&) = default;
};
KV_RECORD(RhsAllocType::Custom, base);
KV_VARIANT(RhsAllocType, value, Auto, Custom);

// ---------------------------------------------------------------------------
// Operation families. The debug form of each is the bare variant name
// (fmt "{}"); `op_text` is the display form.

KV_ENUM(UnOp, Exp, NegExp, Sqrt, Tanh, Sigmoid, Erf, Log, Sin, Cos, AbsF, NegF);

KV_ENUM(BinOp, BitAndI, BitOrI, BitXorI, BitAndF, BitOrF, BitXorF, LeftShift, LogicRightShift, ArithRightShift,
        AddFxp, AddFxpSat, SubFxp, SubFxpSat, LeftShiftSat, MulFxp, MulInt, ArithRightShiftRound, AddF, SubF, MulF,
        MaskMulF, DivF, MinF, MaxF, AbsMinF, AbsMaxF, MinI, MaxI, AbsMinI, AbsMaxI);

KV_ENUM(TernOp, FmaF, MaskFmaF);

KV_ENUM(LocalReduceOp, LocalReduceAddFxpSat, LocalReduceAddF, LocalReduceMaxI, LocalReduceMaxF, LocalReduceMinI,
        LocalReduceMinF);

KV_ENUM(GlobalReduceOp, GlobalReduceMulF, GlobalReduceMaskMulF, GlobalReduceAddFxp, GlobalReduceAddFxpSat,
        GlobalReduceAddF, GlobalReduceMaxI, GlobalReduceMaxF, GlobalReduceMinI, GlobalReduceMinF);

std::string_view op_text(UnOp op);
std::string_view op_text(BinOp op);
std::string_view op_text(TernOp op);
std::string_view op_text(LocalReduceOp op);
std::string_view op_text(GlobalReduceOp op);

// The six raw-bit operations (0 to 5).
bool is_bit_op(BinOp op);
// The f32 operations (17 to 25).
bool is_f32_op(BinOp op);
// The i32 operations (6 to 16 and 26 to 29).
bool is_i32_op(BinOp op);
// The global reductions over f32 operands.
bool is_f32_op(GlobalReduceOp op);
bool is_f32_op(LocalReduceOp op);

// ---------------------------------------------------------------------------

// A machine-word number narrowed to 32 bits; stops with
// "called `Result::unwrap()` on an `Err` value" at 2^32 or above.
uint32_t narrow_to_u32(uint64_t value);

}  // namespace korvane::tu

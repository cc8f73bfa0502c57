#include "tu/pass_ops.h"

#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/float_text.h"
#include "base/overloaded.h"
#include "ir_common/element_type.h"

namespace korvane::tu {

uint32_t f32_to_bits(float x) { return std::bit_cast<uint32_t>(x); }
float f32_from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

uint32_t normalize_f32_bits(uint32_t bits) {
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  const uint32_t fraction = bits & 0x7FFFFFu;
  if (exponent == 0 && fraction != 0) return bits & 0x80000000u;
  if (exponent == 0xFFu && fraction != 0) return CANONICAL_NAN_BITS;
  return bits;
}

float normalize_f32(float x) { return f32_from_bits(normalize_f32_bits(f32_to_bits(x))); }

Result<AluId> AluId::from_number(uint64_t n) {
  if (n >= 31) return err("AluId({}) is not alu id", n);
  return AluId{static_cast<uint8_t>(n)};
}

std::string debug_string(AluId id) { return fmt::format("AluId({})", id.value); }
std::string debug_string(RowId id) { return fmt::format("RowId({})", id.value); }

GroupId group_id_from_u32(uint32_t value) {
  if (value == 0) return GroupId::Zero;
  if (value == 1) return GroupId::One;
  KV_PANIC("GroupId must be 0 or 1, got {}", value);
}

std::string_view group_id_text(GroupId id) { return id == GroupId::Zero ? "G0" : "G1"; }

Result<ValueKind> value_kind(const ElementType& element_type) {
  switch (element_type.kind()) {
    case ElementKind::Float32:
      return ValueKind::F32;
    case ElementKind::RawInt32:
    case ElementKind::Int32:
      return ValueKind::I32;
    default:
      return err("not supported");
  }
}

// ---------------------------------------------------------------------------
// PoValue

Result<int32_t> PoValue::to_i32() const {
  if (!is_i32()) return err("cannot convert PoF32 to i32");
  return std::get<PoI32>(value).v;
}

Result<float> PoValue::to_f32() const {
  if (!is_f32()) return err("cannot convert PoI32 to f32");
  return std::get<PoF32>(value).v;
}

int32_t PoValue::as_i32() const {
  if (!is_i32()) panic("internal error: entered unreachable code: not i32");
  return std::get<PoI32>(value).v;
}

float PoValue::as_f32() const {
  if (!is_f32()) panic("internal error: entered unreachable code: not f32");
  return std::get<PoF32>(value).v;
}

bool operator==(const PoValue& a, const PoValue& b) {
  if (a.value.index() != b.value.index()) return false;
  if (a.is_i32()) return a.as_i32() == b.as_i32();
  const float x = a.as_f32();
  const float y = b.as_f32();
  if (std::isnan(x) && std::isnan(y)) return true;
  return x == y;
}

std::string to_string(const PoValue& v) {
  if (v.is_i32()) return fmt::format("{}i", v.as_i32());
  return fmt::format("{}f", float_display(v.as_f32()));
}

std::string debug_string(const PoValue& v) {
  if (v.is_i32()) return fmt::format("PoI32 {{ v: {} }}", v.as_i32());
  return fmt::format("PoF32 {{ v: {} }}", float_debug(v.as_f32()));
}

// ---------------------------------------------------------------------------
// InputCmp

namespace {

constexpr std::array<std::string_view, 12> INPUT_CMP_NAMES = {
    "Equal",     "Less",        "Greater",        "LessUnsigned",        "GreaterUnsigned",       "True",
    "False",     "NotEqual",    "LessOrEqual",    "GreaterOrEqual",      "LessOrEqualUnsigned", "GreaterOrEqualUnsigned"};

constexpr std::array<std::string_view, 12> INPUT_CMP_TEXTS = {
    "==", "<", ">", "<_unsigned", ">_unsigned", "true", "false", "!=", "<=", ">=", "<=_unsigned", ">=_unsigned"};

}  // namespace

const PoValue* InputCmp::boundary() const {
  return std::visit(
      [](const auto& c) -> const PoValue* {
        if constexpr (requires { c.boundary; }) return &c.boundary;
        else return nullptr;
      },
      value);
}

std::string_view InputCmp::variant_name() const { return INPUT_CMP_NAMES[value.index()]; }

std::string to_string(const InputCmp& cmp) {
  const std::string_view text = INPUT_CMP_TEXTS[cmp.value.index()];
  const PoValue* b = cmp.boundary();
  if (b == nullptr) return std::string(text);
  return fmt::format("{} {}", text, to_string(*b));
}

std::string_view op_text(CmpOp op) {
  static constexpr std::array<std::string_view, 10> TEXTS = {
      "==", "!=", "<", "<=", ">", ">=", "<_unsigned", "<=_unsigned", ">_unsigned", ">=_unsigned"};
  return TEXTS[enum_index(op)];
}

// ---------------------------------------------------------------------------
// GenBranch / AugBranch

std::string to_string(const GenBranch& g, bool alternate) {
  const std::string_view sep = alternate ? "\n" : ", ";
  return std::visit(
      Overloaded{
          [](const GenBranch::WithNone&) { return std::string("None"); },
          [](const GenBranch::WithLog&) { return std::string("Log"); },
          [&](const GenBranch::WithBranchDecls& d) {
            std::string out;
            for (size_t i = 0; i < d.branch_decls.decls.size(); ++i) {
              if (i > 0) out += sep;
              const BranchDecl& decl = d.branch_decls.decls[i];
              out += fmt::format("{}: {}", decl.id.value, to_string(decl.cmp));
            }
            return out;
          },
          [&](const BranchCmps& c) {
            std::string out;
            for (size_t i = 0; i < c.cmps.size(); ++i) {
              if (i > 0) out += sep;
              out += fmt::format("{}: {}", i, to_string(c.cmps[i]));
            }
            return out;
          },
      },
      g.value);
}

uint64_t num_branch_ids(const GenBranch& g) {
  return std::visit(Overloaded{
                        [](const GenBranch::WithNone&) -> uint64_t { return 1; },
                        [](const GenBranch::WithLog&) -> uint64_t {
                          panic(
                              "internal error: entered unreachable code: VePass with GenBranch::WithLog should be "
                              "generated with new_with_log constructor or with_log builder function");
                        },
                        [](const GenBranch::WithBranchDecls& d) -> uint64_t { return d.branch_decls.decls.size(); },
                        [](const BranchCmps&) -> uint64_t { return 1; },
                    },
                    g.value);
}

std::string to_string(const AugBranch& a) {
  return std::visit(Overloaded{
                        [](const AugBranch::WithNone&) { return std::string("WithNone"); },
                        [](const AugBranch::WithCount& c) {
                          return fmt::format("WithCount {{ group_size: {} }}", c.group_size);
                        },
                        [](const AugBranch::WithValid&) { return std::string("WithValid"); },
                    },
                    a.value);
}

// ---------------------------------------------------------------------------
// Operation texts

std::string_view op_text(UnOp op) {
  static constexpr std::array<std::string_view, 11> TEXTS = {"exp", "neg_exp", "sqrt", "tanh", "sigmoid", "erf",
                                                             "log", "sin",     "cos",  "abs_f", "neg_f"};
  return TEXTS[enum_index(op)];
}

std::string_view op_text(BinOp op) {
  static constexpr std::array<std::string_view, 30> TEXTS = {
      "&_i",   "|_i",     "^_i",      "&_f",   "|_f",   "^_f",     "<<",      ">>>",     ">>",      "+_fxp",
      "+_fxp_sat", "-_fxp", "-_fxp_sat", "<<_sat", "*_fxp", "*_i",    ">>_round", "+",       "-",       "*",
      "*_mask", "/",       "min_f",    "max_f", "|min|_f", "|max|_f", "min_i",   "max_i",   "|min|_i", "|max|_i"};
  return TEXTS[enum_index(op)];
}

std::string_view op_text(TernOp op) { return op == TernOp::FmaF ? "fma" : "mask_fma"; }

std::string_view op_text(LocalReduceOp op) {
  static constexpr std::array<std::string_view, 6> TEXTS = {"+_fxp_sat", "+", "max_i", "max_f", "min_i", "min_f"};
  return TEXTS[enum_index(op)];
}

std::string_view op_text(GlobalReduceOp op) {
  static constexpr std::array<std::string_view, 9> TEXTS = {
      "GReduceMulF", "GReduceMaskMulF", "GReduceAddFxp", "GReduceAddFxpSat", "GReduceAddF",
      "GReduceMaxI", "GReduceMaxF",     "GReduceMinI",   "GReduceMinF"};
  return TEXTS[enum_index(op)];
}

bool is_bit_op(BinOp op) { return enum_index(op) <= 5; }
bool is_f32_op(BinOp op) { return enum_index(op) >= 17 && enum_index(op) <= 25; }
bool is_i32_op(BinOp op) { return !is_bit_op(op) && !is_f32_op(op); }

bool is_f32_op(GlobalReduceOp op) {
  switch (op) {
    case GlobalReduceOp::GlobalReduceMulF:
    case GlobalReduceOp::GlobalReduceMaskMulF:
    case GlobalReduceOp::GlobalReduceAddF:
    case GlobalReduceOp::GlobalReduceMaxF:
    case GlobalReduceOp::GlobalReduceMinF:
      return true;
    default:
      return false;
  }
}

bool is_f32_op(LocalReduceOp op) {
  return op == LocalReduceOp::LocalReduceAddF || op == LocalReduceOp::LocalReduceMaxF ||
         op == LocalReduceOp::LocalReduceMinF;
}

uint32_t narrow_to_u32(uint64_t value) {
  if (value > UINT32_MAX) panic("called `Result::unwrap()` on an `Err` value");
  return static_cast<uint32_t>(value);
}

}  // namespace korvane::tu

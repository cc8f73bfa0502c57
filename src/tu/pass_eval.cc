#include "tu/pass_eval.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"

namespace korvane::tu {
namespace {

constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();

int32_t clamp_i32(int64_t v) {
  if (v > I32_MAX) return I32_MAX;
  if (v < I32_MIN) return I32_MIN;
  return static_cast<int32_t>(v);
}

int32_t wrap_i32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

uint32_t magnitude(int32_t v) {
  return v < 0 ? static_cast<uint32_t>(0) - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

bool is_zero(float x) { return x == 0.0f; }

float f32_min(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a < b) return a;
  if (b < a) return b;
  // Equal: only the zeros differ in sign.
  return (std::signbit(a) || std::signbit(b)) ? -0.0f : a;
}

float f32_max(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a > b) return a;
  if (b > a) return b;
  return (!std::signbit(a) || !std::signbit(b)) ? std::fabs(a) : a;
}

float with_sign_of(float magnitude_value, float sign_source) {
  return std::copysign(std::fabs(magnitude_value), sign_source);
}

float mask_mul(float a, float b) {
  if (is_zero(a) || is_zero(b)) {
    if (std::isnan(a) || std::isnan(b)) return 0.0f;
    return (std::signbit(a) != std::signbit(b)) ? -0.0f : 0.0f;
  }
  return a * b;
}

// The f32 operations on normalised operands; the caller normalises the
// result.
float f32_binary(BinOp op, float a, float b) {
  switch (op) {
    case BinOp::AddF:
      return a + b;
    case BinOp::SubF:
      return a - b;
    case BinOp::MulF:
      return a * b;
    case BinOp::MaskMulF:
      return mask_mul(a, b);
    case BinOp::DivF:
      return a / b;
    case BinOp::MinF:
      return f32_min(a, b);
    case BinOp::MaxF:
      return f32_max(a, b);
    case BinOp::AbsMinF:
      if (std::isnan(a) || std::isnan(b)) return a + b;
      return with_sign_of(std::min(std::fabs(a), std::fabs(b)), a);
    case BinOp::AbsMaxF:
      if (is_zero(a)) return a;
      if (std::isnan(a) || std::isnan(b)) return a + b;
      return with_sign_of(std::max(std::fabs(a), std::fabs(b)), a);
    default:
      panic("internal error: entered unreachable code");
  }
}

float normalized(float (*f)(float, float), float a, float b) {
  return normalize_f32(f(normalize_f32(a), normalize_f32(b)));
}

Result<ValueKind> kind_of(const ElementType& et) { return value_kind(et); }

Result<void> check_tessarin_s(std::string_view op_name) {
  const Result<ArchitectureKind> kind = global_config().architecture_kind();
  if (!kind) panic(kind.error().message());
  if (*kind != ArchitectureKind::TessarinS) return err("{} is allowed for tessarin_s only", op_name);
  return {};
}


// The tables of the exponential, scaled by 2^28: 2^(hi/512), 2^(mid/2^17) - 1
// and 2^(lo/2^26) - 1, rounded to the nearest integer.
struct ExpTables {
  std::array<uint64_t, 512> c{};
  std::array<uint64_t, 256> a{};
  std::array<uint64_t, 512> b{};
};

const ExpTables& exp_tables() {
  static const ExpTables tables = [] {
    ExpTables t;
    const long double scale = 268435456.0L;  // 2^28
    const long double ln2 = 0.693147180559945309417232121458176568L;
    for (size_t i = 0; i < t.c.size(); ++i)
      t.c[i] = static_cast<uint64_t>(std::llround(std::exp2l(static_cast<long double>(i) / 512.0L) * scale));
    for (size_t i = 0; i < t.a.size(); ++i)
      t.a[i] = static_cast<uint64_t>(
          std::llround(std::expm1l(static_cast<long double>(i) / 131072.0L * ln2) * scale));
    for (size_t i = 0; i < t.b.size(); ++i)
      t.b[i] = static_cast<uint64_t>(
          std::llround(std::expm1l(static_cast<long double>(i) / 67108864.0L * ln2) * scale));
    return t;
  }();
  return tables;
}

constexpr uint32_t CANONICAL_NAN = 0x7FC00000;
// The single-precision value nearest 2 pi: sine and cosine refuse larger
// magnitudes.
constexpr uint32_t TWO_PI_BITS = 0x40C90FDA;

}  // namespace

// ---------------------------------------------------------------------------
// Result element types

Result<ElementType> output_element_type(BinOp op, const ElementType& lhs, const ElementType& rhs) {
  if (op == BinOp::MaskMulF) KV_TRY(check_tessarin_s(enum_name(op)));
  const ValueKind l = KV_TRY(kind_of(lhs));
  const ValueKind r = KV_TRY(kind_of(rhs));
  switch (op) {
    case BinOp::BitAndI:
    case BinOp::BitOrI:
    case BinOp::BitXorI:
      return ElementType(ElementType::RawInt32{});
    case BinOp::BitAndF:
    case BinOp::BitOrF:
    case BinOp::BitXorF:
      return ElementType(ElementType::Float32{});
    default:
      break;
  }
  if (is_i32_op(op)) {
    if (l != ValueKind::I32) return err("lhs must be i32");
    if (r != ValueKind::I32) return err("rhs must be i32");
    return ElementType(ElementType::RawInt32{});
  }
  if (l != ValueKind::F32) return err("lhs must be f32");
  if (r != ValueKind::F32) return err("rhs must be f32");
  return ElementType(ElementType::Float32{});
}

Result<ElementType> output_element_type(TernOp op, const ElementType& lhs, const ElementType& rhs0) {
  if (op == TernOp::MaskFmaF) KV_TRY(check_tessarin_s(enum_name(op)));
  const ValueKind l = KV_TRY(kind_of(lhs));
  const ValueKind r = KV_TRY(kind_of(rhs0));
  if (l != ValueKind::F32) return err("lhs must be f32");
  if (r != ValueKind::F32) return err("rhs0 must be f32");
  return ElementType(ElementType::Float32{});
}

Result<ElementType> output_element_type(GlobalReduceOp op, const ElementType& input) {
  if (op == GlobalReduceOp::GlobalReduceMaskMulF) KV_TRY(check_tessarin_s(enum_name(op)));
  const ValueKind k = KV_TRY(kind_of(input));
  if (is_f32_op(op)) {
    if (k != ValueKind::F32) return err("lhs must be f32");
    return ElementType(ElementType::Float32{});
  }
  if (k != ValueKind::I32) return err("lhs must be i32");
  return ElementType(ElementType::RawInt32{});
}

// ---------------------------------------------------------------------------
// Two-operand operations

Result<int32_t> eval_i(BinOp op, int32_t lhs, int32_t rhs) {
  const uint32_t s = static_cast<uint32_t>(rhs) & 31u;
  const int64_t a = lhs;
  const int64_t b = rhs;
  switch (op) {
    case BinOp::BitAndI:
    case BinOp::BitAndF:
      return lhs & rhs;
    case BinOp::BitOrI:
    case BinOp::BitOrF:
      return lhs | rhs;
    case BinOp::BitXorI:
    case BinOp::BitXorF:
      return lhs ^ rhs;
    case BinOp::LeftShift:
      return static_cast<int32_t>(static_cast<uint32_t>(lhs) << s);
    case BinOp::LogicRightShift:
      return static_cast<int32_t>(static_cast<uint32_t>(lhs) >> s);
    case BinOp::ArithRightShift:
      return lhs >> s;
    case BinOp::AddFxp:
      return wrap_i32(a + b);
    case BinOp::AddFxpSat:
      return clamp_i32(a + b);
    case BinOp::SubFxp:
      return wrap_i32(a - b);
    case BinOp::SubFxpSat:
      return clamp_i32(a - b);
    case BinOp::LeftShiftSat: {
      const int64_t limit = int64_t{1} << (31 - s);
      if (a > limit - 1) return I32_MAX;
      if (a <= -limit) return I32_MIN;
      return static_cast<int32_t>(static_cast<uint32_t>(lhs) << s);
    }
    case BinOp::MulFxp: {
      if (lhs == I32_MIN && rhs == I32_MIN) return I32_MAX;
      const int64_t p = a * b;
      return static_cast<int32_t>(((p >> 30) + 1) >> 1);
    }
    case BinOp::MulInt:
      return wrap_i32(static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
    case BinOp::ArithRightShiftRound: {
      const int32_t shifted = lhs >> s;
      const uint32_t mask = s == 0 ? 0u : ((1u << s) - 1u);
      const uint32_t discarded = static_cast<uint32_t>(lhs) & mask;
      const uint32_t threshold = mask / 2 + (lhs < 0 ? 1u : 0u);
      return discarded > threshold ? shifted + 1 : shifted;
    }
    case BinOp::MinI:
      return std::min(lhs, rhs);
    case BinOp::MaxI:
      return std::max(lhs, rhs);
    case BinOp::AbsMinI: {
      const uint32_t m = std::min(magnitude(lhs), magnitude(rhs));
      return static_cast<int32_t>(lhs < 0 ? static_cast<uint32_t>(0) - m : m);
    }
    case BinOp::AbsMaxI: {
      if (lhs == 0) return 0;
      const uint32_t m = std::max(magnitude(lhs), magnitude(rhs));
      if (lhs > 0) return static_cast<int32_t>(std::min<uint32_t>(m, static_cast<uint32_t>(I32_MAX)));
      return static_cast<int32_t>(static_cast<uint32_t>(0) - m);
    }
    default:
      return err("{} not supported for i32", op_text(op));
  }
}

Result<float> eval_f(BinOp op, float lhs, float rhs) {
  if (is_bit_op(op)) return err("You should use eval_i() or eval_untyped() for bit ops");
  if (is_i32_op(op)) return err("{} not supported for f32", op_text(op));
  return normalize_f32(f32_binary(op, normalize_f32(lhs), normalize_f32(rhs)));
}

Result<uint32_t> eval_untyped(BinOp op, uint32_t lhs, uint32_t rhs, bool is_f32) {
  if (is_f32_op(op) || (is_f32 && is_i32_op(op))) {
    const float r = KV_TRY(eval_f(op, f32_from_bits(lhs), f32_from_bits(rhs)));
    return f32_to_bits(r);
  }
  const int32_t r = KV_TRY(eval_i(op, static_cast<int32_t>(lhs), static_cast<int32_t>(rhs)));
  return static_cast<uint32_t>(r);
}

// ---------------------------------------------------------------------------
// Local reduce

Result<float> eval_f(LocalReduceOp op, float acc, float x) {
  switch (op) {
    case LocalReduceOp::LocalReduceAddF:
      return normalized([](float a, float b) { return a + b; }, acc, x);
    case LocalReduceOp::LocalReduceMaxF:
      return normalized(f32_max, acc, x);
    case LocalReduceOp::LocalReduceMinF:
      return normalized(f32_min, acc, x);
    default:
      return err("not supported for f32");
  }
}

Result<uint32_t> eval_untyped(LocalReduceOp op, uint32_t acc, uint32_t x, bool is_f32) {
  if (is_f32) {
    const float r = KV_TRY(eval_f(op, f32_from_bits(acc), f32_from_bits(x)));
    return f32_to_bits(r);
  }
  const int32_t a = static_cast<int32_t>(acc);
  const int32_t b = static_cast<int32_t>(x);
  switch (op) {
    case LocalReduceOp::LocalReduceAddFxpSat:
      return static_cast<uint32_t>(clamp_i32(int64_t{a} + b));
    case LocalReduceOp::LocalReduceMaxI:
      return static_cast<uint32_t>(std::max(a, b));
    case LocalReduceOp::LocalReduceMinI:
      return static_cast<uint32_t>(std::min(a, b));
    default:
      return err("not supported for i32");
  }
}

Result<float> reduce_f32_list(LocalReduceOp op, float init, std::vector<float> values) {
  float acc = init;
  for (float v : values) acc = KV_TRY(eval_f(op, acc, v));
  return acc;
}

Result<int32_t> reduce_i32_list(LocalReduceOp op, int32_t init, std::vector<int32_t> values) {
  if (values.empty()) return init;
  switch (op) {
    case LocalReduceOp::LocalReduceAddFxpSat: {
      int64_t total = init;
      for (int32_t v : values) total = saturating_add<int64_t>(total, v);
      return clamp_i32(total);
    }
    case LocalReduceOp::LocalReduceMaxI:
      return std::max(init, *std::max_element(values.begin(), values.end()));
    case LocalReduceOp::LocalReduceMinI:
      return std::min(init, *std::min_element(values.begin(), values.end()));
    default:
      return err("not supported for i64");
  }
}

// ---------------------------------------------------------------------------
// Global reduce

Result<float> eval_f(GlobalReduceOp op, float acc, float x) {
  switch (op) {
    case GlobalReduceOp::GlobalReduceMulF:
      return normalized([](float a, float b) { return a * b; }, acc, x);
    case GlobalReduceOp::GlobalReduceMaskMulF:
      return normalized(mask_mul, acc, x);
    case GlobalReduceOp::GlobalReduceAddF:
      return normalized([](float a, float b) { return a + b; }, acc, x);
    case GlobalReduceOp::GlobalReduceMaxF:
      return normalized(f32_max, acc, x);
    case GlobalReduceOp::GlobalReduceMinF:
      return normalized(f32_min, acc, x);
    default:
      return err("not supported for f32");
  }
}

Result<uint32_t> eval_untyped(GlobalReduceOp op, uint32_t acc, uint32_t x, bool is_f32) {
  if (is_f32) {
    const float r = KV_TRY(eval_f(op, f32_from_bits(acc), f32_from_bits(x)));
    return f32_to_bits(r);
  }
  const int32_t a = static_cast<int32_t>(acc);
  const int32_t b = static_cast<int32_t>(x);
  switch (op) {
    case GlobalReduceOp::GlobalReduceAddFxp:
      return acc + x;
    case GlobalReduceOp::GlobalReduceAddFxpSat:
      return static_cast<uint32_t>(clamp_i32(int64_t{a} + b));
    case GlobalReduceOp::GlobalReduceMaxI:
      return static_cast<uint32_t>(std::max(a, b));
    case GlobalReduceOp::GlobalReduceMinI:
      return static_cast<uint32_t>(std::min(a, b));
    default:
      return err("not supported for i32");
  }
}

// ---------------------------------------------------------------------------
// One-operand operations

uint32_t exp_f32(uint32_t a) {
  const uint32_t e = (a >> 23) & 0xFF;
  const uint32_t m = a & 0x7FFFFF;
  const bool neg = (a >> 31) != 0;
  if (e == 255 && m != 0) return a | CANONICAL_NAN;
  if (e == 255) return neg ? 0 : 0x7F800000;
  if (e == 0) return 0x3F800000;

  // The significand times log2(e), 31 fraction bits, scaled by the exponent.
  uint64_t f = ((static_cast<uint64_t>(m | 0x800000) << 8) * 0xB8AA3B29ull) >> 31;
  if (e >= 127) {
    f = e - 127 >= 64 ? 0 : (f << (e - 127)) & ((uint64_t{1} << 41) - 1);
  } else {
    f >>= std::min<uint32_t>(127 - e, 42);
  }
  const bool overflow = e >= 135 || ((f >> 39) & 1) != 0;
  int64_t integer = static_cast<int64_t>((f >> 31) & 0xFF);
  uint64_t fraction = (f >> 5) & 0x3FFFFFE;
  if (neg) {
    if (fraction != 0) {
      integer = -integer - 1;
      fraction = (uint64_t{0} - fraction) & 0x3FFFFFF;
    } else {
      integer = -integer;
    }
  }

  // Two to the fraction from the three tables, 25 fraction bits.
  const ExpTables& t = exp_tables();
  const uint64_t ta = t.a[(fraction >> 9) & 0xFF];
  const uint64_t tb = t.b[fraction & 0x1FF];
  const uint64_t tc = t.c[(fraction >> 17) & 0x1FF];
  const uint64_t r = 2 * ta + (uint64_t{1} << 29) + 2 * tb + (((tb >> 7) * (ta >> 15)) >> 5);
  const uint64_t l = ((r * tc + (uint64_t{1} << 31)) >> 32) & 0x3FFFFFF;

  const uint64_t carry = (((l >> 2) & 0x7FFFFF) == 0x7FFFFF && ((l >> 1) & 1) != 0) ? 1 : 0;
  const int64_t h = integer + static_cast<int64_t>(carry) + 127;
  const uint64_t hu = static_cast<uint64_t>(h);
  if (!neg && (overflow || (((hu & 0xFF) == 255 || ((hu >> 8) & 1) != 0) && ((hu >> 9) & 1) == 0)))
    return 0x7F800000;
  if (neg && (overflow || ((hu >> 9) & 1) != 0 || (hu & 0xFF) == 0)) return 0;
  return static_cast<uint32_t>(((hu & 0xFF) << 23) | (((l >> 2) + ((l >> 1) & 1)) & 0x7FFFFF));
}

float eval_unary(UnOp op, float x) {
  const uint32_t raw = f32_to_bits(x);
  if (op == UnOp::NegF) return f32_from_bits(raw ^ 0x80000000u);
  const uint32_t bits = normalize_f32_bits(raw);
  const float v = f32_from_bits(bits);
  float result = 0.0f;
  switch (op) {
    case UnOp::Exp: result = f32_from_bits(exp_f32(bits)); break;
    case UnOp::NegExp: result = f32_from_bits(exp_f32(bits ^ 0x80000000u)); break;
    case UnOp::Sqrt: result = std::sqrt(v); break;
    case UnOp::Tanh: result = std::tanh(v); break;
    case UnOp::Sigmoid: result = 1.0f / (1.0f + std::exp(-v)); break;
    case UnOp::Erf: result = std::erf(v); break;
    case UnOp::Log: result = std::log(v); break;
    case UnOp::Sin:
      result = (bits & 0x7FFFFFFFu) > TWO_PI_BITS ? f32_from_bits(CANONICAL_NAN) : std::sin(v);
      break;
    case UnOp::Cos:
      result = (bits & 0x7FFFFFFFu) > TWO_PI_BITS ? f32_from_bits(CANONICAL_NAN) : std::cos(v);
      break;
    case UnOp::AbsF: result = f32_from_bits(bits & 0x7FFFFFFFu); break;
    case UnOp::NegF: break;  // handled above
  }
  return normalize_f32(result);
}

}  // namespace korvane::tu

#include "ir/tensor_kernel/ein_ops_calculate.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "arith/half.h"
#include "base/check.h"
#include "ir/vector_program/queries.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {

namespace {

bool is_quantized(ElementKind kind) {
  switch (kind) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
    case ElementKind::Int32:
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
    case ElementKind::DoubleInt4:
      return true;
    default:
      return false;
  }
}

const QuantizationInfo* quantization_of(const ElementType& t) {
  return std::visit(
      [](const auto& k) -> const QuantizationInfo* {
        if constexpr (requires { k.quantization_info; }) {
          return &k.quantization_info;
        } else {
          return nullptr;
        }
      },
      t.value);
}

// The identity and fold of a reduction mode in one arithmetic kind.
struct F32Mode {
  ReduceMode mode;
  float identity() const {
    switch (mode) {
      case ReduceMode::Add: return 0.0f;
      case ReduceMode::Max: return -std::numeric_limits<float>::infinity();
      case ReduceMode::Mul: return 1.0f;
    }
    panic_unreachable();
  }
  static float product(float a, float b) {
    if (a == 0.0f || b == 0.0f) return 0.0f;
    return a * b;
  }
  float combine(float a, float b) const {
    switch (mode) {
      case ReduceMode::Add: return a + b;
      case ReduceMode::Mul: return a * b;
      case ReduceMode::Max:
        if (std::isnan(a) || std::isnan(b)) return a + b;
        if (a > b) return a;
        if (b > a) return b;
        return (!std::signbit(a) && std::signbit(b)) ? a : b;
    }
    panic_unreachable();
  }
};

struct I32Mode {
  ReduceMode mode;
  int32_t identity() const {
    switch (mode) {
      case ReduceMode::Add: return 0;
      case ReduceMode::Max: return std::numeric_limits<int32_t>::min();
      case ReduceMode::Mul: return 1;
    }
    panic_unreachable();
  }
  static int32_t product(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  }
  int32_t combine(int32_t a, int32_t b) const {
    switch (mode) {
      case ReduceMode::Add: return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
      case ReduceMode::Mul: return product(a, b);
      case ReduceMode::Max: return std::max(a, b);
    }
    panic_unreachable();
  }
};

// The operand's view with its axes reordered by `perm`.
template <class T>
DynArrayView<T> permuted(const DynArrayView<T>& view, std::span<const uint64_t> perm) {
  ArrayShape shape;
  ArrayStrides strides;
  for (uint64_t p : perm) {
    shape.push_back(view.shape()[p]);
    strides.push_back(view.strides()[p]);
  }
  return DynArrayView<T>(view.data(), std::move(shape), std::move(strides));
}

// Two views of equal rank n: each output element (the first n - k axes,
// row-major) folds the products over the last k axes, row-major.
template <class T, class Mode>
std::vector<T> reduce_einsum(const DynArrayView<T>& lhs, const DynArrayView<T>& rhs, size_t k,
                             const Mode& mode) {
  const size_t n = lhs.ndim();
  if (rhs.ndim() != n) panic_assert_eq(fmt::format("{}", n), fmt::format("{}", rhs.ndim()));
  const size_t n_out = n - k;
  uint64_t out_count = 1;
  uint64_t red_count = 1;
  for (size_t i = 0; i < n_out; ++i) out_count *= lhs.shape()[i];
  for (size_t i = n_out; i < n; ++i) red_count *= lhs.shape()[i];
  std::vector<T> out;
  out.reserve(out_count);
  std::vector<uint64_t> index(n, 0);
  auto offset = [&](const DynArrayView<T>& v) {
    int64_t off = 0;
    for (size_t i = 0; i < n; ++i) off += static_cast<int64_t>(index[i]) * v.strides()[i];
    return off;
  };
  // Advances the axes [from, to) of the index, row-major.
  auto advance = [&](size_t from, size_t to) {
    for (size_t i = to; i > from; --i) {
      if (++index[i - 1] < lhs.shape()[i - 1]) return;
      index[i - 1] = 0;
    }
  };
  for (uint64_t o = 0; o < out_count; ++o) {
    T acc = mode.identity();
    for (uint64_t r = 0; r < red_count; ++r) {
      acc = mode.combine(acc, Mode::product(lhs.data()[offset(lhs)], rhs.data()[offset(rhs)]));
      advance(n_out, n);
    }
    out.push_back(acc);
    advance(0, n_out);
  }
  return out;
}

}  // namespace

Result<std::vector<uint64_t>> permutation_between(std::span<const AxisTag> from,
                                                  std::span<const AxisTag> to) {
  std::vector<uint64_t> perm;
  perm.reserve(to.size());
  for (const AxisTag& tag : to) {
    auto it = std::find(from.begin(), from.end(), tag);
    if (it == from.end()) return err("incompatible sequences");
    perm.push_back(static_cast<uint64_t>(it - from.begin()));
  }
  if (from.size() != to.size()) {
    return err("different length of sequences: from_len ({}) != permutation.len() ({})", from.size(),
               to.size());
  }
  std::vector<bool> used(from.size(), false);
  for (uint64_t p : perm) {
    if (used[p]) return err("invalid permutation([{}])", fmt::join(perm, ", "));
    used[p] = true;
  }
  return perm;
}

Result<ElementType> multiplication_element_type(ElementType lhs, ElementType rhs) {
  if (is_quantized(rhs.kind()) && !quantization_of(rhs)->axes.empty()) std::swap(lhs, rhs);
  const ElementKind a = lhs.kind();
  const ElementKind b = rhs.kind();
  if (a == ElementKind::Float32 && b == ElementKind::Float32) return lhs;
  if (a == ElementKind::RawInt32 && b == ElementKind::RawInt32) return lhs;
  if (a == ElementKind::Int32 && b == ElementKind::Int32) {
    const int32_t rhs_zero_point = rhs.zero_point();
    if (rhs_zero_point != 0) {
      return err("input zeropoint should be 0: rhs_zero_point ({}) != 0 ({})", rhs_zero_point, 0);
    }
    const double rhs_scale = rhs.scale();
    std::vector<double> scales = lhs.scales();
    for (double& s : scales) s *= rhs_scale;
    const std::vector<uint8_t>& axes = quantization_of(lhs)->axes;
    if (axes.empty()) return ElementType::int32_from_scale(scales.at(0));
    if (axes.size() == 1) return ElementType::int32_from_scales(scales, axes[0]);
    return err("per-axis quantization is only supported on single axis");
  }
  return err("unsupported element types:\n({}, {})", debug_string(lhs), debug_string(rhs));
}

Result<Tensor> calculate_ein_ops(const EinOps& ein_ops, Tensor lhs, Tensor rhs) {
  const Reduce& reduce = ein_ops.reduce;
  const TaggedShape output_shape = reduce.output_shape();
  std::vector<AxisTag> order;
  for (const auto& axis : output_shape.inner) order.push_back(axis.tag);
  order.insert(order.end(), reduce.axes.begin(), reduce.axes.end());

  std::vector<uint64_t> perms[2];
  Tensor* operands[2] = {&lhs, &rhs};
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<AxisTag> tags = shape_axis_tags(operands[i]->shape);
    std::vector<uint64_t> perm = KV_TRY(permutation_between(tags, order));
    perms[i] = std::move(perm);
  }
  ElementType product = KV_TRY(multiplication_element_type(lhs.element_type, rhs.element_type));
  ElementType result_type = KV_TRY(reduce.output_element_type(std::move(product)));
  const size_t k = perms[0].size() - output_shape.inner.size();

  Buffer buffer;
  switch (lhs.element_type.kind()) {
    case ElementKind::Float32: {
      const DynArrayView<float> lhs_view = KV_TRY(lhs.view<float>());
      const DynArrayView<float> rhs_view = KV_TRY(rhs.view<float>());
      DynArrayView<float> a = permuted(lhs_view, perms[0]);
      DynArrayView<float> b = permuted(rhs_view, perms[1]);
      buffer = Buffer::from_vec(reduce_einsum(a, b, k, F32Mode{reduce.mode}));
      break;
    }
    case ElementKind::RawInt32:
    case ElementKind::Int32: {
      const DynArrayView<int32_t> lhs_view = KV_TRY(lhs.view<int32_t>());
      const DynArrayView<int32_t> rhs_view = KV_TRY(rhs.view<int32_t>());
      DynArrayView<int32_t> a = permuted(lhs_view, perms[0]);
      DynArrayView<int32_t> b = permuted(rhs_view, perms[1]);
      buffer = Buffer::from_vec(reduce_einsum(a, b, k, I32Mode{reduce.mode}));
      break;
    }
    default:
      return err("unsupported data type: {}", to_string(lhs.element_type));
  }
  return Tensor::from_buffer(TensorShape(StridedShape::from_tagged_shape(output_shape)),
                             std::move(result_type), std::move(buffer));
}

uint32_t round_bits_to_bfloat16(uint32_t bits) { return bf16_to_f32_bits(round_f32_to_bf16_ftz(bits)); }

void round_to_bfloat16(Tensor& tensor) {
  Result<DynArrayViewMut<uint32_t>> view = tensor.view_mut_unchecked<uint32_t>();
  if (!view) panic_unwrap_err();
  view->for_each([](uint32_t& bits) { bits = round_bits_to_bfloat16(bits); });
}

}  // namespace korvane::ir

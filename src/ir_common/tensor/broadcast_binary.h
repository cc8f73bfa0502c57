// The one element-wise operation of two operands behind every binary host
// kernel: both operands are read through typed views, broadcast to the
// shape of a result made like a template tensor, and combined position by
// position into the result's new buffer.
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "ir_common/tensor/tensor_typed.h"

namespace korvane {

namespace broadcast_binary_detail {

// The partitioning-axis count of an operand's buffer-shape form.
Result<uint64_t> partitioning_axis_count(const Tensor& operand);

// Inserts `count` axes of size 1 (stride 0) at `position`; fails when the
// position lies beyond the rank.
Result<void> insert_unit_axes(ArrayShape& shape, ArrayStrides& strides, uint64_t position, uint64_t count);

}  // namespace broadcast_binary_detail

// Computes `f(out, a, b)` for every position of a new tensor made with
// `Tensor::empty_like(templ)`, `a` and `b` the left and right elements
// broadcast to that position (trailing axes matched, size-1 and missing
// leading axes repeated). `f` returns nothing, or a `Result<void>` whose
// error ends the operation. With `buffer_shape_broadcast`, an operand of
// lower rank first gets its missing axes (size 1) at the index of its
// partitioning-axis count. Returns the new tensor's buffer.
template <TensorElementType A, TensorElementType B, WritableTensorElement O, class F>
Result<Buffer> broadcast_binary(const Tensor& left, const Tensor& right, const Tensor& templ, F&& f,
                                bool buffer_shape_broadcast) {
  uint64_t p_left = 0;
  uint64_t p_right = 0;
  if (buffer_shape_broadcast) {
    p_left = KV_TRY(broadcast_binary_detail::partitioning_axis_count(left));
    p_right = KV_TRY(broadcast_binary_detail::partitioning_axis_count(right));
  }
  DynArrayView<A> lv = KV_TRY(left.view<A>());
  DynArrayView<B> rv = KV_TRY(right.view<B>());
  ArrayShape l_shape = lv.shape();
  ArrayStrides l_strides = lv.strides();
  ArrayShape r_shape = rv.shape();
  ArrayStrides r_strides = rv.strides();
  if (buffer_shape_broadcast && l_shape.size() != r_shape.size()) {
    if (l_shape.size() < r_shape.size()) {
      KV_TRY(broadcast_binary_detail::insert_unit_axes(l_shape, l_strides, p_left, r_shape.size() - l_shape.size()));
    } else {
      KV_TRY(broadcast_binary_detail::insert_unit_axes(r_shape, r_strides, p_right, l_shape.size() - r_shape.size()));
    }
  }
  Tensor result = Tensor::empty_like(templ);
  KV_TRY(result.set_buffer(Buffer::allocate(result.calculation_size_in_bytes())));
  DynArrayViewMut<O> out = KV_TRY(result.view_mut<O>());
  ArrayStrides ls = KV_TRY(tensor_detail::broadcast_strides(l_shape, l_strides, out.shape()));
  ArrayStrides rs = KV_TRY(tensor_detail::broadcast_strides(r_shape, r_strides, out.shape()));
  O* o = out.data();
  const A* a = lv.data();
  const B* b = rv.data();
  using R = std::invoke_result_t<F&, O&, const A&, const B&>;
  if constexpr (std::is_void_v<R>) {
    detail::walk_offsets<3>(out.shape(), {out.strides().data(), ls.data(), rs.data()},
                            [&](const std::array<int64_t, 3>& off) { f(o[off[0]], a[off[1]], b[off[2]]); });
  } else {
    std::optional<Error> failure;
    detail::walk_offsets<3>(out.shape(), {out.strides().data(), ls.data(), rs.data()},
                            [&](const std::array<int64_t, 3>& off) {
                              if (failure) return;
                              Result<void> r = f(o[off[0]], a[off[1]], b[off[2]]);
                              if (!r) failure = std::move(r.error());
                            });
    if (failure) return std::unexpected(std::move(*failure));
  }
  return std::move(result).into_buffer();
}

// The same with one representation for both operands.
template <TensorElementType A, WritableTensorElement O, class F>
Result<Buffer> broadcast_binary(const Tensor& left, const Tensor& right, const Tensor& templ, F&& f,
                                bool buffer_shape_broadcast) {
  return broadcast_binary<A, A, O>(left, right, templ, std::forward<F>(f), buffer_shape_broadcast);
}

// The value form: out = f(a, b), without buffer-shape rank alignment.
template <TensorElementType A, TensorElementType B, WritableTensorElement O, class F>
Result<Buffer> binary_elementwise(const Tensor& a, const Tensor& b, const Tensor& out, F&& f) {
  return broadcast_binary<A, B, O>(
      a, b, out, [&](O& o, const A& x, const B& y) { o = f(x, y); }, false);
}

}  // namespace korvane

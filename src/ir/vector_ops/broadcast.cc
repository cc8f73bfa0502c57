#include "ir/vector_ops/broadcast.h"

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/projection/projection.h"
#include "ir_common/symbolic/compare.h"

namespace korvane::ir {
namespace {

template <class Axis>
bool contains_tag(const std::vector<Axis>& axes, const AxisTag& tag) {
  for (const Axis& a : axes)
    if (a.tag == tag) return true;
  return false;
}

template <class Axis>
const Axis* first_with_tag(const std::vector<Axis>& axes, const AxisTag& tag) {
  for (const Axis& a : axes)
    if (a.tag == tag) return &a;
  return nullptr;
}

std::string axes_text(const std::vector<AxisTagSize>& axes) {
  std::string out = "[";
  for (size_t i = 0; i < axes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}={}", axes[i].tag, axes[i].size);
  }
  return out + "]";
}

std::string axes_text(const std::vector<DynamicAxisTagSize>& axes) {
  std::string out = "Dynamic[";
  for (size_t i = 0; i < axes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}={}", axes[i].tag, axes[i].size);
  }
  return out + "]";
}

// The shared walk of both axis-by-axis rules: the inclusion test, then one
// merged axis per distinct tag of the operand with more axes.
template <class Axis, class Merge>
Result<std::vector<Axis>> broadcast_axes(const std::vector<Axis>& lhs,
                                         const std::vector<Axis>& rhs, Merge merge) {
  const bool rhs_longer = lhs.size() < rhs.size();
  const std::vector<Axis>& inner = rhs_longer ? lhs : rhs;
  const std::vector<Axis>& outer = rhs_longer ? rhs : lhs;
  for (const Axis& a : inner)
    if (!contains_tag(outer, a.tag)) return err("one shape should include all axes in other shape");

  std::vector<Axis> result;
  std::vector<AxisTag> seen;
  // The axes of the shorter operand are all in the longer one, so walking
  // the longer operand visits every tag.
  for (const Axis& a : outer) {
    bool already = false;
    for (const AxisTag& t : seen)
      if (t == a.tag) already = true;
    if (already) continue;
    seen.push_back(a.tag);
    const Axis* x = first_with_tag(lhs, a.tag);
    const Axis* y = first_with_tag(rhs, a.tag);
    if (x == nullptr || y == nullptr) {
      result.push_back(x != nullptr ? *x : *y);
      continue;
    }
    Axis merged{a.tag, {}};
    if (!merge(x->size, y->size, merged.size)) return std::unexpected(Error());
    result.push_back(std::move(merged));
  }
  return result;
}

bool is_unit_tagged(const TensorShape& s) {
  const auto* t = tagged_axes(s);
  if (t == nullptr) return false;
  uint64_t volume = 1;
  for (const auto& a : *t) volume *= a.size;
  return t->empty() || volume == 1;
}

bool is_unit_dynamic_tagged(const TensorShape& s) {
  const auto* t = dynamic_tagged_axes(s);
  if (t == nullptr) return false;
  if (t->empty()) return true;
  SymExpr volume = identity(SymExprOp::Mul);
  for (const auto& a : *t) volume = SymExpr::bin_op(SymExprOp::Mul, std::move(volume), a.size);
  volume.simplify();
  return volume.is_const_int(1);
}

template <class K>
bool is(const TensorShape& s) {
  return std::holds_alternative<K>(s.value);
}

// The procedure shared by buffer shapes and multi-shapes: `l` and `r` are the
// layouts of lhs and rhs; `lhs_text` and `rhs_text` show the operands in
// messages. True picks lhs, false rhs.
Result<bool> broadcast_layouts(const MultiShape& l, const MultiShape& r, const std::string& lhs_text,
                               const std::string& rhs_text) {
  const std::span<const AxisProj> pl = l.get_shape(AxisClass::Partitioning);
  const std::span<const AxisProj> pr = r.get_shape(AxisClass::Partitioning);
  for (size_t i = 0; i < pl.size() && i < pr.size(); ++i)
    if (pl[i].packed_size() != pr[i].packed_size())
      return err("shape should be compatible(lhs: {}, rhs: {})", lhs_text, rhs_text);
  const ProjectionFlags q = projection_flags(l, r);
  const ProjectionFlags p = projection_flags(r, l);
  if (q.broadcasted && p.broadcasted)
    return err("unable to calculate broadcasted shape(both are broadcasted) (lhs: {}, rhs: {})", lhs_text, rhs_text);
  if (p.broadcasted) return true;
  if (q.invalid_projection && p.invalid_projection)
    return err("unable to calculate broadcasted shape(both are invalid projection): (lhs: {}, rhs: {})", lhs_text,
               rhs_text);
  if (q.invalid_projection) return false;
  if (q.broadcasted) return false;
  return true;
}

}  // namespace

ProjectionFlags projection_flags(const MultiShape& x, const MultiShape& y) {
  auto projection = ExtProjection::infer(x, y, ProjectionOptions::for_class(false, AxisClass::InSlice, false));
  if (!projection) return {.invalid_projection = true, .broadcasted = false};
  ProjectionFlags flags;
  bool any_broadcast = false;
  for (const AxisTagSizeStride& axis : projection->projection.axes) {
    if (axis.stride != 0) continue;
    any_broadcast = true;
    const AxisTagLabel* label = axis.tag.get_label();
    if (label != nullptr && label->text().starts_with("dummy")) flags.invalid_projection = true;
  }
  flags.broadcasted = !flags.invalid_projection && any_broadcast;
  return flags;
}

Result<BufferShape> broadcast_buffer_shapes(const BufferShape& lhs, const BufferShape& rhs) {
  // Both conversions give the sync-packed layout and never fail for a
  // buffer shape.
  auto l = TensorShape(lhs).to_multi_shape();
  auto r = TensorShape(rhs).to_multi_shape();
  if (!l || !r) panic_unreachable();
  const bool pick_lhs = KV_TRY(broadcast_layouts(*l, *r, fmt::format("{}", lhs), fmt::format("{}", rhs)));
  return pick_lhs ? lhs : rhs;
}

Result<MultiShape> broadcast_multi_shapes(const MultiShape& lhs, const MultiShape& rhs) {
  const bool pick_lhs = KV_TRY(broadcast_layouts(lhs, rhs, fmt::format("{}", lhs), fmt::format("{}", rhs)));
  return pick_lhs ? lhs : rhs;
}

TensorShape tagged_shape(std::vector<AxisTagSize> axes) {
  return TensorShape(korvane::TaggedShape(std::move(axes)));
}

TensorShape dynamic_tagged_shape(std::vector<DynamicAxisTagSize> axes) {
  korvane::DynamicTaggedShape shape;
  shape.inner = std::move(axes);
  return TensorShape(std::move(shape));
}

const std::vector<AxisTagSize>* tagged_axes(const TensorShape& shape) {
  const auto* t = std::get_if<TensorShape::TaggedShape>(&shape.value);
  return t == nullptr ? nullptr : &t->inner.inner;
}

const std::vector<DynamicAxisTagSize>* dynamic_tagged_axes(const TensorShape& shape) {
  const auto* t = std::get_if<TensorShape::DynamicTaggedShape>(&shape.value);
  return t == nullptr ? nullptr : &t->inner.inner;
}

bool sym_size_greater(const SymExpr& a, const SymExpr& b) {
  auto ordering = compare_sizes(a, b);
  return ordering && *ordering == IntervalOrdering::Greater;
}

std::strong_ordering sym_size_cmp(const SymExpr& a, const SymExpr& b) {
  if (a == b) return std::strong_ordering::equal;
  if (auto ordering = compare_sizes(a, b)) {
    if (*ordering == IntervalOrdering::Equal) return std::strong_ordering::equal;
    if (*ordering == IntervalOrdering::Less) return std::strong_ordering::less;
    if (*ordering == IntervalOrdering::Greater) return std::strong_ordering::greater;
  }
  return SymExpr::cmp(a, b);
}

Result<std::vector<AxisTagSize>> broadcast_tagged_axes(const std::vector<AxisTagSize>& lhs,
                                                       const std::vector<AxisTagSize>& rhs) {
  bool clash = false;
  auto r = broadcast_axes(lhs, rhs, [&](uint64_t xs, uint64_t ys, uint64_t& out) {
    if (xs != 1 && ys != 1 && xs != ys) {
      clash = true;
      return false;
    }
    out = xs > ys ? xs : ys;
    return true;
  });
  if (!r && clash)
    return err("shape should be compatible(lhs: {}, rhs: {})", axes_text(lhs), axes_text(rhs));
  return r;
}

Result<std::vector<DynamicAxisTagSize>> broadcast_dynamic_axes(
    const std::vector<DynamicAxisTagSize>& lhs, const std::vector<DynamicAxisTagSize>& rhs) {
  bool clash = false;
  auto r = broadcast_axes(lhs, rhs, [&](const SymExpr& xs, const SymExpr& ys, SymExpr& out) {
    if (!(xs == ys || xs.is_const_int(1) || ys.is_const_int(1))) {
      clash = true;
      return false;
    }
    // The larger size; when the comparison cannot decide, a unit rhs gives
    // way to lhs.
    const bool take_lhs = sym_size_greater(xs, ys) || ys.is_const_int(1);
    out = take_lhs ? xs : ys;
    return true;
  });
  if (!r && clash)
    return err("shape should be compatible(lhs: {}, rhs: {})", axes_text(lhs), axes_text(rhs));
  return r;
}

Result<TensorShape> broadcast_shape(TensorShape lhs, TensorShape rhs) {
  // Layout shapes broadcast by projecting each onto the other.
  if (is<TensorShape::BufferShape>(lhs) && is<TensorShape::BufferShape>(rhs)) {
    BufferShape shape = KV_TRY(broadcast_buffer_shapes(std::get<TensorShape::BufferShape>(lhs.value).inner,
                                                       std::get<TensorShape::BufferShape>(rhs.value).inner));
    return TensorShape(std::move(shape));
  }
  if (is<TensorShape::MultiShape>(lhs) && is<TensorShape::MultiShape>(rhs)) {
    MultiShape shape = KV_TRY(broadcast_multi_shapes(std::get<TensorShape::MultiShape>(lhs.value).inner,
                                                     std::get<TensorShape::MultiShape>(rhs.value).inner));
    return TensorShape(std::move(shape));
  }
  if (is_unit_tagged(rhs)) return lhs;
  if (is_unit_tagged(lhs)) return rhs;
  if (is_unit_dynamic_tagged(rhs)) return lhs;
  if (is_unit_dynamic_tagged(lhs)) return rhs;
  const bool both_dynamic_unlabeled =
      is<TensorShape::DynamicUnlabeledShape>(lhs) && is<TensorShape::DynamicUnlabeledShape>(rhs);
  const bool both_dynamic_tagged =
      is<TensorShape::DynamicTaggedShape>(lhs) && is<TensorShape::DynamicTaggedShape>(rhs);
  if (both_dynamic_unlabeled || both_dynamic_tagged) {
    auto l = KV_TRY(lhs.to_dynamic_tagged_shape());
    auto r = KV_TRY(rhs.to_dynamic_tagged_shape());
    auto axes = KV_TRY(broadcast_dynamic_axes(l, r));
    return dynamic_tagged_shape(std::move(axes));
  }
  auto l = KV_TRY(lhs.to_tagged_shape());
  auto r = KV_TRY(rhs.to_tagged_shape());
  auto axes = KV_TRY(broadcast_tagged_axes(l, r));
  return tagged_shape(std::move(axes));
}

}  // namespace korvane::ir

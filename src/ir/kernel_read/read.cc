#include "ir/kernel_read/read.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fxhash.h"
#include "base/int_math.h"
#include "base/overloaded.h"

namespace korvane::ir {
namespace {

// --- Size arithmetic of the two size types ---

uint64_t size_add(uint64_t a, uint64_t b) { return add_or_panic(a, b); }
SymExpr size_add(const SymExpr& a, const SymExpr& b) {
  SymExpr e = SymExpr::bin_op(SymExprOp::Add, a, b);
  e.simplify();
  return e;
}

// size − window + 1. A window larger than the size plus one has no frame;
// with static sizes that stops instead of wrapping around.
uint64_t frame_size(uint64_t size, uint64_t window) {
  if (window > size + 1) {
    KV_PANIC("slide window ({}) should not exceed the axis size plus one (size: {})", window, size);
  }
  return size + 1 - window;
}
SymExpr frame_size(const SymExpr& size, const SymExpr& window) {
  SymExpr plus_one = size_add(size, SymExpr(1));
  SymExpr negated = SymExpr::bin_op(SymExprOp::Mul, SymExpr(-1), window);
  negated.simplify();
  return size_add(plus_one, negated);
}

uint64_t size_div_ceil(uint64_t a, uint64_t b) {
  return div_or_panic(a, b) + (a % b != 0 ? 1 : 0);
}
SymExpr size_div_ceil(const SymExpr& a, const SymExpr& b) {
  auto [quotient, remainder] = SymExpr::div_rem(a, b);
  remainder.simplify();
  if (remainder.is_const_int(0)) {
    quotient.simplify();
    return quotient;
  }
  SymExpr numerator;
  if (b.is_const_int()) {
    const int64_t l = b.const_int_value();
    numerator = size_add(a, SymExpr(l < 1 ? l + 1 : l - 1));
  } else {
    SymExpr minus_one = size_add(b, SymExpr(-1));
    numerator = size_add(a, minus_one);
  }
  SymExpr e = SymExpr::bin_op(SymExprOp::Div, std::move(numerator), b);
  e.simplify();
  return e;
}

// Axis tags by full tag equality; sizes play no part.
using TagSet = std::unordered_set<AxisTag, FxHash>;

bool contains_tag(const TagSet& tags, const AxisTag& tag) { return tags.contains(tag); }

// Sets of borrowed tags, compared and hashed by the tags they point to.
struct TagRefHash {
  size_t operator()(const AxisTag* tag) const { return FxHash{}(*tag); }
};
struct TagRefEqual {
  bool operator()(const AxisTag* a, const AxisTag* b) const { return *a == *b; }
};

std::optional<AxisTag> with_label_suffix(const AxisTag& tag, std::string_view suffix) {
  const AxisTagLabel* label = tag.get_label();
  if (label == nullptr) return std::nullopt;
  AxisTag derived = tag;
  derived.set_label(AxisTagLabel(fmt::format("{}{}", label->text(), suffix)));
  return derived;
}

// The position of the first axis with the tag; stops when there is none,
// which a verified read never meets.
template <class S>
size_t find_axis(const std::vector<GenericAxisTagSize<S>>& axes, const AxisTag& tag) {
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i].tag == tag) return i;
  }
  KV_PANIC("axis({}) should be contained in the given shape", tag.to_string());
}

// A slid axis must step through its label one by one; a symbolic stride
// is not checked.
void check_slide_stride(const AxisTag& tag) {
  const bool unit = std::visit(
      Overloaded{
          [](const AxisTag::LabelStride& t) { return t.stride == 1; },
          [](const AxisTag::ModSkewedLabelStride& t) { return t.stride == 1; },
          [](const AxisTag::SparseLabelStride& t) { return t.inner->stride == 1; },
          [](const auto&) { return true; },
      },
      tag.value);
  if (!unit) KV_PANIC("slide axis should have stride 1 (axis: {})", tag.to_string());
}

// "[a=4, b=2]": the axes in their display form.
template <class S>
std::string axis_list_text(const std::vector<GenericAxisTagSize<S>>& axes) {
  return fmt::format("[{}]", fmt::join(axes, ", "));
}

}  // namespace

bool is_float_kind(const ElementType& element_type) {
  switch (element_type.kind()) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
    case ElementKind::Float16:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
    case ElementKind::Float4e2m1:
    case ElementKind::Float4e2m1Decoded:
    case ElementKind::Float64:
      return true;
    default:
      return false;
  }
}

std::optional<AxisTag> frame_tag(const AxisTag& tag) { return with_label_suffix(tag, "/f"); }
std::optional<AxisTag> window_tag(const AxisTag& tag) { return with_label_suffix(tag, "/w"); }


template <class S>
ElementType GenericRead<S>::table_lookup_output_element_type() const {
  if (const auto* table = std::get_if<TableLookUp::Table>(&table_lookup.value)) {
    return table->element_type;
  }
  return input.element_type;
}

template <class S>
ElementType GenericRead<S>::output_element_type() const {
  const bool float_kind = is_float_kind(table_lookup_output_element_type());
  if (float_kind != has_transmutation) return ElementType::Float32{};
  return ElementType::RawInt32{};
}

template <class S>
GenericTaggedShape<S> GenericRead<S>::output_shape() const {
  GenericTaggedShape<S> shape = input.shape;
  auto& axes = shape.inner;
  for (const auto& padding : paddings) {
    auto& axis = axes[find_axis(axes, padding.axis)];
    axis.size = size_add(size_add(axis.size, padding.left), padding.right);
  }
  for (const auto& slide : slides) {
    const size_t i = find_axis(axes, slide.axis);
    GenericAxisTagSize<S> removed = std::move(axes[i]);
    axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(i));
    check_slide_stride(removed.tag);
    std::optional<AxisTag> frame = frame_tag(removed.tag);
    if (!frame) KV_PANIC("slide axis({}) should have a label", removed.tag.to_string());
    std::optional<AxisTag> window = window_tag(removed.tag);
    if (!window) KV_PANIC("slide axis({}) should have a label", removed.tag.to_string());
    GenericAxisTagSize<S> frame_axis{std::move(*frame), frame_size(removed.size, slide.window)};
    GenericAxisTagSize<S> window_axis{std::move(*window), slide.window};
    const auto pos = axes.begin() + static_cast<std::ptrdiff_t>(i);
    axes.insert(pos, std::move(window_axis));
    axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(i), std::move(frame_axis));
  }
  for (const auto& stride : strides) {
    auto& axis = axes[find_axis(axes, stride.axis)];
    axis.size = size_div_ceil(axis.size, stride.step);
  }
  for (const auto& broadcast : broadcasts) {
    axes.push_back(GenericAxisTagSize<S>{broadcast.axis, broadcast.size});
  }
  return shape;
}

template <class S>
Result<void> GenericRead<S>::verify() const {
  const auto& axes = input_shape();
  TagSet tags;
  tags.reserve(axes.size());
  for (const auto& axis : axes) {
    if (!tags.insert(axis.tag).second) return err("all axis tags should be unique");
  }
  for (const auto& axis : axes) {
    if (!axis.tag.is_label_stride()) return err("axis_tag should be label_stride");
  }
  for (const auto& padding : paddings) {
    if (!contains_tag(tags, padding.axis)) return err("axis should be contained in the given shape");
  }
  for (const auto& slide : slides) {
    auto it = tags.find(slide.axis);
    if (it == tags.end()) {
      return err("axis({}) should be contained in the given shape", slide.axis.to_string());
    }
    tags.erase(it);
    // Every tag in the set is a `LabelStride` here, so both derived tags exist.
    tags.insert(*frame_tag(slide.axis));
    tags.insert(*window_tag(slide.axis));
  }
  for (const auto& stride : strides) {
    if (!contains_tag(tags, stride.axis)) return err("axis should be contained in the given shape");
  }
  for (const auto& broadcast : broadcasts) {
    if (contains_tag(tags, broadcast.axis) || !broadcast.axis.is_label_stride()) {
      return err("all axis tags should be unique");
    }
  }
  const auto* double_sub = std::get_if<Subtraction::Double>(&subtraction.data);
  if (double_sub != nullptr && (!paddings.empty() || !slides.empty())) {
    return err("subtraction with double values is not supported with padding, sliding, and tiling");
  }
  std::vector<int32_t> values;
  if (const auto* single = std::get_if<Subtraction::Single>(&subtraction.data)) {
    values = {single->value};
  } else if (double_sub != nullptr) {
    values = {double_sub->values[0], double_sub->values[1]};
  }
  if (std::holds_alternative<Subtraction::Single>(subtraction.data) || double_sub != nullptr) {
    const ElementKind kind = table_lookup_output_element_type().kind();
    auto all_within = [&](int32_t lo, int32_t hi) {
      return std::all_of(values.begin(), values.end(), [&](int32_t v) { return lo <= v && v <= hi; });
    };
    if (kind == ElementKind::RawInt4) {
      if (!all_within(-8, 7)) return err("subtraction value should be i4");
    } else if (kind == ElementKind::RawInt8) {
      if (!all_within(-128, 127)) return err("subtraction value should be i8");
    } else {
      return err("subtraction is only supported with RawInt4 and RawInt8");
    }
  }
  if (has_transmutation) {
    const ElementKind kind = input.element_type.kind();
    if (kind != ElementKind::Float32 && kind != ElementKind::RawInt32 && kind != ElementKind::Int32) {
      return err("transmutation is only supported with 32bit element type");
    }
    if (input.element_type == output_element_type()) {
      return err("transmutation input/output type should be different");
    }
  }
  return {};
}

template <class S>
Result<void> GenericRead<S>::verify(const GenericRead* subtraction_tensor) const {
  KV_TRY(verify());
  if (subtraction_tensor == nullptr) {
    KV_ENSURE(!has_subtraction_tensor(), "!self.has_subtraction_tensor()");
    return {};
  }
  const GenericRead& sub = *subtraction_tensor;
  KV_ENSURE(has_subtraction_tensor(), "self.has_subtraction_tensor()");
  const ElementKind sub_kind = sub.input.element_type.kind();
  KV_ENSURE(sub_kind == ElementKind::RawInt4 || sub_kind == ElementKind::RawInt8,
            "matches!(subtraction_tensor.input.element_type, ElementType::RawInt4 |\n"
            "ElementType::RawInt8)");
  const ElementType own = table_lookup_output_element_type();
  if (own != sub.input.element_type) {
    return err(
        "self.table_lookup_output_element_type() ({}) != &subtraction_tensor.input().element_type "
        "({})",
        debug_string(own), debug_string(sub.input.element_type));
  }
  KV_ENSURE(sub.paddings.empty(), "subtraction_tensor.paddings.is_empty()");
  KV_ENSURE(sub.slides.empty(), "subtraction_tensor.slides.is_empty()");
  KV_ENSURE(sub.strides.empty(), "subtraction_tensor.strides.is_empty()");
  KV_ENSURE(sub.subtraction.is_none(), "subtraction_tensor.subtraction == Subtraction::None");
  const GenericTaggedShape<S> sub_shape = sub.output_shape();
  if (sub_shape.inner != input_shape()) {
    return err("&subtraction_tensor.output_shape() ({}) != self.input_shape() ({})",
               axis_list_text(sub_shape.inner), axis_list_text(input_shape()));
  }
  return {};
}

template <class S>
Result<void> GenericRead<S>::verify_table_lookup(const GenericRead* table) const {
  if (table == nullptr) {
    KV_ENSURE(!has_table_lookup(), "!self.has_table_lookup()");
    return {};
  }
  KV_ENSURE(has_table_lookup(), "self.has_table_lookup()");
  if (has_transmutation) return err("TODO: table lookup with transmutation is not supported");
  std::unordered_set<const AxisTag*, TagRefHash, TagRefEqual> index_tags;
  for (const auto& index_axis : input_shape()) index_tags.insert(&index_axis.tag);
  for (const auto& table_axis : table->input_shape()) {
    if (index_tags.contains(&table_axis.tag)) return err("table and index should have disjoint tags");
  }
  KV_ENSURE(output_element_type() == table->output_element_type(),
            "self.output_element_type() == table.output_element_type()");
  KV_ENSURE(table->broadcasts.empty(), "table.broadcasts.is_empty()");
  KV_ENSURE(table->paddings.empty(), "table.paddings.is_empty()");
  KV_ENSURE(table->slides.empty(), "table.slides.is_empty()");
  KV_ENSURE(table->strides.empty(), "table.strides.is_empty()");
  KV_ENSURE(table->subtraction.is_none(), "table.subtraction == Subtraction::None");
  return {};
}

template struct GenericRead<uint64_t>;
template struct GenericRead<SymExpr>;

}  // namespace korvane::ir

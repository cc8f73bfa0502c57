#include "ir/kernel_write/write.h"

#include <algorithm>
#include <compare>
#include <functional>

#include <fmt/core.h>


namespace korvane::ir {

namespace {

using K = ElementKind;

std::strong_ordering cmp_entry(const AxisTagSize& a, const AxisTagSize& b) { return a <=> b; }
std::strong_ordering cmp_entry(const DynamicAxisTagSize& a, const DynamicAxisTagSize& b) {
  if (auto c = a.tag <=> b.tag; c != 0) return c;
  return SymExpr::cmp(a.size, b.size);
}

template <class S>
std::vector<const GenericAxisTagSize<S>*> sorted_non_unit(const GenericTaggedShape<S>& shape) {
  std::vector<const GenericAxisTagSize<S>*> out;
  for (const auto& axis : shape.inner)
    if (!is_unit_size(axis.size)) out.push_back(&axis);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto* a, const auto* b) { return cmp_entry(*a, *b) < 0; });
  return out;
}

template <class S>
std::string listing(const std::vector<const GenericAxisTagSize<S>*>& axes) {
  std::string out = "[";
  for (size_t i = 0; i < axes.size(); ++i) {
    if (i > 0) out += ", ";
    out += axes[i]->to_string();
  }
  return out + "]";
}

bool is_32_bit_kind(K k) { return k == K::Float32 || k == K::RawInt32 || k == K::Int32; }

Result<void> verify_transmutation(const ElementType& in, const ElementType& out) {
  if (in == out) return err("has_transmutation should change type");
  if (in.kind() != K::Float32 && in.kind() != K::RawInt32)
    return err("has_transmutation is only supported for float32 <-> raw_int32");
  if (!is_32_bit_kind(out.kind())) return err("only support 32 bit transmutation");
  return {};
}

Result<void> verify_conversion(const ElementType& in, const ElementType& out) {
  const K ik = in.kind();
  const K ok = out.kind();
  if (ik == ok || has_same_raw_type(in, out)) return {};
  if (ik == K::Float32) {
    const ElementType computed = KV_TRY(out.computation_type());
    if (computed.kind() == K::Float32) return {};
  } else if (ik == K::RawInt32 || ik == K::Int32) {
    switch (ok) {
      case K::Bool:
      case K::RawInt4:
      case K::RawInt8:
      case K::RawInt16:
      case K::Int8:
      case K::Int4:
        return {};
      default:
        break;
    }
  }
  return err("Unsupported conversion in commit unit: {} -> {}", to_string(in), to_string(out));
}

}  // namespace

template <class S>
std::string descriptor_text(const GenericTensorDescriptor<S>& descriptor) {
  return fmt::format("shape: {}, element_type: {}", descriptor.shape.to_string(),
                     to_string(descriptor.element_type));
}
template std::string descriptor_text(const TensorDescriptor&);
template std::string descriptor_text(const SymTensorDescriptor&);

Result<void> relabel_tag(AxisTag& tag, const LabelMap& map) {
  const AxisTagLabel* label = tag.get_label();
  if (label == nullptr) return {};
  const auto it = map.find(std::string(label->text()));
  if (it == map.end()) return err("label {} not in relabel map", label->text());
  tag.set_label(AxisTagLabel::owned(it->second));
  return {};
}

template <class S>
Result<void> GenericWrite<S>::verify() const {
  for (const auto& axis : input.shape.inner) {
    if (!axis.tag.is_label_stride() && !axis.tag.is_label_symbolic_stride())
      return err("axis_tag should be label_stride");
  }
  const auto in_axes = sorted_non_unit(input.shape);
  const auto out_axes = sorted_non_unit(output.shape);
  const bool same = in_axes.size() == out_axes.size() &&
                    std::equal(in_axes.begin(), in_axes.end(), out_axes.begin(),
                               [](const auto* a, const auto* b) { return *a == *b; });
  if (!same) {
    return err(
        "self.input_shape().iter().filter(|x| x.size !=\nT::one()).sorted().collect_vec() ({}) != "
        "self.output_shape().iter().filter(|x| x.size !=\nT::one()).sorted().collect_vec() ({})",
        listing(in_axes), listing(out_axes));
  }
  if (has_transmutation) return verify_transmutation(input.element_type, output.element_type);
  return verify_conversion(input.element_type, output.element_type);
}

template <class S>
Result<void> GenericWrite<S>::relabel(const LabelMap& map)
  requires std::same_as<S, uint64_t>
{
  for (auto& axis : input.shape.inner) KV_TRY(relabel_tag(axis.tag, map));
  for (auto& axis : output.shape.inner) KV_TRY(relabel_tag(axis.tag, map));
  return {};
}

template <class S>
std::vector<ListingRow> GenericWrite<S>::listing_rows() const {
  std::string out = descriptor_text(output);
  if (has_transmutation) out += " (transmute)";
  return {{"Write", descriptor_text(input)}, {"", std::move(out)}};
}

template struct GenericWrite<uint64_t>;
template struct GenericWrite<SymExpr>;

}  // namespace korvane::ir

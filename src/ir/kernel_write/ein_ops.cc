#include "ir/kernel_write/ein_ops.h"

#include <functional>
#include <unordered_set>

#include <fmt/core.h>

#include "base/fxhash.h"

namespace korvane::ir {

namespace {

// Tags held by reference, hashed and compared as tags.
struct TagRefHash {
  size_t operator()(const AxisTag* tag) const { return FxHash{}(*tag); }
};
struct TagRefEq {
  bool operator()(const AxisTag* a, const AxisTag* b) const { return *a == *b; }
};
using TagSet = std::unordered_set<const AxisTag*, TagRefHash, TagRefEq>;

// The distinct tags of the axes whose size is not one, with their listing
// in order of first appearance.
template <class S>
TagSet non_trivial_tags(const GenericTaggedShape<S>& shape, std::string& listing) {
  TagSet set;
  listing = "{";
  for (const auto& axis : shape.inner) {
    if (is_unit_size(axis.size)) continue;
    if (!set.insert(&axis.tag).second) continue;
    if (set.size() > 1) listing += ", ";
    listing += axis.tag.to_string();
  }
  listing += "}";
  return set;
}

bool same_sets(const TagSet& a, const TagSet& b) {
  if (a.size() != b.size()) return false;
  for (const AxisTag* tag : a)
    if (!b.contains(tag)) return false;
  return true;
}

}  // namespace

template <class S>
Result<GenericEinOps<S>> GenericEinOps<S>::create(GenericTensorDescriptor<S> lhs,
                                                  GenericTensorDescriptor<S> rhs) {
  std::string lhs_listing;
  std::string rhs_listing;
  const TagSet lhs_tags = non_trivial_tags(lhs.shape, lhs_listing);
  const TagSet rhs_tags = non_trivial_tags(rhs.shape, rhs_listing);
  if (!same_sets(lhs_tags, rhs_tags)) {
    return err("lhs and rhs should have same tags: lhs non-trivial tags ({}) != rhs non-trivial tags ({})",
               lhs_listing, rhs_listing);
  }
  GenericEinOps ops;
  ops.reduce.input = std::move(lhs);
  return ops;
}

template <class S>
Result<GenericEinOps<S>> GenericEinOps<S>::reduced(GenericTensorDescriptor<S> input,
                                                   std::vector<AxisTag> axes, ReduceMode mode) && {
  if (!reduce.axes.empty()) return err("already reduced");
  reduce.input = std::move(input);
  reduce.axes = std::move(axes);
  reduce.mode = mode;
  reduce.source.clear();
  return std::move(*this);
}

template <class S>
Result<void> GenericEinOps<S>::verify() const {
  if (!is_dpe_supported_mode(reduce.mode)) return err("DPE allows only add and max for reducing");
  TagSet tags;
  for (const auto& axis : reduce.input.shape.inner) {
    if (!axis.tag.is_label_stride()) return err("axis_tag should be label_stride");
    tags.insert(&axis.tag);
  }
  for (const AxisTag& tag : reduce.axes)
    if (!tags.contains(&tag)) return err("reduced tags should exist");
  const ElementKind kind = reduce.input.element_type.kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::RawInt32)
    return err("unsupported element type for reduce");
  return {};
}

template <class S>
Result<void> GenericEinOps<S>::relabel(const LabelMap& map)
  requires std::same_as<S, uint64_t>
{
  for (auto& axis : reduce.input.shape.inner) KV_TRY(relabel_tag(axis.tag, map));
  for (AxisTag& tag : reduce.axes) KV_TRY(relabel_tag(tag, map));
  return {};
}

template <class S>
std::vector<ListingRow> GenericEinOps<S>::listing_rows() const {
  std::vector<ListingRow> rows;
  rows.emplace_back("EinOps", descriptor_text(reduce.input));
  if (!mul_source.empty()) rows.emplace_back("", fmt::format("(mul source: {})", mul_source));
  std::string line = fmt::format("reduce: {} ", reduce_mode_text(reduce.mode));
  for (size_t i = 0; i < reduce.axes.size(); ++i) {
    if (i > 0) line += ", ";
    line += reduce.axes[i].to_string();
  }
  if (!reduce.source.empty()) line += "      // " + reduce.source;
  rows.emplace_back("", std::move(line));
  return rows;
}

template struct GenericEinOps<uint64_t>;
template struct GenericEinOps<SymExpr>;

}  // namespace korvane::ir

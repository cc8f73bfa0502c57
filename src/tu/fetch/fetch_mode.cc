#include "tu/fetch/fetch_mode.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"
#include "base/overloaded.h"
#include "config/global.h"

namespace korvane::tu {

const ElementType* FetchMode::value_type() const {
  if (const auto* t = std::get_if<TableLookUp>(&value)) return &t->value_type;
  if (const auto* t = std::get_if<MultipleTableLookUp>(&value)) return &t->value_type;
  return nullptr;
}

std::string FetchMode::debug_string() const {
  return std::visit(
      Overloaded{
          [](const TensorLoop&) { return std::string("TensorLoop"); },
          [](const IndirectLoop& m) {
            return fmt::format("IndirectLoop {{ indirect_axis: {}, indirect_indices: .. }}", m.indirect_axis);
          },
          [](const TableLookUp& m) {
            return fmt::format(
                "TableLookUp {{ table: {}, value_type: {}, table_dup_count: {}, is_paired_key_value: {} }}",
                m.table ? "Some(..)" : "None", korvane::debug_string(m.value_type), m.table_dup_count,
                m.is_paired_key_value);
          },
          [](const TensorLoopWithZeropoints& m) {
            return fmt::format("TensorLoopWithZeropoints {{ output_element_type: {}, zero_points_shape: {} }}",
                               korvane::debug_string(m.output_element_type), m.zero_points_shape);
          },
          [](const MultipleTableLookUp& m) {
            return fmt::format(
                "MultipleTableLookUp {{ tables: {}, value_type: {}, tiled_axis_tag: {}, table_dup_count: {} }}",
                m.tables.size(), korvane::debug_string(m.value_type), m.tiled_axis_tag, m.table_dup_count);
          },
      },
      value);
}

std::string ScalarZeroPoint::debug_string() const {
  if (const auto* v = std::get_if<int32_t>(&value)) return fmt::format("Static({})", *v);
  return "Dynamic";
}

const ElementType* FetchConversion::element_type() const {
  if (const auto* c = std::get_if<DequantizePerTensor>(&value)) return &c->element_type;
  if (const auto* c = std::get_if<DequantizePerAxis>(&value)) return &c->element_type;
  return nullptr;
}

std::string FetchConversion::debug_string() const {
  return std::visit(Overloaded{
                        [](const None&) { return std::string("None"); },
                        [](const DequantizePerTensor& c) {
                          return fmt::format("DequantizePerTensor {{ zero_point: {}, element_type: {} }}",
                                             c.zero_point ? "Some(" + c.zero_point->debug_string() + ")" : "None",
                                             korvane::debug_string(c.element_type));
                        },
                        [](const DequantizePerAxis& c) {
                          return fmt::format("DequantizePerAxis {{ axis: {}, element_type: {} }}", c.axis,
                                             korvane::debug_string(c.element_type));
                        },
                    },
                    value);
}

const std::optional<std::vector<AxisTagSize>>& OuterInSliceShape::get(AxisClass c) const {
  switch (c) {
    case AxisClass::Chip: return chip_shape;
    case AxisClass::Cluster: return cluster_shape;
    case AxisClass::Partitioning: return partitioning_shape;
    case AxisClass::InSlice:
      panic("internal error: entered unreachable code: do not use AxisClass::InSlice to access OuterInSliceShape");
    default:
      panic("internal error: entered unreachable code");
  }
}

std::optional<CustomBases> classify_custom_bases(std::span<const int64_t> bases) {
  const uint64_t group = global_config().num_slices();
  if (group == 0) panic("chunk size must be non-zero");
  const size_t whole = bases.size() / group;
  bool uniform = true;
  for (size_t g = 0; g < whole && uniform; ++g) {
    const auto chunk = bases.subspan(g * group, group);
    uniform = std::all_of(chunk.begin(), chunk.end(), [&](int64_t v) { return v == chunk.front(); });
  }
  if (uniform) {
    CustomBases::PerCluster per_cluster;
    bool all_zero = true;
    for (size_t g = 0; g < whole; ++g) {
      Result<hw::ClusterIndex> index = hw::ClusterIndex::from_flat(g);
      if (!index) panic(index.error().message());
      const int64_t base = bases[g * group];
      all_zero = all_zero && base == 0;
      per_cluster.bases.push_back(CustomBases::ClusterBase{index->chip, index->cluster, static_cast<uint64_t>(base)});
    }
    if (all_zero) return std::nullopt;
    return CustomBases{std::move(per_cluster)};
  }
  CustomBases::PerSlice per_slice;
  for (int64_t b : bases) per_slice.bases.push_back(static_cast<uint64_t>(b));
  return CustomBases{std::move(per_slice)};
}

}  // namespace korvane::tu

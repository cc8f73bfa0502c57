#include "hw/vector_route_unit.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "base/check.h"
#include "config/global.h"
#include "hw/register_walk.h"

namespace korvane::hw {

static_assert(walk::byte_size<VectorRouteUnit>() == VectorRouteUnit::SIZE);

RouteSource route_source_of(RouteDestination destination) {
  switch (destination) {
    case RouteDestination::NextSlice:
      return RouteSource::FromDistributeChannel;
    case RouteDestination::ReduceUnit:
      return RouteSource::FromVRU;
    case RouteDestination::ArithmeticUnit:
      return RouteSource::FromVAU;
  }
  panic_unreachable();
}

namespace {

BitField<RouteSource> input_field_of(RouteDestination destination) {
  switch (destination) {
    case RouteDestination::NextSlice:
      return VectorRouteUnitSource::gacc_out_source;
    case RouteDestination::ReduceUnit:
      return VectorRouteUnitSource::reduce_unit_source;
    case RouteDestination::ArithmeticUnit:
      return VectorRouteUnitSource::arith_unit_source;
  }
  panic_unreachable();
}

}  // namespace

VectorRouteUnitSource VectorRouteUnitSource::data_path_only() {
  VectorRouteUnitSource s;
  s.set(ve_data_io_source, RouteSource::FromDataPath);
  return s;
}

bool VectorRouteUnitSource::has_data_io_source() const { return get(ve_data_io_source) != RouteSource::Null; }

VectorRouteUnitSource VectorRouteUnitSource::route_through(RouteDestination destination) const {
  const RouteSource c = route_source_of(destination);
  const RouteSource v = get(ve_data_io_source);
  const RouteSource previous = enum_index(v) >= 2 ? v : RouteSource::FromDataPath;
  VectorRouteUnitSource out = *this;
  out.set(input_field_of(destination), previous);
  out.set(ve_data_io_source, c);
  return out;
}

Result<VectorRouteUnitSource> VectorRouteUnitSource::register_destination(RouteDestination destination) const {
  const RouteSource c = route_source_of(destination);
  if (get(ve_data_io_source) == c) return *this;
  for (auto field : {gacc_out_source, reduce_unit_source, arith_unit_source})
    if (get(field) == c) return err("{} is already registered destination", destination);
  return route_through(destination);
}

bool VectorRouteUnit::is_enabled() const { return vector_route_unit_source.has_data_io_source(); }

std::array<uint8_t, VectorRouteUnit::SIZE> VectorRouteUnit::to_bytes() const { return walk::to_bytes(*this); }

VectorRouteUnit VectorRouteUnit::from_bytes(std::span<const uint8_t, SIZE> bytes) {
  return walk::from_bytes<VectorRouteUnit>(bytes.data());
}

std::string VectorRouteUnit::debug() const { return walk::debug_fields(*this); }

namespace {

// A field value the builder got from the pass; out of range, the register
// model's out-of-bounds text as an error value.
template <class R, class K>
Result<void> set_checked(R& record, BitField<K> field, uint64_t value) {
  if (!record.try_set(field, value))
    return err("value out of bounds for field {}.{}", R::NAME, R::kv_fields[field.index].name);
  return {};
}

Error out_of_range() { return RegisterError::out_of_range().to_error(); }

}  // namespace

Result<VectorRouteUnit> build_vector_route_unit(const VectorRoutePass& pass) {
  VectorRouteUnit unit;
  if (!pass.reduce) {
    unit.vector_route_unit_source =
        pass.cast_compaction ? VectorRouteUnitSource::data_path_only() : VectorRouteUnitSource{};
    const unsigned t = std::countr_zero(global_config().num_slices()) % 32;
    unit.route_mask = static_cast<uint8_t>((uint64_t{1} << t) - 1);
    unit.route_group_size = 0;
  } else {
    const ReduceStageRoute& reduce = *pass.reduce;
    unit.vector_route_unit_source =
        VectorRouteUnitSource{}.route_through(RouteDestination::ReduceUnit).route_through(RouteDestination::NextSlice);
    if (reduce.route_mask > 255) return std::unexpected(out_of_range());
    unit.route_mask = static_cast<uint8_t>(reduce.route_mask);
    unit.route_group_size = static_cast<uint8_t>(std::countr_zero(reduce.group_bitmap));
    if (unit.route_mask != 0) {
      const size_t n = std::max(reduce.index_limits.size(), reduce.index_strides.size());
      if (n > 255 || n > unit.index_limits.size()) return std::unexpected(out_of_range());
      if (reduce.index_limits.size() != reduce.index_strides.size())
        panic("itertools: .zip_eq() reached end of one iterator before the other");
      std::array<uint16_t, 8> limits{};
      std::array<int16_t, 8> strides{};
      for (size_t i = 0; i < n; ++i) {
        const int64_t l = reduce.index_limits[i];
        const int64_t s = reduce.index_strides[i];
        if (l < std::numeric_limits<int16_t>::min() || l > std::numeric_limits<int16_t>::max() ||
            s < std::numeric_limits<int16_t>::min() || s > std::numeric_limits<int16_t>::max())
          return std::unexpected(out_of_range());
        limits[i] = static_cast<uint16_t>(l);
        strides[i] = static_cast<int16_t>(s);
      }
      unit.index_limits = limits;
      unit.index_strides = strides;
    }
    const BitField<Bits> dims[] = {OriginalAxisDims::lowered_dim0, OriginalAxisDims::lowered_dim1,
                                   OriginalAxisDims::lowered_dim2, OriginalAxisDims::lowered_dim3,
                                   OriginalAxisDims::lowered_dim4, OriginalAxisDims::lowered_dim5,
                                   OriginalAxisDims::lowered_dim6, OriginalAxisDims::lowered_dim7};
    const BitField<Bits> partitions[] = {OriginalAxisDims::partition0, OriginalAxisDims::partition1,
                                         OriginalAxisDims::partition2, OriginalAxisDims::partition3};
    for (size_t i = 0; i < 8; ++i) KV_TRY(set_checked(unit.original_dim, dims[i], reduce.lowered_dims[i]));
    for (size_t i = 0; i < 4; ++i) KV_TRY(set_checked(unit.original_dim, partitions[i], reduce.partitions[i]));
    unit.valid_generator_mode = reduce.valid_generator_mode;
    unit.lowered_limit = reduce.lowered_limit;
    unit.lowered_stride = reduce.lowered_stride;
    unit.original_valid_count = reduce.original_valid_count;
    unit.slice_mask = reduce.slice_mask;
    unit.slice_match = reduce.slice_match;
  }
  if (pass.cast_compaction) {
    if (pass.cast_compaction->count > 255) return std::unexpected(out_of_range());
    unit.cast_compaction_mode.set(CastCompactionMode::mode, pass.cast_compaction->mode);
    KV_TRY(set_checked(unit.cast_compaction_mode, CastCompactionMode::count, pass.cast_compaction->count));
  }
  return unit;
}

}  // namespace korvane::hw

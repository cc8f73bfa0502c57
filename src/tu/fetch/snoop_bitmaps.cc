#include "tu/fetch/snoop_bitmaps.h"

#include <map>

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/projection/projection.h"

namespace korvane::tu {

namespace {

// base + sum(index * stride) of every index tuple, outermost axis slowest.
std::vector<int64_t> positions(const std::vector<std::pair<uint64_t, int64_t>>& axes, int64_t base) {
  std::vector<int64_t> out{base};
  for (const auto& [size, stride] : axes) {
    std::vector<int64_t> next;
    next.reserve(out.size() * size);
    for (int64_t p : out) {
      for (uint64_t i = 0; i < size; ++i) next.push_back(p + static_cast<int64_t>(i) * stride);
    }
    out = std::move(next);
  }
  return out;
}

std::vector<int64_t> positions(const Projection& p) {
  std::vector<std::pair<uint64_t, int64_t>> axes;
  for (const AxisTagSizeStride& a : p.axes) axes.emplace_back(a.size, a.stride);
  return positions(axes, p.base);
}

Projection or_stop(Result<Projection> r) {
  if (!r) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", r.error().message()));
  return *std::move(r);
}

uint64_t bit_index(int64_t v) {
  if (v < 0) panic(fmt::format("called `Result::unwrap()` on an `Err` value: TryFromIntError(())"));
  return static_cast<uint64_t>(v);
}

std::vector<hw::SliceBitmap> dim1_bitmaps(const BroadcastKind::CustomDim1Broadcast& kind, const MultiShape& input) {
  std::map<uint64_t, const CustomBroadcastAxisInfo*> by_stride;
  for (const CustomBroadcastAxisInfo& a : kind.broadcast_axes) by_stride[a.class_stride] = &a;
  struct Record {
    uint64_t size;
    uint64_t class_stride;
    uint64_t slice_size;
    bool matched;
  };
  std::vector<Record> records;
  uint64_t s = 1;
  const std::span<const AxisProj> axes = input.get_shape(AxisClass::Partitioning);
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    const uint64_t size = it->packed_size();
    auto found = by_stride.find(s);
    const bool matched = found != by_stride.end();
    records.push_back(Record{size, s, matched ? found->second->slice_size : 0, matched});
    s *= size;
  }
  std::reverse(records.begin(), records.end());
  std::vector<std::pair<uint64_t, int64_t>> broadcast_axes;
  for (const Record& r : records) {
    if (r.matched) broadcast_axes.emplace_back(r.slice_size, static_cast<int64_t>(r.class_stride));
  }
  const std::vector<int64_t> snooped = positions(broadcast_axes, 0);
  // Every index tuple over the records; only unmatched records move the
  // receiving slice's base.
  std::vector<std::pair<uint64_t, int64_t>> tuple_axes;
  for (const Record& r : records) tuple_axes.emplace_back(r.size, r.matched ? 0 : static_cast<int64_t>(r.class_stride));
  std::vector<hw::SliceBitmap> out;
  for (int64_t base : positions(tuple_axes, 0)) {
    hw::SliceBitmap b;
    for (int64_t p : snooped) b.set(bit_index(base + p));
    out.push_back(b);
  }
  return out;
}

std::optional<std::vector<hw::SliceBitmap>> custom_bitmaps(const BroadcastKind::CustomBroadcast& kind,
                                                           const MultiShape& input) {
  const uint64_t n = global_config().num_slices();
  std::vector<std::pair<int64_t, int64_t>> pairs;
  if (kind.stream_partitioning_shape) {
    const std::vector<int64_t> a = positions(
        or_stop(class_read_projection(input, *kind.stream_partitioning_shape, AxisClass::Partitioning)));
    const std::vector<int64_t> b = positions(or_stop(
        class_read_projection(kind.target_partitioning_shape, *kind.stream_partitioning_shape, AxisClass::Partitioning)));
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (b[i] < 0) panic("called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
      pairs.emplace_back(b[i], a[i]);
    }
  } else {
    const std::vector<int64_t> a =
        positions(or_stop(class_read_projection(input, kind.target_partitioning_shape, AxisClass::Partitioning)));
    for (size_t i = 0; i < a.size(); ++i) pairs.emplace_back(static_cast<int64_t>(i), a[i]);
  }
  ProjectionOptions options;
  options.ram_classes = {{AxisClass::Partitioning, 1}};
  options.stream_classes = {AxisClass::InSlice};
  auto c = ExtProjection::infer(input, kind.in_slice_broadcast_axes, std::move(options));
  if (!c) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", c.error().message()));
  if (!c->is_direct()) panic("called `Result::unwrap()` on an `Err` value: indirect_map is not empty");
  const std::vector<int64_t> snooped = positions(c->projection);
  std::vector<hw::SliceBitmap> out(n);
  for (const auto& [s, o] : pairs) {
    const uint64_t slice = static_cast<uint64_t>(s);
    if (slice >= n) {
      if (snooped.empty()) continue;
      panic(fmt::format("index out of bounds: the len is {} but the index is {}", n, slice));
    }
    for (int64_t q : snooped) out[slice].set(bit_index(q + o));
  }
  bool identity = true;
  for (uint64_t i = 0; i < n && identity; ++i) {
    uint64_t count = 0;
    for (uint64_t b = 0; b < n; ++b) count += out[i].get(b) ? 1 : 0;
    identity = out[i].get(i) && count == 1;
  }
  if (identity) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<hw::SliceBitmap>> custom_snoop_bitmaps(const BroadcastKind& kind,
                                                                 const MultiShape& input_shape,
                                                                 std::optional<std::span<const bool>> flags) {
  if (std::get<0>(kind.topology(input_shape)) != FetchNetworkTopology::Custom) return std::nullopt;
  std::optional<std::vector<hw::SliceBitmap>> kept;
  if (const auto* d = std::get_if<BroadcastKind::CustomDim1Broadcast>(&kind.value)) {
    kept = dim1_bitmaps(*d, input_shape);
  } else if (const auto* c = std::get_if<BroadcastKind::CustomBroadcast>(&kind.value)) {
    kept = custom_bitmaps(*c, input_shape);
  }
  if (!kept) return std::nullopt;
  std::vector<hw::SliceBitmap> out;
  if (!flags) {
    const Config& config = global_config();
    const uint64_t copies = uint64_t{config.num_clusters()} * config.num_chips();
    for (uint64_t i = 0; i < copies; ++i) out.insert(out.end(), kept->begin(), kept->end());
  } else {
    for (bool f : *flags) {
      if (f) {
        out.insert(out.end(), kept->begin(), kept->end());
      } else {
        out.insert(out.end(), kept->size(), hw::SliceBitmap{});
      }
    }
  }
  return out;
}

}  // namespace korvane::tu

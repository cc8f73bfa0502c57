#include "ndarray/dyn_array.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/check.h"
#include "base/error.h"
#include "base/indexer.h"
#include "base/int_math.h"

namespace korvane {

bool is_row_major(std::span<const uint64_t> shape, std::span<const int64_t> strides) {
  for (uint64_t len : shape)
    if (len == 0) return true;
  int64_t expected = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    if (shape[k] == 1) continue;
    if (strides[k] != expected) return false;
    expected = wrapping_mul(expected, static_cast<int64_t>(shape[k]));
  }
  return true;
}

ArrayStrides row_major_strides(std::span<const uint64_t> shape) {
  ArrayStrides strides(shape.size());
  int64_t stride = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = stride;
    stride = wrapping_mul(stride, static_cast<int64_t>(shape[k]));
  }
  return strides;
}

namespace detail {

void check_layout(std::span<const uint64_t> shape, std::span<const int64_t> strides) {
  if (shape.size() != strides.size())
    KV_PANIC("an array layout needs one stride per axis: {} axes but {} strides", shape.size(),
             strides.size());
}

uint64_t checked_element_count(std::span<const uint64_t> shape, std::size_t element_size) {
  constexpr uint64_t LIMIT = std::numeric_limits<int64_t>::max();
  uint64_t count = 1;
  bool empty = false;
  for (uint64_t len : shape) {
    if (len == 0) {
      empty = true;
      continue;
    }
    std::optional<uint64_t> product = checked_mul(count, len);
    if (!product || *product > LIMIT)
      KV_PANIC("an array of shape {} has too many elements", shape);
    count = *product;
  }
  std::optional<uint64_t> bytes = checked_mul(count, uint64_t{element_size});
  if (!bytes || *bytes > LIMIT) KV_PANIC("an array of shape {} has too many elements", shape);
  return empty ? 0 : count;
}

uint64_t element_count(std::span<const uint64_t> shape) {
  uint64_t count = 1;
  for (uint64_t len : shape) count *= len;
  return count;
}

int64_t offset_of(std::span<const uint64_t> shape, std::span<const int64_t> strides,
                  std::span<const uint64_t> index) {
  if (index.size() != shape.size())
    KV_PANIC("an index of {} axes does not fit an array of {} axes", index.size(), shape.size());
  int64_t offset = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    check_index(shape[k], index[k]);
    offset += static_cast<int64_t>(index[k]) * strides[k];
  }
  return offset;
}

std::pair<int64_t, int64_t> resolve_slice(uint64_t len, const AxisSlice& slice) {
  if (slice.step == 0) panic("slice step must not be 0");
  // Lengths of real arrays fit in i64 (checked when they are allocated).
  int64_t axis_len = static_cast<int64_t>(len);
  auto resolve = [&](int64_t i) { return i < 0 ? i + axis_len : i; };
  int64_t start = resolve(slice.start);
  int64_t end = slice.end ? resolve(*slice.end) : axis_len;
  if (start < 0 || start > axis_len)
    KV_PANIC("slice start {} is out of bounds for an axis of length {}", slice.start, len);
  if (end < 0 || end > axis_len)
    KV_PANIC("slice end {} is out of bounds for an axis of length {}", *slice.end, len);
  return {start, std::max(start, end)};
}

int64_t restrict_axis(uint64_t& len, int64_t& stride, const AxisSlice& slice) {
  auto [start, end] = resolve_slice(len, slice);
  uint64_t span = static_cast<uint64_t>(end - start);
  uint64_t abs_step = slice.step < 0 ? uint64_t{0} - static_cast<uint64_t>(slice.step)
                                     : static_cast<uint64_t>(slice.step);
  uint64_t new_len = span / abs_step + (span % abs_step != 0 ? 1 : 0);
  int64_t first = span == 0 ? 0 : slice.step < 0 ? end - 1 : start;
  int64_t offset = wrapping_mul(first, stride);
  len = new_len;
  stride = wrapping_mul(stride, slice.step);
  return offset;
}

std::optional<int64_t> contiguous_block_start(std::span<const uint64_t> shape,
                                              std::span<const int64_t> strides) {
  struct Axis {
    uint64_t magnitude;
    uint64_t len;
  };
  std::vector<Axis> axes;
  int64_t start = 0;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == 0) return std::nullopt;
    if (shape[k] == 1) continue;
    int64_t s = strides[k];
    uint64_t magnitude = s < 0 ? uint64_t{0} - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    axes.push_back({magnitude, shape[k]});
    if (s < 0) start += static_cast<int64_t>(shape[k] - 1) * s;
  }
  std::stable_sort(axes.begin(), axes.end(),
                   [](const Axis& a, const Axis& b) { return a.magnitude < b.magnitude; });
  uint64_t expected = 1;
  for (const Axis& a : axes) {
    if (a.magnitude != expected) return std::nullopt;
    expected *= a.len;
  }
  return start;
}

std::pair<ArrayShape, ArrayStrides> merged_axes(std::span<const uint64_t> shape,
                                                std::span<const int64_t> strides) {
  return indexer::merge_contiguous_axes(shape, strides);
}

void panic_shape_mismatch(std::span<const uint64_t> target, std::span<const uint64_t> source) {
  KV_PANIC("cannot assign an array of shape {} to a view of shape {}", source, target);
}

void panic_element_count(std::span<const uint64_t> shape, std::size_t given) {
  KV_PANIC("an array of shape {} holds {} elements, but {} were given", shape,
           element_count(shape), given);
}

}  // namespace detail
}  // namespace korvane

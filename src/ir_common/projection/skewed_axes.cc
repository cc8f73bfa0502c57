// Modulo-skewed axes as index tables: an axis stored rotated by the
// coordinate of its skewing axis has no single stride, so each one becomes a
// table of the element offsets of every (skewing coordinate, index) pair.
#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/projection/projection.h"

namespace korvane {

namespace {

const AxisTagLabel& label_or_stop(const AxisTag& tag) {
  const AxisTagLabel* l = tag.get_label();
  if (!l) panic_unwrap_none();
  return *l;
}

// A position of the skewing axis's span [d, c * d) reached by the axes of the
// skewing label: the axis and its step in skewing coordinates.
struct SubAxis {
  const AxisDesc* axis;
  uint64_t multiplier;
};

std::vector<SubAxis> skewing_sub_axes(std::span<const AxisDesc> axes, const AxisTag& skew_tag, uint64_t c) {
  const AxisTagLabel& label = label_or_stop(skew_tag);
  const uint64_t d = skew_tag.stride_or_one();
  std::vector<SubAxis> out;
  for (const AxisDesc& a : axes) {
    if (!(label_or_stop(a.tag) == label) || d == 0) continue;
    if (a.tag.is_label_symbolic_stride()) {
      // A symbolic stride counts as 1.
      if (d == 1 && c > 1) out.push_back({&a, 1});
      continue;
    }
    const uint64_t s = a.tag.stride();
    // c * d in 128 bits: a span past 2^64 holds every stride.
    if (s >= d && static_cast<unsigned __int128>(s) < static_cast<unsigned __int128>(c) * d) {
      out.push_back({&a, s / d});
    }
  }
  return out;
}

}  // namespace

ModuloValue ModuloValue::from_skewing_parts(std::vector<AxisDesc> parts, uint64_t offset) {
  if (parts.empty()) panic_unwrap_none();
  if (parts.size() > 1) panic("TODO: split skewing_axis is not supported yet");
  return ModuloValue{std::move(parts[0]), offset};
}

Result<void> IndirectMap::add_modulo_skewed_axes(const ModuloValues& values, std::span<const AxisDesc> axes) {
  for (const AxisDesc& axis : axes) {
    const auto* skewed = std::get_if<AxisTag::ModSkewedLabelStride>(&axis.tag.value);
    if (!skewed) continue;
    const AxisTag& skew_tag = skewed->skewing_axis->tag;
    const uint64_t c = skewed->skewing_axis->size;
    const std::vector<SubAxis> subs = skewing_sub_axes(axes, skew_tag, c);
    if (subs.size() > 1) return err("split skewing axis is not supported yet. it requires elaborate design");
    auto found = values.find(axis.tag);
    if (found == values.end()) return err("failed to find modulo value for axis: {}", axis.tag);
    const int64_t f = found->second.skew_axis.stride;
    const uint64_t g = found->second.skew_offset;
    const uint64_t s_size = axis.size;
    const int64_t t = axis.stride;

    std::vector<uint64_t> coordinates;
    if (subs.empty()) {
      coordinates.push_back(g);
    } else {
      for (uint64_t i = 0; i < subs[0].axis->size; ++i) coordinates.push_back(g + i * subs[0].multiplier);
    }
    std::vector<int64_t> vec;
    vec.reserve(coordinates.size() * s_size);
    for (uint64_t x : coordinates) {
      for (uint64_t y = 0; y < s_size; ++y) {
        if (c == 0) panic("attempt to calculate the remainder with a divisor of zero");
        const auto slot = static_cast<int64_t>((x + y) % c);
        const auto yi = static_cast<int64_t>(y);
        vec.push_back(wrapping_add(wrapping_mul(slot, f), wrapping_mul(yi, wrapping_sub(t, f))));
      }
    }
    std::vector<std::pair<AxisTag, uint64_t>> tags;
    for (const SubAxis& sub : subs) tags.emplace_back(sub.axis->tag, s_size);
    tags.emplace_back(axis.tag, 1);
    insert_indirect_vec(tags, std::move(vec));
  }
  return {};
}

}  // namespace korvane

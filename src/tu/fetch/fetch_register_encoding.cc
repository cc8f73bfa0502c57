#include "tu/fetch/fetch_register_encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/fetch/fetch_mode.h"

namespace korvane::tu {

namespace {

using Mode = hw::MainFetchModeIndirectTableInfo;
using LastDim = hw::MainFetchLastDimInfo;

Result<uint8_t> to_u8(int64_t v) {
  if (v < 0 || v > 255) return err("out of range integral type conversion attempted");
  return static_cast<uint8_t>(v);
}

template <class R, class K>
Result<void> put(R& record, hw::BitField<K> field, typename hw::BitField<K>::value_type value) {
  if (!record.try_set(field, value)) {
    return err("value out of bounds for field {}.{}", R::NAME, R::kv_fields[field.index].name);
  }
  return {};
}

// The loop dimension of the first loop axis with the tag.
std::optional<int64_t> loop_dim_of(const LoopAxes& axes, const AxisTag& tag) {
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i].tag == tag) return static_cast<int64_t>(axes.size()) - 1 - static_cast<int64_t>(i);
  }
  return std::nullopt;
}

Result<void> put_loop_dim(Mode& mode, const FetchEncodingSource& source, const AxisTag& tag) {
  const LoopAxes axes = KV_TRY(source.loop_axes());
  std::optional<int64_t> dim = loop_dim_of(axes, tag);
  if (!dim) panic(fmt::format("internal error: entered unreachable code: no loop axis {}", tag));
  return put(mode, Mode::indirect_access_dim, KV_TRY(to_u8(*dim)));
}

Result<void> put_table(Mode& mode, const ElementType& key_type, const ElementType& value_type, uint64_t pair,
                       uint64_t dup_count) {
  const uint64_t key = key_type.size_in_bits() * pair;
  uint64_t pointer_size = 0;
  switch (key) {
    case 4: pointer_size = 2; break;
    case 8: pointer_size = 0; break;
    case 16: pointer_size = 1; break;
    default: return err("unsupported table lookup key size");
  }
  const uint64_t entry = value_type.size_in_bits() * pair;
  if (entry % 8 != 0) panic("assertion failed: entry_bits % 8 == 0");
  KV_TRY(put(mode, Mode::indirect_table_pointer_size, pointer_size));
  KV_TRY(put(mode, Mode::indirect_pointers_table_entry_size, KV_TRY(to_u8(static_cast<int64_t>(entry / 8)))));
  KV_TRY(put(mode, Mode::tables, KV_TRY(to_u8(static_cast<int64_t>(std::min<uint64_t>(dup_count, 256))))));
  mode.set(Mode::fetch_mode, hw::FetchMode::TableLookUp);
  return {};
}

}  // namespace

Result<hw::MainFetchModeIndirectTableInfo> encode_mode_indirect_table(const FetchEncodingSource& source) {
  Mode mode;
  const ElementType& e = source.element_type;
  KV_TRY(std::visit(
      Overloaded{
          [](const FetchMode::TensorLoop&) -> Result<void> { return {}; },
          [&](const FetchMode::IndirectLoop& m) -> Result<void> {
            std::optional<uint16_t> largest;
            for (const auto& list : m.indirect_indices.indices_vec)
              for (uint16_t i : list) largest = std::max(largest.value_or(0), i);
            if (!largest) panic("called `Option::unwrap()` on a `None` value");
            KV_TRY(put_loop_dim(mode, source, m.indirect_axis));
            mode.set(Mode::fetch_mode, hw::FetchMode::IndirectLoop);
            mode.set(Mode::indirect_table_pointer_size, *largest >= 256 ? 1 : 0);
            return {};
          },
          [&](const FetchMode::TableLookUp& m) -> Result<void> {
            return put_table(mode, e, m.value_type, m.is_paired_key_value ? 2 : 1, m.table_dup_count);
          },
          [&](const FetchMode::TensorLoopWithZeropoints&) -> Result<void> {
            mode.set(Mode::fetch_mode, hw::FetchMode::TensorLoopWithZeropoints);
            return {};
          },
          [&](const FetchMode::MultipleTableLookUp& m) -> Result<void> {
            KV_TRY(put_table(mode, e, m.value_type, 1, m.table_dup_count));
            KV_TRY(put_loop_dim(mode, source, m.tiled_axis_tag));
            mode.set(Mode::table_base_mode, 1);
            return {};
          },
      },
      source.fetch_mode.value));
  return mode;
}

Result<ZeroPointRegisterValues> zero_point_register_values(const FetchEncodingSource& source) {
  const auto* z = std::get_if<FetchMode::TensorLoopWithZeropoints>(&source.fetch_mode.value);
  if (!z) return ZeroPointRegisterValues{};
  const BufferShape& zs = z->zero_points_shape;
  const BufferShape target = source.target_shape();
  ZeroPointRegisterValues out;
  uint64_t count = 0;
  if (zs.tail_shape == target.tail_shape) {
    count = zs.in_slice_volume();
    out.tail_mode = hw::ZeroPointTailMode::Separated;
  } else {
    count = 1;
    for (const auto* list : {&zs.in_slice_shape, &zs.tail_shape})
      for (const AxisTagSize& a : *list) count *= a.size;
  }
  const uint64_t bytes = source.element_type.codegen_size_in_bytes_with_length(count);
  const LoopAxes axes = KV_TRY(source.loop_axes());
  auto is_zero_point_axis = [&](const AxisTag& tag) {
    for (const auto* list : {&zs.in_slice_shape, &zs.tail_shape})
      for (const AxisTagSize& a : *list)
        if (a.tag == tag) return true;
    return false;
  };
  for (size_t d = 0; d < axes.size(); ++d) {
    if (!is_zero_point_axis(axes[axes.size() - 1 - d].tag)) continue;
    if (d > 255) panic("out of range integral type conversion attempted");
    out.zero_point_dims |= static_cast<uint8_t>(1u << (d % 8));
  }
  if (bytes + 31 >= (uint64_t{1} << 21)) panic("out of range integral type conversion attempted");
  out.zero_point_fetch_limit = static_cast<uint16_t>((bytes + 31) / 32);
  return out;
}

Result<LastDimInfo> encode_last_dim_info(const FetchEncodingSource& source, const LastAxisPad* padding) {
  const ElementType& e = source.element_type;
  const uint64_t g = e.codegen_size_in_bits();
  const uint64_t q = g / 4;
  const bool double_int4 = e.kind() == ElementKind::DoubleInt4;
  if (g % 4 != 0 || (double_int4 && q % 2 != 0)) panic("assertion failed: codegen bits are whole nibbles");
  const uint64_t u = double_int4 ? q / 2 : q;

  LastDim word;
  std::array<uint8_t, 8> counts{};
  if (!padding) {
    word.set(LastDim::last_dim_rightmost_valid_count_dim, 8);
    counts.fill(0xFF);
    return LastDimInfo{word, counts};
  }
  const LoopAxes axes = KV_TRY(source.loop_axes());
  const auto n = static_cast<int64_t>(axes.size());
  std::optional<size_t> position;
  for (size_t i = 0; i < axes.size() && !position; ++i)
    if (axes[i].tag == padding->last_axis) position = i;
  if (!position) return err("invalid last axis");
  KV_TRY(put(word, LastDim::last_dim, KV_TRY(to_u8(n - 1 - static_cast<int64_t>(*position)))));

  uint64_t left = 0;
  uint64_t left_mode = 0;
  if (const auto* l = std::get_if<LeftPadding::PadAllValidAxis>(&padding->left_padding.value)) {
    left = l->pad_count * u;
  } else if (const auto* f = std::get_if<LeftPadding::PadFirstValidAxis>(&padding->left_padding.value)) {
    left = f->pad_count * u;
    left_mode = 1;
  }
  KV_TRY(put(word, LastDim::last_dim_left_pad_size, KV_TRY(to_u8(static_cast<int64_t>(std::min<uint64_t>(left, 256))))));
  word.set(LastDim::last_dim_left_pad_mode, left_mode);
  word.set(LastDim::last_dim_pad_value, padding->pad_value);
  word.set(LastDim::pad_order, padding->after_conversion ? 1 : 0);

  auto scaled = [](uint64_t count, uint64_t factor) -> Result<uint8_t> {
    if (count > 255 || count * factor > 255) return err("out of range integral type conversion attempted");
    return static_cast<uint8_t>(count * factor);
  };
  const RightPadding& right = padding->right_padding;
  if (std::holds_alternative<RightPadding::None>(right.value)) {
    counts[0] = KV_TRY(scaled(source.innermost_projection_size(), q));
    word.set(LastDim::last_dim_rightmost_valid_count_dim, 8);
  } else if (const auto* fixed = std::get_if<RightPadding::FixedValidCount>(&right.value)) {
    const std::vector<uint64_t>& vc = fixed->valid_counts;
    if (vc.empty()) panic("index out of bounds: the len is 0 but the index is 0");
    counts[0] = KV_TRY(scaled(vc[0], u));
    if (vc.size() == 1) {
      word.set(LastDim::last_dim_rightmost_valid_count_dim, 8);
    } else if (vc.size() == 2) {
      counts[1] = KV_TRY(scaled(vc[1], u));
      word.set(LastDim::last_dim_rightmost_valid_count_dim, 9);
    } else {
      return err("invalid number of fixed valid counts {}", vc.size());
    }
  } else {
    const std::vector<uint64_t>& vc = std::get<RightPadding::ValidCountPerAxis>(right.value).valid_counts;
    if (vc.empty() || vc.size() > 8) return err("invalid number of valid counts per axis {}", vc.size());
    if (!padding->valid_count_axis) return err("empty valid count axis");
    std::optional<int64_t> dim = loop_dim_of(axes, *padding->valid_count_axis);
    if (!dim) return err("invalid valid count axis");
    KV_TRY(put(word, LastDim::last_dim_rightmost_valid_count_dim, KV_TRY(to_u8(*dim))));
    for (size_t i = 0; i < vc.size(); ++i) {
      if (vc[i] > 255 || vc[i] * u > 255) panic("out of range integral type conversion attempted");
      counts[i] = static_cast<uint8_t>(vc[i] * u);
    }
  }
  return LastDimInfo{word, counts};
}

Result<std::vector<LastDimInfo>> encode_per_slice_last_dim_infos(const FetchEncodingSource& source,
                                                                 std::span<const LastAxisPad* const> paddings) {
  std::vector<LastDimInfo> out;
  out.reserve(paddings.size());
  for (const LastAxisPad* p : paddings) out.push_back(KV_TRY(encode_last_dim_info(source, p)));
  return out;
}

Result<std::vector<LastDimInfo>> encode_last_dim_infos(const FetchEncodingSource& source, const Padding& padding) {
  if (const auto* all = std::get_if<Padding::AllSlice>(&padding.value)) {
    return std::vector<LastDimInfo>{KV_TRY(encode_last_dim_info(source, all->padding.get()))};
  }
  const std::vector<PaddingOneSlice>& list = std::get<Padding::PerSlice>(padding.value).paddings;
  const uint64_t g = global_config().num_slices();
  if (g == 0) panic("chunk size must be non-zero");
  if (list.empty()) panic("called `Option::unwrap()` on a `None` value");
  const size_t first = std::min<size_t>(g, list.size());
  for (size_t start = first; start < list.size(); start += g) {
    const size_t len = std::min<size_t>(g, list.size() - start);
    if (len != first || !std::equal(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(first),
                                    list.begin() + static_cast<std::ptrdiff_t>(start))) {
      return err("All clusters should have same paddings");
    }
  }
  std::vector<const LastAxisPad*> paddings;
  for (size_t i = 0; i < first; ++i) paddings.push_back(list[i].get());
  return encode_per_slice_last_dim_infos(source, paddings);
}

Result<FetchSequencerRegisterValues> merge_fetch_info(std::vector<LastDimInfo> last_dim_infos, Mode mode,
                                                      const ConversionInfo& conversion,
                                                      const ZeroPointRegisterValues& zero_points) {
  KV_TRY(put(mode, Mode::num_zero_points, conversion.num_zero_points));
  if (!last_dim_infos.empty()) {
    const auto code = static_cast<uint64_t>(conversion.type_conversion);
    if (code > 15) return err("value out of bounds for field MainFetchLastDimInfo.type_conversion");
    for (auto& [word, counts] : last_dim_infos) {
      word.set(LastDim::type_conversion, conversion.type_conversion);
      if (conversion.last_dim) {
        const uint64_t current = word.get(LastDim::last_dim);
        if (current != 0 && current != *conversion.last_dim) return err("conflict in last_dim");
        KV_TRY(put(word, LastDim::last_dim, *conversion.last_dim));
      }
      word.set(LastDim::zero_point_dims, zero_points.zero_point_dims);
    }
  }
  mode.set(Mode::zero_point0, static_cast<uint8_t>(conversion.zero_points[0]));
  mode.set(Mode::zero_point1, static_cast<uint8_t>(conversion.zero_points[1]));
  mode.set(Mode::zero_point_tail_mode, zero_points.tail_mode);
  return FetchSequencerRegisterValues{std::move(last_dim_infos), mode, zero_points.zero_point_fetch_limit};
}

}  // namespace korvane::tu

#include "tu/compute/tensor_register_file_sequencer.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/global.h"
#include "hw/register_error.h"
#include "ir_common/dma/korvops.h"
#include "tu/compute/element_type_rules.h"

namespace korvane::tu {

namespace {

bool is_double_int4(const ElementType& t) { return t.kind() == ElementKind::DoubleInt4; }

uint32_t log2_of(uint64_t v) { return static_cast<uint32_t>(std::countr_zero(v)); }

}  // namespace

Result<TensorRegisterFileSequencer> TensorRegisterFileSequencer::create(const BufferShape& shape,
                                                                        const ElementType& element_type,
                                                                        uint64_t base) {
  TensorRegisterFileSequencer s;
  s.sequencer.target_tail_shape_alignment = mac_width(element_type);
  s.sequencer.source_shape = shape;
  s.sequencer.element_type = element_type;
  const StridedShape strided = korvops::strided_shape_with_aligned_outer(shape);
  s.sequencer.projection = strided.to_projection();
  const uint64_t base_bytes = element_type.size_in_bytes_with_length(base);
  if (base_bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(hw::RegisterError::out_of_range().to_error());
  }
  s.sequencer.projection.base += static_cast<int64_t>(base_bytes);
  return s;
}

Result<TensorRegisterFileSequencer> TensorRegisterFileSequencer::with_mac_rows_axes(std::vector<AxisTagSize> axes) && {
  mac_rows_axes = std::move(axes);
  const uint64_t rows = mac_rows();
  const uint64_t height = global_config().mac_height();
  std::vector<uint64_t> permitted;
  for (uint64_t p = 1; p <= height; p <<= 1) permitted.push_back(p);
  if (std::find(permitted.begin(), permitted.end(), rows) == permitted.end()) {
    return err("invalid mac_rows: {}. Permitted values are {}", rows, permitted);
  }
  return std::move(*this);
}

Result<TensorRegisterFileSequencer> TensorRegisterFileSequencer::permute(std::span<const uint64_t> positions) && {
  const uint64_t read_axes = reg_read_axes().first.size();
  std::vector<AxisTagSizeStride>& stored = sequencer.projection.axes;
  const uint64_t n = stored.size();
  std::vector<bool> seen(n, false);
  for (uint64_t p : positions) {
    // A position must name a stored axis once; the pair axis of a DoubleInt4
    // read is not a stored axis.
    if (p >= read_axes || p >= n || seen[p]) return err("invalid permutation");
    seen[p] = true;
  }
  std::vector<uint64_t> order(positions.begin(), positions.end());
  for (uint64_t k = order.size(); k < n; ++k) order.push_back(k);
  if (order.size() != n) {
    KV_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", order.size(), n);
  }
  std::vector<AxisTagSizeStride> permuted;
  permuted.reserve(n);
  for (uint64_t p : order) permuted.push_back(stored[p]);
  stored = std::move(permuted);
  return std::move(*this);
}

uint64_t TensorRegisterFileSequencer::mac_rows() const {
  uint64_t v = 1;
  for (const auto& a : mac_rows_axes) v *= a.size;
  return v;
}

ElementType TensorRegisterFileSequencer::read_element_type() const {
  return reg_read_element_type(sequencer.element_type, int4_to_int8);
}

uint64_t TensorRegisterFileSequencer::read_mac_width() const { return mac_width(read_element_type()); }

ElementType TensorRegisterFileSequencer::output_element_type() const {
  return trf_output_element_type(sequencer.element_type, int4_to_int8);
}

std::pair<std::vector<AxisTagSizeStride>, int64_t> TensorRegisterFileSequencer::reg_read_axes() const {
  std::vector<AxisTagSizeStride> axes = sequencer.projection.axes;
  int64_t base = sequencer.projection.base;
  if (is_double_int4(sequencer.element_type) && int4_to_int8) {
    for (auto& a : axes) a.stride *= 2;
    axes.push_back(AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::from_static("type"), 1), 2, 1});
    base *= 2;
  }
  return {std::move(axes), base};
}

Result<uint64_t> TensorRegisterFileSequencer::tail_split_index() const {
  const auto [axes, base] = reg_read_axes();
  const uint64_t w = read_mac_width();
  const uint64_t n = axes.size();
  uint64_t product = 1;
  for (uint64_t k = 0; k <= n; ++k) {
    if (k > 0) product *= axes[n - k].size;
    if (w != 0 && product % w == 0) return n - k;
  }
  return err("invalid output tail shape");
}

Result<BufferShape> TensorRegisterFileSequencer::output_shape() const {
  const uint64_t w = read_mac_width();
  const uint64_t d = KV_TRY(tail_split_index());
  const auto [axes, base] = reg_read_axes();
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
  for (uint64_t k = 0; k < axes.size(); ++k) {
    (k < d ? in_slice : tail).push_back(AxisTagSize{axes[k].tag, axes[k].size});
  }
  if (mac_rows() >= 2) in_slice.insert(in_slice.end(), mac_rows_axes.begin(), mac_rows_axes.end());
  return BufferShape::from_slice_parts(sequencer.source_shape.partitioning_shape, std::move(in_slice),
                                       std::move(tail), w);
}

uint32_t TensorRegisterFileSequencer::reg_read_log_size() const {
  const ElementType r = read_element_type();
  const bool d4 = is_double_int4(r);
  const uint64_t b = mac_width(r) * (d4 ? 2 : 1);
  uint64_t c = d4 ? 2 : 1;
  const auto [axes, base] = reg_read_axes();
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    const uint64_t d = c * it->size;
    if (d > b) return log2_of(b);
    if (it->stride == 0) return log2_of(c);
    c = d;
  }
  return log2_of(b);
}

uint8_t TensorRegisterFileSequencer::reg_types() const {
  return reg_types_code(sequencer.element_type, read_element_type());
}

bool TensorRegisterFileSequencer::reg_read_bypass() const {
  switch (reg_read_cache_mode) {
    case RegReadCacheMode::RegReadCacheNormalMode:
      return false;
    case RegReadCacheMode::RegReadCacheBypassMode:
      return true;
    case RegReadCacheMode::RegReadCacheRandomMode:
    case RegReadCacheMode::RegReadCacheAutoMode:
      break;
  }
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(generator);
}

Result<StridedAccess> TensorRegisterFileSequencer::reg_read_view() const {
  auto [axes, base] = reg_read_axes();
  const uint64_t w = read_mac_width();
  uint64_t product = 1;
  while (product < w && !axes.empty()) {
    product *= axes.back().size;
    axes.pop_back();
  }
  if (product != w) KV_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", product, w);
  if (is_double_int4(read_element_type())) {
    for (auto& a : axes) a.stride *= 2;
    base *= 2;
  }
  return strided_access(axes, base);
}

}  // namespace korvane::tu

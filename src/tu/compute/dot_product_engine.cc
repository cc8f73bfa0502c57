#include "tu/compute/dot_product_engine.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/align.h"
#include "config/global.h"
#include "ir_common/shape/debug_form.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

const std::vector<uint64_t> kNoAxes;

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t volume(const std::vector<AxisTagSize>& axes) {
  uint64_t v = 1;
  for (const auto& a : axes) v *= a.size;
  return v;
}

// The MAC width for a valid input/filter pair, or nothing.
std::optional<uint64_t> pair_mac_width(const ElementType& input, const ElementType& filter) {
  const uint64_t w = global_config().mac_width();
  const K i = input.kind();
  const K f = filter.kind();
  const auto int4ish = [](K k) { return k == K::RawInt4 || k == K::RawInt5 || k == K::Int4 || k == K::DoubleInt4; };
  const auto int8ish = [](K k) { return k == K::RawInt8 || k == K::RawInt9 || k == K::Int8; };
  if (i == K::Bfloat16 && f == K::Bfloat16) return w / 2;
  if (i == K::Float8e4m3 && f == K::Float8e4m3) return w;
  if (i == K::Float8e5m2 && f == K::Float8e5m2) return w;
  if (int4ish(i) && int4ish(f)) return mac_width(input);
  if (int8ish(i) && int8ish(f)) return w;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Contraction modes

const std::vector<uint64_t>& HeadContractionMode::axes() const {
  if (const auto* a = std::get_if<ContractionByAdd>(&value)) return a->axes;
  if (const auto* m = std::get_if<ContractionByMax>(&value)) return m->axes;
  return kNoAxes;
}

std::string HeadContractionMode::debug() const {
  if (const auto* a = std::get_if<ContractionByAdd>(&value)) return fmt::format("ContractionByAdd {{ axes: {} }}", a->axes);
  if (const auto* m = std::get_if<ContractionByMax>(&value)) return fmt::format("ContractionByMax {{ axes: {} }}", m->axes);
  return "None";
}

uint64_t TailContractionMode::num_axes() const {
  if (const auto* a = std::get_if<ContractionByAdd>(&value)) return a->num_axes;
  if (const auto* m = std::get_if<ContractionByMax>(&value)) return m->num_axes;
  return 0;
}

std::string TailContractionMode::debug() const {
  if (const auto* a = std::get_if<ContractionByAdd>(&value))
    return fmt::format("ContractionByAdd {{ num_axes: {} }}", a->num_axes);
  if (const auto* m = std::get_if<ContractionByMax>(&value))
    return fmt::format("ContractionByMax {{ num_axes: {} }}", m->num_axes);
  return "None";
}

// ---------------------------------------------------------------------------
// Construction and derived values

Result<DotProductEngine> DotProductEngine::create(BufferShape input_shape, ElementType input_element_type,
                                                  ElementType filter_element_type,
                                                  HeadContractionMode head_contraction_mode,
                                                  TailContractionMode tail_contraction_mode, uint64_t mac_rows,
                                                  AccMajorMode acc_major_mode) {
  DotProductEngine dpe;
  dpe.input_shape = std::move(input_shape);
  dpe.input_element_type = std::move(input_element_type);
  dpe.filter_element_type = std::move(filter_element_type);
  dpe.head_contraction_mode = std::move(head_contraction_mode);
  dpe.tail_contraction_mode = std::move(tail_contraction_mode);
  dpe.mac_rows_axes = {
      AxisTagSize{AxisTag::label_stride(AxisTagLabel::from_static("mac_rows"), 1), mac_rows == 0 ? 1 : mac_rows}};
  dpe.acc_major_mode = acc_major_mode;
  KV_TRY(dpe.verify());
  return dpe;
}

uint64_t DotProductEngine::mac_rows() const { return volume(mac_rows_axes); }

bool DotProductEngine::is_max_mode() const {
  const bool head_max =
      std::holds_alternative<HeadContractionMode::ContractionByMax>(head_contraction_mode.value) &&
      !head_contraction_mode.axes().empty();
  const bool tail_max = std::holds_alternative<TailContractionMode::ContractionByMax>(tail_contraction_mode.value) &&
                        tail_contraction_mode.num_axes() >= 1;
  return head_max || tail_max;
}

BufferShape DotProductEngine::filter_shape() const {
  BufferShape shape = input_shape;
  if (input_element_type.kind() == K::RawInt5 && filter_element_type.kind() == K::DoubleInt4) {
    // The layout of the same data read as pairs of 4-bit values per byte.
    if (shape.tail_shape_alignment % 2 != 0) {
      KV_PANIC("tail_shape_alignment {} should be multiple of scale factor {}", shape.tail_shape_alignment, 2);
    }
    if (!shape.tail_shape.empty()) shape.tail_shape.back().size = (shape.tail_shape.back().size + 1) / 2;
    shape.tail_shape_alignment /= 2;
  }
  if (mac_rows() > 1) {
    shape.in_slice_shape.insert(shape.in_slice_shape.end(), mac_rows_axes.begin(), mac_rows_axes.end());
  }
  return shape;
}

ElementType DotProductEngine::output_element_type() const {
  return dot_product_output_element_type(input_element_type);
}

ElementType dot_product_output_element_type(const ElementType& input_element_type) {
  switch (input_element_type.kind()) {
    case K::Bfloat16:
    case K::Float8e4m3:
    case K::Float8e5m2:
      return ElementType::Float32{};
    case K::RawInt4:
    case K::RawInt5:
    case K::RawInt8:
    case K::RawInt9:
    case K::Int8:
    case K::Int4:
    case K::DoubleInt4:
      return ElementType::RawInt32{};
    default:
      panic("internal error: entered unreachable code");
  }
}

std::vector<AxisTagSize> DotProductEngine::output_tail_shape() const {
  std::vector<AxisTagSize> tail = input_shape.tail_shape;
  const uint64_t k = tail_contraction_mode.num_axes();
  if (!tail_contraction_mode.is_none() && k > 0) {
    if (k <= tail.size()) tail.resize(tail.size() - k);
    return tail;
  }
  if (input_element_type.kind() == K::DoubleInt4) tail.push_back(AxisTagSize{AxisTag::none(), 2});
  return tail;
}

uint64_t DotProductEngine::output_tail_volume() const { return volume(output_tail_shape()); }

std::vector<uint64_t> DotProductEngine::head_contraction_axes() const { return head_contraction_mode.axes(); }

uint64_t DotProductEngine::head_contraction_volume() const {
  uint64_t v = 1;
  for (uint64_t p : head_contraction_axes()) {
    if (p >= input_shape.in_slice_shape.size()) {
      KV_PANIC("index out of bounds: the len is {} but the index is {}", input_shape.in_slice_shape.size(), p);
    }
    v *= input_shape.in_slice_shape[p].size;
  }
  return v;
}

namespace {

// The filter's in-slice axes without the head-contraction positions, taken
// from the last list entry to the first.
std::vector<AxisTagSize> contracted_in_slice(const DotProductEngine& dpe) {
  std::vector<AxisTagSize> in_slice = dpe.filter_shape().in_slice_shape;
  const auto& positions = dpe.head_contraction_mode.axes();
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (*it >= in_slice.size()) {
      KV_PANIC("removal index (is {}) should be < len (is {})", *it, in_slice.size());
    }
    in_slice.erase(in_slice.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return in_slice;
}

Result<BufferShape> assemble(const BufferShape& input, std::vector<AxisTagSize> in_slice,
                             std::vector<AxisTagSize> tail, uint64_t alignment) {
  BufferShape out;
  out.chip_shape = input.chip_shape;
  out.cluster_shape = input.cluster_shape;
  out.partitioning_shape = input.partitioning_shape;
  out.in_slice_shape = std::move(in_slice);
  out.tail_shape = std::move(tail);
  out.tail_shape_alignment = alignment;
  KV_TRY(out.check_partitioning_volume());
  return out;
}

}  // namespace

Result<BufferShape> DotProductEngine::output_shape() const {
  std::vector<AxisTagSize> in_slice = contracted_in_slice(*this);
  std::vector<AxisTagSize> tail = output_tail_shape();
  const uint64_t gat = global_config().gat_data_width();
  if (acc_major_mode == AccMajorMode::RowMajor) {
    const uint64_t alignment = align::align_up(std::max<uint64_t>(volume(tail), 1), gat);
    return assemble(input_shape, std::move(in_slice), std::move(tail), alignment);
  }
  std::erase_if(in_slice, [&](const AxisTagSize& a) {
    return std::find(mac_rows_axes.begin(), mac_rows_axes.end(), a) != mac_rows_axes.end();
  });
  in_slice.insert(in_slice.end(), tail.begin(), tail.end());
  std::vector<AxisTagSize> new_tail;
  if (mac_rows() > 1) new_tail = mac_rows_axes;
  return assemble(input_shape, std::move(in_slice), std::move(new_tail), gat);
}

Result<BufferShape> DotProductEngine::gat_aligned_output_shape() const {
  return assemble(input_shape, contracted_in_slice(*this), output_tail_shape(), global_config().gat_data_width());
}

uint64_t DotProductEngine::required_accumulator() const {
  const auto& heads = head_contraction_mode.axes();
  if (heads.empty()) return 1;
  const auto& in_slice = input_shape.in_slice_shape;
  uint64_t v = 1;
  for (size_t k = 0; k < heads.size(); ++k) {
    const uint64_t next = k + 1 < heads.size() ? heads[k + 1] : in_slice.size();
    for (uint64_t p = heads[k] + 1; p < next && p < in_slice.size(); ++p) v *= in_slice[p].size;
  }
  return v;
}

Result<StridedAccess> DotProductEngine::acc_indexer_view() const {
  const auto& heads = head_contraction_mode.axes();
  const auto& in_slice = input_shape.in_slice_shape;
  std::vector<bool> counted(in_slice.size(), false);
  if (!heads.empty()) {
    for (size_t k = 0; k < heads.size(); ++k) {
      const uint64_t next = k + 1 < heads.size() ? heads[k + 1] : in_slice.size();
      for (uint64_t p = heads[k] + 1; p < next && p < in_slice.size(); ++p) counted[p] = true;
    }
  }
  std::vector<AxisTagSizeStride> axes;
  int64_t stride = 1;
  for (size_t p = 0; p < in_slice.size(); ++p) {
    if (counted[p]) {
      axes.push_back(AxisTagSizeStride{in_slice[p].tag, in_slice[p].size, stride});
      stride *= static_cast<int64_t>(in_slice[p].size);
    } else {
      axes.push_back(AxisTagSizeStride{in_slice[p].tag, in_slice[p].size, 0});
    }
  }
  return strided_access(axes, 0);
}

// ---------------------------------------------------------------------------
// Verification

Result<void> DotProductEngine::verify() const {
  const Config& c = global_config();
  const auto w = pair_mac_width(input_element_type, filter_element_type);
  if (!w) return err("input/filter type mismatch");
  const uint64_t aligned = input_shape.aligned_tail_shape_volume();
  if (aligned != *w) {
    return err("{}: self.input_shape.aligned_tail_shape_volume() ({}) != mac_width ({})",
               "invalid aligned_tail_shape_volume", aligned, *w);
  }
  const auto& heads = head_contraction_mode.axes();
  for (uint64_t p : heads) {
    if (p >= input_shape.in_slice_shape.size()) return err("invalid in_slice_head_contraction({})", heads);
  }
  const uint64_t k = tail_contraction_mode.num_axes();
  if (!tail_contraction_mode.is_none() && k > input_shape.tail_shape.size()) {
    return err("invalid num_tail_contractions({})", k);
  }
  const bool head_add =
      std::holds_alternative<HeadContractionMode::ContractionByAdd>(head_contraction_mode.value) && !heads.empty();
  const bool head_max =
      std::holds_alternative<HeadContractionMode::ContractionByMax>(head_contraction_mode.value) && !heads.empty();
  const bool tail_add =
      std::holds_alternative<TailContractionMode::ContractionByAdd>(tail_contraction_mode.value) && k >= 1;
  const bool tail_max =
      std::holds_alternative<TailContractionMode::ContractionByMax>(tail_contraction_mode.value) && k >= 1;
  if ((head_add && tail_max) || (head_max && tail_add)) return err("mac and max modes cannot coexist");
  if (output_tail_volume() > max_acc_width(output_element_type())) return err("truncating valid output");
  uint64_t tail_product = 1;
  if (!tail_contraction_mode.is_none()) {
    const auto& tail = input_shape.tail_shape;
    for (uint64_t j = 0; j < k; ++j) {
      const uint64_t size = tail[tail.size() - 1 - j].size;
      if (!is_power_of_two(size)) return err("invalid tail contraction axis sizes");
      tail_product *= size;
    }
  }
  const uint64_t rows = mac_rows();
  const bool max_mode = is_max_mode();
  if (max_mode && rows != 1) return err("max mode only supports single mac_rows");
  if (!is_power_of_two(rows) || rows > c.mac_height()) return err("invalid mac rows({})", rows);
  uint64_t capacity = 1;
  if (!max_mode) {
    uint64_t shift = 0;
    if (!tail_contraction_mode.is_none()) {
      if (input_element_type.kind() == K::DoubleInt4) tail_product *= 2;
      shift = static_cast<uint64_t>(std::countr_zero(tail_product));
    }
    capacity = accumulator_capacity(rows, acc_major_mode, input_element_type, shift);
  }
  const uint64_t required = required_accumulator();
  if (required > capacity) return err("insufficient accumulator: required {}", required);
  if (fxp_shift_rounding_mode != FxpShiftRoundingMode::AwayFromZero) {
    const auto kind = c.architecture_kind();
    if (!kind || *kind != ArchitectureKind::TessarinS) {
      return err("fxp rounding mode other than away from zero is only supported in tessarin-s");
    }
  }
  KV_TRY(acc_indexer_view());
  return {};
}

// ---------------------------------------------------------------------------
// Debug form

std::string DotProductEngine::debug() const {
  auto out = output_shape();
  return fmt::format(
      "DotProductEngine {{ input_shape: {}, input_element_type: {}, filter_shape: {}, filter_element_type: {}, "
      "head_contraction_mode: {}, tail_contraction_mode: {}, mac_rows: {}, acc_major_mode: {}, "
      "fxp_shift_rounding_mode: {}, output_shape: {} }}",
      input_shape, debug_string(input_element_type), filter_shape(), debug_string(filter_element_type),
      head_contraction_mode.debug(), tail_contraction_mode.debug(), mac_rows(), acc_major_mode,
      fxp_shift_rounding_mode, out ? fmt::format("Ok({})", *out) : fmt::format("Err({})", out.error().message()));
}

}  // namespace korvane::tu

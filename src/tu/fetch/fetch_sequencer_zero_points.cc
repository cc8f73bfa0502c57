// The zero points a fetch subtracts and their register form.
#include <fmt/format.h>

#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/tensor/buffer.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor_shape/tensor_shape.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

namespace {

Result<int8_t> to_i8(int64_t v) {
  std::optional<int8_t> r = checked_cast<int8_t>(v);
  if (!r) return err("out of range integral type conversion attempted");
  return *r;
}

bool takes_zero_points(TypeConversion c) {
  return c == TypeConversion::Int4ToInt5 || c == TypeConversion::Int4ToInt32 || c == TypeConversion::Int8ToInt9 ||
         c == TypeConversion::Int8ToInt32;
}

}  // namespace

Result<FetchSequencerRegisterValues> FetchSequencer::encode_fetch_registers() const {
  const FetchEncodingSource source{
      sequencer.element_type,
      fetch_mode,
      [this]() -> Result<LoopAxes> { return KV_TRY(fetch_loop()).axes; },
      [this]() -> BufferShape {
        Result<BufferShape> shape = target_buffer_shape(sequencer);
        if (!shape) panic(fmt::format("called `Result::unwrap()` on an `Err` value: {}", shape.error().message()));
        return *std::move(shape);
      },
      [this]() -> uint64_t {
        if (sequencer.projection.axes.empty()) panic("internal error: entered unreachable code: empty projection");
        return sequencer.projection.axes.back().size;
      },
  };
  const hw::MainFetchModeIndirectTableInfo mode = KV_TRY(encode_mode_indirect_table(source));
  std::vector<LastDimInfo> words = KV_TRY(encode_last_dim_infos(source, padding));
  const ConversionInfo conversion = KV_TRY(conversion_info());
  const ZeroPointRegisterValues zero_points = KV_TRY(zero_point_register_values(source));
  return merge_fetch_info(std::move(words), mode, conversion, zero_points);
}

Result<std::vector<int32_t>> FetchSequencer::zero_points(std::optional<std::span<const uint8_t>> tensor_buffer) const {
  if (const auto* d = std::get_if<FetchConversion::DequantizePerTensor>(&conversion.value)) {
    if (d->zero_point) {
      if (const auto* fixed = std::get_if<int32_t>(&d->zero_point->value)) {
        if (tensor_buffer) return err("Tensor buffer cannot be given with Constant scalar zeropoint.");
        return std::vector<int32_t>{*fixed};
      }
      if (tensor_buffer && !tensor_buffer->empty()) {
        return std::vector<int32_t>{static_cast<int8_t>((*tensor_buffer)[0])};
      }
    }
  } else if (tensor_buffer) {
    return err("Tensor buffer can be given with only DequantizePerTensor conversion mode.");
  }
  return input_element_type().zero_points();
}

Result<ConversionInfo> FetchSequencer::conversion_info() const {
  ConversionInfo info;
  info.type_conversion = KV_TRY(fetch_type_conversion());
  if (std::holds_alternative<FetchMode::TensorLoopWithZeropoints>(fetch_mode.value)) {
    Result<ArchitectureKind> kind = global_config().architecture_kind();
    if (!(kind && is_tessarin_s(*kind))) return err("currently only support tessarin-s");
    if (!conversion.is_none()) return err("Expect FetchConversion::None, but {} was set", conversion.debug_string());
    return info;
  }
  if (!takes_zero_points(info.type_conversion)) return info;
  if (const auto* d = std::get_if<FetchConversion::DequantizePerTensor>(&conversion.value)) {
    int64_t value = 0;
    const int32_t* fixed = d->zero_point ? std::get_if<int32_t>(&d->zero_point->value) : nullptr;
    if (fixed) {
      value = *fixed;
    } else {
      const std::vector<int32_t> points = input_element_type().zero_points();
      if (points.size() != 1) return err("number of quantization parameters should be 1");
      value = points[0];
    }
    info.num_zero_points = 1;
    info.zero_points[0] = KV_TRY(to_i8(value));
    return info;
  }
  if (const auto* d = std::get_if<FetchConversion::DequantizePerAxis>(&conversion.value)) {
    const std::vector<int32_t> points = input_element_type().zero_points();
    if (points.size() != 2) return err("number of quantization parameters should be 2");
    info.zero_points = {KV_TRY(to_i8(points[0])), KV_TRY(to_i8(points[1]))};
    const ByteLoops loop = KV_TRY(fetch_loop());
    std::optional<size_t> index;
    for (size_t i = 0; i < loop.axes.size(); ++i) {
      if (loop.axes[i].tag == d->axis) {
        index = i;
        break;
      }
    }
    if (!index) return err("invalid valid count axis");
    const int64_t dim = static_cast<int64_t>(loop.axes.size()) - static_cast<int64_t>(*index) - 2;
    std::optional<uint8_t> last = checked_cast<uint8_t>(dim);
    if (!last) return err("out of range integral type conversion attempted");
    info.num_zero_points = 2;
    info.last_dim = *last;
    return info;
  }
  panic("internal error: entered unreachable code: a zero-point conversion without a dequantization");
}

}  // namespace korvane::tu

// ---------------------------------------------------------------------------
// Host tensors of the zero points and tables

namespace korvane::tu {

Result<std::optional<Tensor>> zero_points_tensor(const FetchMode& mode, const ElementType& element_type,
                                                 bool with_buffer) {
  const auto* z = std::get_if<FetchMode::TensorLoopWithZeropoints>(&mode.value);
  if (!z) return std::optional<Tensor>{};
  const ElementKind kind = element_type.kind();
  if (kind != ElementKind::RawInt4 && kind != ElementKind::RawInt8) panic("not yet implemented");
  if (with_buffer && z->zero_points_buffer) {
    return std::optional<Tensor>{KV_TRY(Tensor::from_buffer(TensorShape(z->zero_points_shape), element_type,
                                                            Buffer::from_vec(*z->zero_points_buffer)))};
  }
  return std::optional<Tensor>{Tensor(TensorShape(z->zero_points_shape), element_type)};
}

Result<std::optional<std::variant<Tensor, ElementType>>> table_tensor_of(const FetchMode& mode) {
  using Out = std::optional<std::variant<Tensor, ElementType>>;
  auto tensor_of = [](const TableBytes& bytes, const ElementType& value_type) -> Result<Tensor> {
    const uint64_t bits = value_type.size_in_bits();
    if (bits == 0) panic("attempt to divide by zero");
    return Tensor::from_buffer(std::vector<uint64_t>{bytes.size() * 8 / bits}, value_type, Buffer::from_vec(bytes));
  };
  if (const auto* t = std::get_if<FetchMode::TableLookUp>(&mode.value)) {
    if (!t->table) return Out{t->value_type};
    return Out{KV_TRY(tensor_of(*t->table, t->value_type))};
  }
  if (const auto* m = std::get_if<FetchMode::MultipleTableLookUp>(&mode.value)) {
    TableBytes all;
    for (const TableBytes& table : m->tables) all.insert(all.end(), table.begin(), table.end());
    return Out{KV_TRY(tensor_of(all, m->value_type))};
  }
  return Out{};
}

Result<std::optional<Tensor>> FetchSequencer::zero_points_fetch(bool with_buffer) const {
  return zero_points_tensor(fetch_mode, sequencer.element_type, with_buffer);
}

Result<std::optional<std::variant<Tensor, ElementType>>> FetchSequencer::table_tensor() const {
  return table_tensor_of(fetch_mode);
}

}  // namespace korvane::tu

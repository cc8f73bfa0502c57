#include "ir/tensor_kernel/kernel_calculate.h"

#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "arith/half.h"
#include "arith/narrow.h"
#include "base/overloaded.h"
#include "ir/tensor_kernel/ein_ops_calculate.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "ir/vector_program/calculator.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using K = ElementKind;

constexpr uint32_t CANONICAL_NAN = 0x7FC00000;

uint64_t volume(const TaggedShape& shape) {
  uint64_t n = 1;
  for (const auto& axis : shape.inner) n *= axis.size;
  return n;
}

template <class T>
T load(std::span<const uint8_t> bytes, uint64_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

uint64_t element_bytes(ElementKind kind) {
  switch (kind) {
    case K::Float32:
    case K::RawInt32:
    case K::Int32:
      return 4;
    case K::Bfloat16:
    case K::Float16:
    case K::RawInt16:
    case K::RawInt9:
      return 2;
    case K::Float64:
    case K::RawInt64:
      return 8;
    default:
      return 1;
  }
}

uint32_t float_word(float value) {
  if (value != value) return CANONICAL_NAN;
  return std::bit_cast<uint32_t>(value);
}

// The values of `count` elements widened to 32-bit lanes, and whether the
// lanes are floats. Kinds without a widening stop.
Result<std::pair<std::vector<uint32_t>, bool>> widen(const Tensor& tensor, uint64_t count) {
  const ElementType& et = tensor.element_type;
  const K kind = et.kind();
  const std::span<const uint8_t> bytes = tensor.buffer.as_bytes();
  const bool packed = kind == K::RawInt4 || kind == K::Float4e2m1;
  const uint64_t needed = packed ? (count + 1) / 2 : count * element_bytes(kind);
  if (bytes.size() < needed) {
    return err("the buffer holds {} bytes where the read needs {}", bytes.size(), needed);
  }
  std::vector<uint32_t> words(count);
  bool is_float = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t w = 0;
    switch (kind) {
      case K::Float32:
        // The bits of a Float32 input stay as they are.
        w = load<uint32_t>(bytes, i);
        is_float = true;
        break;
      case K::RawInt32:
        w = load<uint32_t>(bytes, i);
        break;
      case K::Int32:
        if (et.zero_point() != 0) KV_PANIC("internal error: entered unreachable code: {}", debug_string(et));
        w = load<uint32_t>(bytes, i);
        break;
      case K::Bfloat16: {
        const uint16_t b = load<uint16_t>(bytes, i);
        if ((b & 0x7F80) == 0x7F80 && (b & 0x7F) != 0) {
          w = CANONICAL_NAN;
        } else if ((b & 0x7F80) == 0) {
          w = uint32_t(b & 0x8000) << 16;
        } else {
          w = uint32_t(b) << 16;
        }
        is_float = true;
        break;
      }
      case K::Float16:
        w = float_word(f16::from_bits(load<uint16_t>(bytes, i)).to_f32());
        is_float = true;
        break;
      case K::Float8e5m2:
        // The 8-bit format is the upper byte of a 16-bit float.
        w = float_word(f16::from_bits(uint16_t(uint16_t(bytes[i]) << 8)).to_f32());
        is_float = true;
        break;
      case K::Float8e4m3:
        w = float_word(f8_e4::from_bits(bytes[i]).to_f32());
        is_float = true;
        break;
      case K::Float4e2m1:
        w = float_word(f4_e2::from_bits((bytes[i / 2] >> ((i % 2) * 4)) & 0xF).to_f32());
        is_float = true;
        break;
      case K::Bool:
      case K::RawUint8:
        w = bytes[i];
        break;
      case K::RawInt8:
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(bytes[i])));
        break;
      case K::Int8:
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(bytes[i]))) - static_cast<uint32_t>(et.zero_point());
        break;
      case K::RawInt16:
        w = static_cast<uint32_t>(int32_t(static_cast<int16_t>(load<uint16_t>(bytes, i))));
        break;
      case K::RawInt4: {
        const uint8_t nibble = (bytes[i / 2] >> ((i % 2) * 4)) & 0xF;
        w = static_cast<uint32_t>(int32_t(static_cast<int8_t>(uint8_t(nibble << 4)) >> 4));
        break;
      }
      default:
        KV_PANIC("internal error: entered unreachable code: {}", debug_string(et));
    }
    words[i] = w;
  }
  return std::pair{std::move(words), is_float};
}

// Replaces the `count` indices of `tensor` (its buffer in row-major order) by
// the table entries they select: the result holds one 32-bit word per index
// and takes the table's element type. The table's buffer is read as 32-bit
// words through its layout, whatever its element type says; entries are
// numbered in the layout's row-major order.
Result<void> apply_table_lookup(Tensor& tensor, uint64_t count, const Tensor& table) {
  const auto table_view = KV_TRY(table.view_unchecked<uint32_t>());
  std::vector<uint32_t> entries;
  table_view.for_each([&](uint32_t word) { entries.push_back(word); });

  const K kind = tensor.element_type.kind();
  if (kind != K::RawInt4 && kind != K::RawInt8 && kind != K::RawInt16) {
    return err("unsupported element type for table lookup: {}", debug_string(tensor.element_type));
  }
  const std::span<const uint8_t> bytes = tensor.buffer.as_bytes();
  const uint64_t needed = kind == K::RawInt4 ? (count + 1) / 2 : count * element_bytes(kind);
  if (bytes.size() < needed) {
    return err("the buffer holds {} bytes where the read needs {}", bytes.size(), needed);
  }
  // Indices are unsigned: the bit patterns, never sign-extended.
  std::vector<uint64_t> indices(count);
  for (uint64_t i = 0; i < count; ++i) {
    switch (kind) {
      case K::RawInt4:
        indices[i] = (bytes[i / 2] >> ((i % 2) * 4)) & 0xF;
        break;
      case K::RawInt8:
        indices[i] = bytes[i];
        break;
      default:
        indices[i] = load<uint16_t>(bytes, i);
        break;
    }
  }
  for (uint64_t index : indices) {
    if (index >= entries.size()) return err("index value is out of table range (0..{})", entries.size());
  }
  std::vector<uint32_t> words(count);
  for (uint64_t i = 0; i < count; ++i) words[i] = entries[indices[i]];
  tensor.buffer = Buffer::from_vec(std::move(words));
  tensor.element_type = table.element_type;
  return {};
}

// A row-major block of 32-bit words and its axes.
struct Block {
  std::vector<AxisTagSize> axes;
  std::vector<uint32_t> words;
};

// Pads the axis at `position` with `left` and `right` copies of `fill`.
void pad(Block& block, size_t position, uint64_t left, uint64_t right, uint32_t fill) {
  uint64_t outer = 1;
  uint64_t inner = 1;
  for (size_t i = 0; i < block.axes.size(); ++i) {
    if (i < position) outer *= block.axes[i].size;
    if (i > position) inner *= block.axes[i].size;
  }
  const uint64_t n = block.axes[position].size;
  const uint64_t m = left + n + right;
  std::vector<uint32_t> out(outer * m * inner, fill);
  for (uint64_t o = 0; o < outer; ++o) {
    for (uint64_t k = 0; k < n; ++k) {
      for (uint64_t j = 0; j < inner; ++j) out[(o * m + left + k) * inner + j] = block.words[(o * n + k) * inner + j];
    }
  }
  block.axes[position].size = m;
  block.words = std::move(out);
}

size_t find_tag(const std::vector<AxisTagSizeStride>& axes, const AxisTag& tag) {
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i].tag == tag) return i;
  }
  KV_PANIC("tag({}) not found", tag.to_string());
}

// Reads the words through a strided layout into row-major order.
std::vector<uint32_t> gather(const std::vector<uint32_t>& words, const std::vector<AxisTagSizeStride>& axes) {
  uint64_t count = 1;
  for (const auto& axis : axes) count *= axis.size;
  std::vector<uint32_t> out;
  out.reserve(count);
  std::vector<uint64_t> index(axes.size(), 0);
  for (uint64_t n = 0; n < count; ++n) {
    int64_t offset = 0;
    for (size_t i = 0; i < axes.size(); ++i) offset += static_cast<int64_t>(index[i]) * axes[i].stride;
    out.push_back(words[static_cast<uint64_t>(offset)]);
    for (size_t i = axes.size(); i-- > 0;) {
      if (++index[i] < axes[i].size) break;
      index[i] = 0;
    }
  }
  return out;
}

Result<Tensor> tensor_of_words(std::vector<AxisTagSize> axes, ElementType element_type, std::vector<uint32_t> words) {
  return Tensor::from_buffer(std::move(axes), std::move(element_type), Buffer::from_vec(std::move(words)));
}

Result<void> subtract(const Subtraction& subtraction, Block& block, std::optional<Tensor> subtraction_tensor) {
  return std::visit(
      Overloaded{
          [&](const Subtraction::None&) -> Result<void> { return {}; },
          [&](const Subtraction::Single& s) -> Result<void> {
            for (uint32_t& w : block.words) w -= static_cast<uint32_t>(s.value);
            return {};
          },
          [&](const Subtraction::Double& d) -> Result<void> {
            if (d.axis >= block.axes.size()) {
              KV_PANIC("index out of bounds: the len is {} but the index is {}", block.axes.size(), d.axis);
            }
            uint64_t inner = 1;
            for (size_t i = d.axis + 1; i < block.axes.size(); ++i) inner *= block.axes[i].size;
            const uint64_t n = block.axes[d.axis].size;
            for (uint64_t k = 0; k < block.words.size(); ++k) {
              block.words[k] -= static_cast<uint32_t>(d.values[(k / inner % n) % 2]);
            }
            return {};
          },
          [&](const Subtraction::Tensor&) -> Result<void> {
            if (!subtraction_tensor) return err("`subtraction_tensor` should be given");
            const uint64_t count = subtraction_tensor->shape.to_sizes().empty()
                                       ? 1
                                       : [&] {
                                           uint64_t c = 1;
                                           for (uint64_t s : subtraction_tensor->shape.to_sizes()) c *= s;
                                           return c;
                                         }();
            if (count != block.words.size()) {
              return err("tensor.length() ({}) != subtraction_tensor.length() ({})", block.words.size(), count);
            }
            auto [values, is_float] = KV_TRY(widen(*subtraction_tensor, count));
            if (is_float) return std::unexpected(tensor_detail::invalid_type_reference("i32", ElementType::Float32{}));
            for (uint64_t k = 0; k < count; ++k) block.words[k] -= values[k];
            return {};
          },
      },
      subtraction.value);
}

}  // namespace

Result<Tensor> calculate_read(const Read& read, const Tensor& input, std::optional<Tensor> subtraction_tensor,
                              std::optional<Tensor> table_lookup_tensor) {
  Block block;
  block.axes = read.input.shape.inner;
  Tensor typed = input;
  typed.element_type = read.input.element_type;
  // A table handed to a read without a lookup is simply not used.
  if (read.has_table_lookup()) {
    if (!table_lookup_tensor) return err("table_lookup_tensor should be given");
    KV_TRY(apply_table_lookup(typed, volume(read.input.shape), *table_lookup_tensor));
  }
  const ElementType before_widening = typed.element_type;
  auto [words, widened_float] = KV_TRY(widen(typed, volume(read.input.shape)));
  block.words = std::move(words);
  const bool float_lanes = widened_float != read.has_transmutation;
  if (!float_lanes) KV_TRY(subtract(read.subtraction, block, std::move(subtraction_tensor)));

  const ElementType lane_type = float_lanes ? ElementType(ElementType::Float32{}) : ElementType(ElementType::RawInt32{});
  for (const auto& padding : read.paddings) {
    size_t position = block.axes.size();
    for (size_t i = 0; i < block.axes.size(); ++i) {
      if (read.input.shape.inner[i].tag == padding.axis) {
        position = i;
        break;
      }
    }
    if (position == block.axes.size()) return err("tag({}) not found", padding.axis.to_string());
    uint32_t fill = 0;
    if (std::holds_alternative<PadValue::Min>(padding.value.value)) {
      switch (before_widening.kind()) {
        case K::RawInt8:
          fill = 0xFFFFFF80u;
          break;
        case K::RawInt4:
        case K::RawUint8:
        case K::RawInt16:
        case K::Int8:
          KV_PANIC("not yet implemented");
        default:
          fill = pad_bits_4b(lane_type, padding.value);
      }
    } else {
      fill = pad_bits_4b(lane_type, padding.value);
    }
    pad(block, position, padding.left, padding.right, fill);
  }

  // Slides, strides and broadcasts only change the layout of the padded
  // block; the result is then read out in row-major order.
  std::vector<AxisTagSizeStride> axes;
  int64_t stride = 1;
  for (size_t i = block.axes.size(); i-- > 0;) {
    axes.insert(axes.begin(), AxisTagSizeStride{block.axes[i].tag, block.axes[i].size, stride});
    stride *= static_cast<int64_t>(block.axes[i].size);
  }
  for (const auto& slide : read.slides) {
    const size_t i = find_tag(axes, slide.axis);
    const AxisTagSizeStride axis = axes[i];
    const std::optional<AxisTag> frame = frame_tag(axis.tag);
    const std::optional<AxisTag> window = window_tag(axis.tag);
    if (!frame || !window) KV_PANIC("slide axis({}) should have a label", axis.tag.to_string());
    const uint64_t frames = axis.size >= slide.window ? axis.size - slide.window + 1 : 0;
    axes[i] = AxisTagSizeStride{*frame, frames, axis.stride};
    axes.insert(axes.begin() + static_cast<std::ptrdiff_t>(i) + 1, AxisTagSizeStride{*window, slide.window, axis.stride});
  }
  for (const auto& s : read.strides) {
    AxisTagSizeStride& axis = axes[find_tag(axes, s.axis)];
    axis.size = (axis.size + s.step - 1) / s.step;
    axis.stride *= static_cast<int64_t>(s.step);
  }
  for (const auto& b : read.broadcasts) axes.push_back(AxisTagSizeStride{b.axis, b.size, 0});

  const TaggedShape output = read.output_shape();
  std::vector<AxisTagSize> labelled;
  for (size_t i = 0; i < std::max(axes.size(), output.inner.size()); ++i) {
    if (i >= axes.size() || i >= output.inner.size()) {
      KV_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", axes.size(), output.inner.size());
    }
    if (axes[i].size != output.inner[i].size) {
      KV_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", axes[i].size, output.inner[i].size);
    }
    labelled.push_back(output.inner[i]);
  }
  return tensor_of_words(std::move(labelled), lane_type, gather(block.words, axes));
}

Result<Tensor> calculate_write(const Write& write, const Tensor& value) {
  std::vector<AxisTagSize> from_axes;
  for (const auto& axis : write.input.shape.inner) {
    if (axis.size != 1) from_axes.push_back(axis);
  }
  std::vector<AxisTag> from;
  for (const auto& axis : from_axes) from.push_back(axis.tag);
  std::vector<AxisTag> to;
  for (const auto& axis : write.output.shape.inner) {
    if (axis.size != 1) to.push_back(axis.tag);
  }
  const std::vector<uint64_t> perm = KV_TRY(permutation_between(from, to));
  // The value's buffer holds the input's non-unit axes in row-major order.
  std::vector<AxisTagSizeStride> axes(from_axes.size());
  int64_t stride = 1;
  for (size_t i = from_axes.size(); i-- > 0;) {
    axes[i] = AxisTagSizeStride{from_axes[i].tag, from_axes[i].size, stride};
    stride *= static_cast<int64_t>(from_axes[i].size);
  }
  std::vector<AxisTagSizeStride> permuted;
  for (uint64_t p : perm) permuted.push_back(axes[p]);
  uint64_t count = 1;
  for (const auto& axis : permuted) count *= axis.size;
  // Positions of the elements of the result in the value's buffer.
  std::vector<uint32_t> positions(static_cast<uint64_t>(stride));
  for (uint64_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
  const std::vector<uint32_t> order = gather(positions, permuted);

  const ElementType& in = write.input.element_type;
  const ElementType& out = write.output.element_type;
  const std::span<const uint8_t> bytes = value.buffer.as_bytes();
  std::vector<uint8_t> result;
  auto check_size = [&](uint64_t width) -> Result<void> {
    if (bytes.size() < static_cast<uint64_t>(stride) * width) {
      return err("out of bounds for {} - end: {}, offset: {}, size: {}", debug_string(value.element_type),
                 static_cast<uint64_t>(stride) * width, value.buffer.offset(), bytes.size());
    }
    return {};
  };
  if (in == out) {
    const K kind = value.element_type.kind();
    if (kind == K::Float4e2m1 || kind == K::Index) return err("not implemented");
    if (kind == K::RawInt4 || kind == K::Int4) {
      return std::unexpected(tensor_detail::invalid_type_reference("Int4Decoded", value.element_type));
    }
    const uint64_t width = element_bytes(kind);
    KV_TRY(check_size(width));
    for (uint32_t p : order) {
      result.insert(result.end(), bytes.begin() + p * width, bytes.begin() + (p + 1) * width);
    }
  } else if (in.kind() == K::Float32) {
    if (value.element_type.kind() != K::Float32) {
      return std::unexpected(tensor_detail::invalid_type_reference("f32", value.element_type));
    }
    KV_TRY(check_size(4));
    auto put16 = [&](uint16_t v) {
      result.push_back(uint8_t(v));
      result.push_back(uint8_t(v >> 8));
    };
    if (write.has_transmutation) {
      if (out.kind() != K::RawInt32) return err("Condition failed: `output_type.is_raw_int32()`");
      for (uint32_t p : order) result.insert(result.end(), bytes.begin() + p * 4, bytes.begin() + p * 4 + 4);
    } else if (out.kind() == K::Bfloat16) {
      for (uint32_t p : order) put16(uint16_t(round_bits_to_bfloat16(load<uint32_t>(bytes, p)) >> 16));
    } else if (out.kind() == K::Float16) {
      for (uint32_t p : order) {
        const float x = std::bit_cast<float>(load<uint32_t>(bytes, p));
        put16(x != x ? uint16_t(0x7E00) : f16::from_f32(x).bits);
      }
    } else if (out.kind() == K::Float8e4m3) {
      for (uint32_t p : order) result.push_back(f8_e4::from_f32(std::bit_cast<float>(load<uint32_t>(bytes, p))).code);
    } else if (out.kind() == K::Float8e5m2) {
      for (uint32_t p : order) result.push_back(f8_e5::from_f32(std::bit_cast<float>(load<uint32_t>(bytes, p))).code);
    } else {
      return err("unsupported output element type: {}", to_string(out));
    }
  } else if (in.kind() == K::RawInt32 || in.kind() == K::Int32) {
    const K held = value.element_type.kind();
    if (held != K::RawInt32 && held != K::Int32) {
      return std::unexpected(tensor_detail::invalid_type_reference("i32", value.element_type));
    }
    KV_TRY(check_size(4));
    const K o = out.kind();
    if (write.has_transmutation) {
      if (o != K::Float32) return err("Condition failed: `output_type.is_float32()`");
      for (uint32_t p : order) result.insert(result.end(), bytes.begin() + p * 4, bytes.begin() + p * 4 + 4);
    } else if (o == K::Bool || o == K::RawInt8 || o == K::Int8) {
      for (uint32_t p : order) result.push_back(uint8_t(load<uint32_t>(bytes, p)));
    } else if (o == K::RawInt16) {
      for (uint32_t p : order) {
        const uint32_t v = load<uint32_t>(bytes, p);
        result.push_back(uint8_t(v));
        result.push_back(uint8_t(v >> 8));
      }
    } else if (o == K::RawInt4 || o == K::Int4) {
      result.assign((order.size() + 1) / 2, 0);
      for (uint64_t k = 0; k < order.size(); ++k) {
        const uint8_t nibble = load<uint32_t>(bytes, order[k]) & 0xF;
        result[k / 2] |= uint8_t(nibble << ((k % 2) * 4));
      }
    } else if (o == K::RawInt32 || o == K::Int32) {
      for (uint32_t p : order) result.insert(result.end(), bytes.begin() + p * 4, bytes.begin() + p * 4 + 4);
    } else {
      return err("unsupported output element type: {}", to_string(out));
    }
  } else {
    return err("unsupported input element type: {}", to_string(in));
  }
  (void)count;
  return Tensor::from_buffer(write.output.shape.inner, out, Buffer::from_vec(std::move(result)));
}

namespace {

Result<Tensor> calculate_group(const TensorKernel& kernel, const ReadGroupIndices& group,
                               std::span<const Tensor* const> inputs) {
  auto wrapped = [&](size_t index, std::optional<Tensor> sub, std::optional<Tensor> table) -> Result<Tensor> {
    Result<Tensor> result = calculate_read(kernel.reads[index], *inputs[index], std::move(sub), std::move(table));
    if (!result) return std::unexpected(std::move(result.error()).wrap(read_text(kernel.reads[index])));
    return result;
  };
  std::optional<Tensor> table;
  if (group.table) table = KV_TRY(wrapped(*group.table, std::nullopt, std::nullopt));
  std::optional<Tensor> sub;
  if (group.subtraction_tensor) sub = KV_TRY(wrapped(*group.subtraction_tensor, std::nullopt, std::nullopt));
  return wrapped(group.read, std::move(sub), std::move(table));
}

}  // namespace

Result<Tensor> calculate_tensor_kernel(const TensorKernel& kernel, std::span<const Tensor* const> inputs) {
  if (kernel.reads.size() != inputs.size()) {
    KV_PANIC("assertion `left == right` failed\n  left: {}\n right: {}", kernel.reads.size(), inputs.size());
  }
  const std::vector<ReadGroupIndices> groups = KV_TRY(kernel.read_group_indices());
  if (groups.empty()) KV_PANIC("index out of bounds: the len is 0 but the index is 0");
  Tensor current = KV_TRY(calculate_group(kernel, groups[0], inputs));
  size_t next = 1;
  if (kernel.ein_ops) {
    if (groups.size() < 2) KV_PANIC("index out of bounds: the len is {} but the index is 1", groups.size());
    Tensor rhs = KV_TRY(calculate_group(kernel, groups[1], inputs));
    // The dot-product engine multiplies float operands at bfloat16
    // precision; what the read fetches decides, not what it delivers.
    if (kernel.reads[groups[0].read].input.element_type.kind() == K::Float32) round_to_bfloat16(current);
    if (kernel.reads[groups[1].read].input.element_type.kind() == K::Float32) round_to_bfloat16(rhs);
    current = KV_TRY(calculate_ein_ops(*kernel.ein_ops, std::move(current), std::move(rhs)));
    next = 2;
  }
  if (kernel.vector_ops) {
    std::vector<Tensor> program_inputs;
    program_inputs.push_back(std::move(current));
    for (size_t g = next; g < groups.size(); ++g) program_inputs.push_back(KV_TRY(calculate_group(kernel, groups[g], inputs)));
    current = KV_TRY(calculate_vector_ops(*kernel.vector_ops, program_inputs));
  }
  return calculate_write(kernel.write, current);
}

}  // namespace korvane::ir

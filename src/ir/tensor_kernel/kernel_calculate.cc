#include "ir/tensor_kernel/kernel_calculate.h"

#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "arith/half.h"
#include "arith/narrow.h"
#include "base/check.h"
#include "base/int_math.h"
#include "base/overloaded.h"
#include "base/permutation.h"
#include "ir/kernel_read/computation_type.h"
#include "ir/tensor_kernel/ein_ops_calculate.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "ir/vector_program/calculator.h"
#include "ir_common/tensor/tensor.h"
#include "ir_common/tensor/tensor_typed.h"

namespace korvane::ir {
namespace {

using K = ElementKind;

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
            check_index(block.axes.size(), d.axis);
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
            auto [values, is_float] = KV_TRY(widen_to_lanes(*subtraction_tensor, count));
            if (is_float) return std::unexpected(tensor_detail::invalid_type_reference("i32", ElementType::Float32{}));
            for (uint64_t k = 0; k < count; ++k) block.words[k] -= values[k];
            return {};
          },
      },
      subtraction.data);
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
  auto [words, widened_float] = KV_TRY(widen_to_lanes(typed, volume(read.input.shape)));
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
      panic_assert_eq(fmt::format("{}", axes.size()), fmt::format("{}", output.inner.size()));
    }
    if (axes[i].size != output.inner[i].size) {
      panic_assert_eq(fmt::format("{}", axes[i].size), fmt::format("{}", output.inner[i].size));
    }
    labelled.push_back(output.inner[i]);
  }
  return tensor_of_words(std::move(labelled), lane_type, gather(block.words, axes));
}

namespace {

template <class T>
void append_bytes(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// The copy's elements through the typed view of T (which tests the copy's
// element type), appended unchanged in the copy's logical order.
template <class T>
Result<void> copy_elements(const Tensor& copy, std::vector<uint8_t>& out) {
  const DynArrayView<T> view = KV_TRY(copy.view<T>());
  out.reserve(out.size() + view.len() * sizeof(T));
  view.for_each([&](const T& x) { append_bytes(out, x); });
  return {};
}

Result<void> copy_path(const Tensor& copy, std::vector<uint8_t>& out) {
  switch (copy.element_type.kind()) {
    case K::Float32: return copy_elements<float>(copy, out);
    case K::Bfloat16: return copy_elements<bf16>(copy, out);
    case K::Float16: return copy_elements<f16>(copy, out);
    case K::Float8e4m3: return copy_elements<f8_e4>(copy, out);
    case K::Float8e5m2: return copy_elements<f8_e5>(copy, out);
    case K::Float4e2m1Decoded: return copy_elements<f4_e2>(copy, out);
    case K::Float64: return copy_elements<double>(copy, out);
    case K::Bool: return copy_elements<bool>(copy, out);
    case K::RawInt5: return copy_elements<i5>(copy, out);
    case K::RawInt8:
    case K::Int8: return copy_elements<int8_t>(copy, out);
    case K::RawInt9: return copy_elements<i9>(copy, out);
    case K::RawUint8:
    case K::Uint8: return copy_elements<uint8_t>(copy, out);
    case K::RawInt16: return copy_elements<int16_t>(copy, out);
    case K::RawInt32:
    case K::Int32: return copy_elements<int32_t>(copy, out);
    case K::RawInt64: return copy_elements<int64_t>(copy, out);
    // The packed kinds have only the decoded view, which refuses them.
    case K::RawInt4:
    case K::Int4:
    case K::Int4Decoded: return copy_elements<i4>(copy, out);
    case K::DoubleInt4: return copy_elements<di4>(copy, out);
    case K::Float4e2m1:
    case K::Index: return err("not implemented");
  }
  panic_unreachable();
}

}  // namespace

Result<Tensor> calculate_write(const Write& write, const Tensor& value) {
  std::vector<AxisTag> to;
  for (const auto& axis : write.output.shape.inner) {
    if (axis.size != 1) to.push_back(axis.tag);
  }
  // The layout through which the value's elements are read. A strided value
  // is read through its own axes (those of size 0 or 1 dropped); any other
  // value's buffer holds the input's non-unit axes in row-major order.
  StridedShape layout;
  if (const auto* strided = std::get_if<TensorShape::StridedShape>(&value.shape.value)) {
    layout.offset = strided->inner.offset;
    for (const auto& axis : strided->inner.axes) {
      if (axis.size > 1) layout.axes.push_back(axis);
    }
  } else {
    int64_t stride = 1;
    for (auto it = write.input.shape.inner.rbegin(); it != write.input.shape.inner.rend(); ++it) {
      if (it->size == 1) continue;
      layout.axes.insert(layout.axes.begin(), AxisTagSizeStride{it->tag, it->size, stride});
      stride = static_cast<int64_t>(wrapping_mul(static_cast<uint64_t>(stride), it->size));
    }
  }
  std::vector<AxisTag> from;
  for (const auto& axis : layout.axes) from.push_back(axis.tag);
  // Equal tags pair up in order: the first output axis takes the first
  // input axis with its tag.
  const Permutation perm = KV_TRY(Permutation::from_sequences(from, to));
  layout.permute(perm.entries());

  // The working copy: the value's buffer seen through the reordered layout.
  // Only its shape is changed; the data are never moved.
  Tensor copy = value;
  copy.shape = layout;

  const ElementType& in = write.input.element_type;
  const ElementType& out = write.output.element_type;
  std::vector<uint8_t> result;
  if (in == out) {
    KV_TRY(copy_path(copy, result));
  } else if (in.kind() == K::Float32) {
    const DynArrayView<float> view = KV_TRY(copy.view<float>());
    const std::vector<float> values = view.to_vec();
    auto put16 = [&](uint16_t v) { append_bytes(result, v); };
    if (write.has_transmutation) {
      if (out.kind() != K::RawInt32) return err("Condition failed: `output_type.is_raw_int32()`");
      for (float x : values) append_bytes(result, std::bit_cast<uint32_t>(x));
    } else if (out.kind() == K::Bfloat16) {
      for (float x : values) put16(uint16_t(round_bits_to_bfloat16(std::bit_cast<uint32_t>(x)) >> 16));
    } else if (out.kind() == K::Float16) {
      for (float x : values) put16(x != x ? uint16_t(0x7E00) : f16::from_f32(x).bits);
    } else if (out.kind() == K::Float8e4m3) {
      for (float x : values) result.push_back(f8_e4::from_f32(x).code);
    } else if (out.kind() == K::Float8e5m2) {
      for (float x : values) result.push_back(f8_e5::from_f32(x).code);
    } else {
      return err("unsupported output element type: {}", to_string(out));
    }
  } else if (in.kind() == K::RawInt32 || in.kind() == K::Int32) {
    const DynArrayView<int32_t> view = KV_TRY(copy.view<int32_t>());
    const std::vector<int32_t> values = view.to_vec();
    const K o = out.kind();
    if (write.has_transmutation) {
      if (o != K::Float32) return err("Condition failed: `output_type.is_float32()`");
      for (int32_t v : values) append_bytes(result, v);
    } else if (o == K::Bool || o == K::RawInt8 || o == K::Int8) {
      for (int32_t v : values) result.push_back(uint8_t(static_cast<uint32_t>(v)));
    } else if (o == K::RawInt16) {
      for (int32_t v : values) append_bytes(result, uint16_t(static_cast<uint32_t>(v)));
    } else if (o == K::RawInt4 || o == K::Int4) {
      result.assign((values.size() + 1) / 2, 0);
      for (uint64_t k = 0; k < values.size(); ++k) {
        const uint8_t nibble = static_cast<uint32_t>(values[k]) & 0xF;
        result[k / 2] |= uint8_t(nibble << ((k % 2) * 4));
      }
    } else if (o == K::RawInt32 || o == K::Int32) {
      for (int32_t v : values) append_bytes(result, v);
    } else {
      return err("unsupported output element type: {}", to_string(out));
    }
  } else {
    return err("unsupported input element type: {}", to_string(in));
  }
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
  if (group.table) {
    Tensor fetched = KV_TRY(wrapped(*group.table, std::nullopt, std::nullopt));
    table = std::move(fetched);
  }
  std::optional<Tensor> sub;
  if (group.subtraction_tensor) {
    Tensor fetched = KV_TRY(wrapped(*group.subtraction_tensor, std::nullopt, std::nullopt));
    sub = std::move(fetched);
  }
  return wrapped(group.read, std::move(sub), std::move(table));
}

}  // namespace

Result<Tensor> calculate_tensor_kernel(const TensorKernel& kernel, std::span<const Tensor* const> inputs) {
  if (kernel.reads.size() != inputs.size()) {
    panic_assert_eq(fmt::format("{}", kernel.reads.size()), fmt::format("{}", inputs.size()));
  }
  const std::vector<ReadGroupIndices> groups = KV_TRY(kernel.read_group_indices());
  Tensor current = KV_TRY(calculate_group(kernel, at(groups, 0), inputs));
  size_t next = 1;
  if (kernel.ein_ops) {
    Tensor rhs = KV_TRY(calculate_group(kernel, at(groups, 1), inputs));
    // The dot-product engine multiplies float operands at bfloat16
    // precision; what the read fetches decides, not what it delivers.
    const auto operands = KV_TRY(kernel.main_reads_with_subtraction());
    if (operands[0].first->input.element_type.kind() == K::Float32) round_to_bfloat16(current);
    if (operands[1].first->input.element_type.kind() == K::Float32) round_to_bfloat16(rhs);
    Tensor product = KV_TRY(calculate_ein_ops(*kernel.ein_ops, std::move(current), std::move(rhs)));
    current = std::move(product);
    next = 2;
  }
  if (kernel.vector_ops) {
    std::vector<Tensor> program_inputs;
    program_inputs.push_back(std::move(current));
    for (size_t g = next; g < groups.size(); ++g) {
      Tensor input = KV_TRY(calculate_group(kernel, groups[g], inputs));
      program_inputs.push_back(std::move(input));
    }
    Tensor result = KV_TRY(calculate_vector_ops(*kernel.vector_ops, program_inputs));
    current = std::move(result);
  }
  return calculate_write(kernel.write, current);
}

}  // namespace korvane::ir

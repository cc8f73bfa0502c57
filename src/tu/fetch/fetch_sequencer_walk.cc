// The fetch sequencer's fetch size, its walk over SRAM, its output shape and
// its verification.
#include <algorithm>

#include <fmt/format.h>

#include "base/align.h"
#include "config/global.h"
#include "tu/fetch/fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

bool is_int4(const ElementType& t) { return t.kind() == K::RawInt4 || t.kind() == K::Int4; }

uint64_t width_bits(const ElementType& t) {
  if (t.kind() == K::RawInt5 || t.kind() == K::RawInt9) return 0;
  return t.size_in_bits();
}

bool on_tessarin_s() {
  Result<ArchitectureKind> kind = global_config().architecture_kind();
  return kind && is_tessarin_s(*kind);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fetch size

Result<std::vector<uint64_t>> FetchSequencer::allowed_fetch_sizes() const {
  // Only a 4-bit source can be widened to 32 bits on the way.
  bool int4_to_int32 = false;
  if (is_int4(sequencer.element_type)) int4_to_int32 = KV_TRY(fetch_type_conversion()) == TypeConversion::Int4ToInt32;
  return global_config().sub_fetch_unit_fetch_sizes(is_main_context, int4_to_int32);
}

Result<uint64_t> FetchSequencer::fetch_size() const {
  const std::vector<uint64_t> allowed = KV_TRY(allowed_fetch_sizes());
  const auto* custom = std::get_if<FetchSizeMode::CustomFetchSize>(&fetch_size_mode.value);
  if (!is_main_context) {
    if (allowed.size() != 1) panic("internal error: entered unreachable code: sub fetch unit with several sizes");
    if (custom && custom->fetch_size != allowed[0]) {
      return err("sub fetch unit should have {}B fetch size, but {}B given", allowed[0], custom->fetch_size);
    }
    return allowed[0];
  }
  if (custom) return custom->fetch_size;
  const uint64_t target = sequencer.target_tail_shape_alignment;
  if (const auto* t = std::get_if<FetchSizeMode::TargetTailAlignment>(&fetch_size_mode.value)) {
    if (target != t->alignment) return err("self.target_tail_shape_alignment() ({}) != alignment ({})", target, t->alignment);
  }
  if (std::holds_alternative<FetchSizeMode::PreserveTailAlignmentAndFetchDummy>(fetch_size_mode.value)) {
    const uint64_t source = sequencer.source_shape.tail_shape_alignment;
    if (target != source) {
      return err("self.target_tail_shape_alignment() ({}) != self.input_shape().tail_shape_alignment() ({})", target,
                 source);
    }
  }

  // The largest allowed size that divides the innermost run and whose
  // output fits one fetch-network transfer.
  const std::vector<AxisSelector> preserved = preserved_axes();
  const AccessShape access = KV_TRY(access_shape(sequencer, preserved, target));
  const uint64_t d = access.loops.axes.back().size;
  const ElementType& in = input_element_type();
  const ElementType& out = output_element_type();
  const uint64_t l = out.codegen_length_from_bytes(global_config().fetch_network_width());
  uint64_t bound = sequencer.element_type.codegen_size_in_bytes_with_length(l);
  const bool in_double = in.kind() == K::DoubleInt4;
  const bool out_double = out.kind() == K::DoubleInt4;
  if (out_double && !in_double) panic("attempt to divide by zero");
  if (in_double && !out_double) bound /= 2;
  std::optional<uint64_t> chosen;
  for (uint64_t size : allowed) {
    if (size == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (d % size == 0 && size <= bound && (!chosen || size > *chosen)) chosen = size;
  }
  if (!chosen) panic("internal error: entered unreachable code: no fetch size divides the access run");
  return *chosen;
}

Result<uint64_t> FetchSequencer::fetch_length_for(uint64_t count) const {
  const Config& config = global_config();
  const ElementType& in = input_element_type();
  const ElementType& out = output_element_type();
  if (is_int4(sequencer.element_type) && KV_TRY(fetch_type_conversion()) == TypeConversion::Int4ToInt32) {
    return out.codegen_length_from_bytes(config.fetch_network_width());
  }
  const std::vector<uint64_t> allowed = KV_TRY(allowed_fetch_sizes());
  if (!is_main_context) {
    if (allowed.size() != 1) panic("internal error: entered unreachable code: sub fetch unit with several sizes");
    return in.codegen_length_from_bytes(allowed[0]);
  }
  const uint64_t n = out.codegen_length_from_bytes(config.fetch_network_width());
  const uint64_t b = in.codegen_size_in_bytes_with_length(n);
  if (count >= n) return in.codegen_length_from_bytes(b);
  std::vector<uint64_t> sizes = allowed;
  std::sort(sizes.begin(), sizes.end());
  for (uint64_t size : sizes) {
    if (size < config.sram_access_width() || size > b) continue;
    const uint64_t length = in.codegen_length_from_bytes(size);
    if (length >= count) return length;
  }
  return err("cannot find appropriate fetch size: see FetchSequencer::fetch_length_for");
}

// ---------------------------------------------------------------------------
// Walk

Result<ByteLoops> FetchSequencer::fetch_loop() const {
  const std::vector<AxisSelector> preserved = preserved_axes();
  AccessShape access = KV_TRY(access_shape(sequencer, preserved, sequencer.target_tail_shape_alignment));
  const uint64_t size = KV_TRY(fetch_size());
  return split_by_fetch_size(std::move(access.loops), size);
}

Result<hw::SequencerConfig> FetchSequencer::sram_access(std::span<const uint32_t> bases, hw::ChipIndex chip,
                                                        hw::ClusterInChipIndex cluster) const {
  return sram_access_of_loop(KV_TRY(fetch_loop()), interleave, bases, custom_bases, chip, cluster);
}

// ---------------------------------------------------------------------------
// Output shape

Result<BufferShape> FetchSequencer::output_shape() const {
  BufferShape shape = KV_TRY(target_buffer_shape(sequencer));
  const ElementType& in = input_element_type();
  const ElementType& out = output_element_type();
  const bool in_double = in.kind() == K::DoubleInt4;
  const bool out_double = out.kind() == K::DoubleInt4;
  if (in_double && !out_double) {
    scale_tail(shape, 2);
  } else if (out_double && !in_double) {
    if (shape.tail_shape.empty() || shape.tail_shape.back().size % 2 != 0 || shape.tail_shape_alignment % 2 != 0) {
      return err("tail of {} cannot be divided by 2", shape);
    }
    shape.tail_shape.back().size /= 2;
    shape.tail_shape_alignment /= 2;
  }
  const uint64_t w = out.codegen_length_from_bytes(global_config().sram_access_width());
  if (w == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const uint64_t aligned = shape.aligned_tail_shape_volume();
  const bool custom = std::holds_alternative<FetchSizeMode::CustomFetchSize>(fetch_size_mode.value);
  if (!custom && aligned % w != 0) return err("output_shape should be aligned to sram_access_width");
  if (aligned % w != 0) {
    const uint64_t volume = shape.in_slice_volume();
    if (volume % w != 0) return err("slice volume of output shape should be multiple of word size");
    uint64_t tail = 1;
    for (const AxisTagSize& a : shape.tail_shape) tail *= a.size;
    if (tail != aligned) {
      shape.in_slice_shape.clear();
      shape.tail_shape = {AxisTagSize{AxisTag::label_stride(AxisTagLabel("UNIFIED"), 1), volume}};
    }
    shape.tail_shape_alignment = w;
  }
  if (output_outer_in_slice_shape.chip_shape) shape.chip_shape = *output_outer_in_slice_shape.chip_shape;
  if (output_outer_in_slice_shape.cluster_shape) shape.cluster_shape = *output_outer_in_slice_shape.cluster_shape;
  if (output_outer_in_slice_shape.partitioning_shape) {
    shape.partitioning_shape = *output_outer_in_slice_shape.partitioning_shape;
  }
  return shape;
}

BufferShape FetchSequencer::output_shape_or_panic() const {
  Result<BufferShape> shape = output_shape();
  if (!shape) panic("called `Result::unwrap()` on an `Err` value");
  return *std::move(shape);
}

// ---------------------------------------------------------------------------
// Verification

Result<void> FetchSequencer::verify() const {
  if (verification_deferred) return {};
  const Config& config = global_config();
  const ElementType& element_type = sequencer.element_type;
  const uint64_t bits = width_bits(element_type);
  if (!(bits == 4 || bits == 8 || bits == 16 || bits == 32)) return err("invalid element type");

  const std::vector<uint64_t> allowed = KV_TRY(allowed_fetch_sizes());
  Result<uint64_t> size = fetch_size();
  if (!size) return std::unexpected(std::move(size).error().wrap("invalid fetch size"));
  const uint64_t fs = *size;
  if (std::find(allowed.begin(), allowed.end(), fs) == allowed.end()) return err("invalid fetch size");

  KV_TRY(output_shape());

  const BufferShape& source = sequencer.source_shape;
  if (fs < config.sram_access_width()) {
    uint64_t tail = 1;
    for (const AxisTagSize& a : source.tail_shape) tail *= a.size;
    const uint64_t aligned = source.aligned_tail_shape_volume();
    if (aligned != tail) {
      return err(
          "When fetch size is [1,2,4], aligned_tail_shape_volume and tail_volume should be equal. It means no "
          "bubble at tail(aligned_tail_shape_volume: {}, tail_volume: {})",
          aligned, tail);
    }
  }

  const uint64_t per_fetch = element_type.codegen_length_from_bytes(fs);
  for (const AxisSelector& selector : preserved_axes()) {
    const auto [axis_size, stride] = KV_TRY(source.slice_axis_size_and_stride(selector));
    const bool aligned = per_fetch != 0 && (stride % per_fetch == 0 || (stride == 1 && axis_size % per_fetch == 0));
    if (!aligned) return err("preserved axes should be aligned to fetch_size");
  }

  const bool tensor_loop = std::holds_alternative<FetchMode::TensorLoop>(fetch_mode.value);
  if (!(is_main_context && tensor_loop)) {
    const uint64_t word = element_type.codegen_length_from_bytes(config.sram_access_width());
    if (word == 0 || sequencer.projection.base % static_cast<int64_t>(word) != 0) {
      return err("invalid projection:\n{}", sequencer.projection);
    }
  }

  uint32_t base = 0;
  if (sequencer.projection.base < 0) base = KV_TRY(sram_words(config.size_sram_slice_address_space()));
  const std::vector<uint32_t> bases(interleave ? 2 : 1, base);
  KV_TRY(sram_access(bases, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}));

  const bool s_feature = uses_s_edition_feature();
  if (!on_tessarin_s() && s_feature) return err("tessarin feature is enabled in non tessarin-s config");

  const ElementType& out = output_element_type();
  const bool key_width_ok = bits == 4 || bits == 8 || bits == 16;
  if (const auto* t = std::get_if<FetchMode::TableLookUp>(&fetch_mode.value)) {
    if (s_feature && !key_width_ok) return err("key_size should be 4, 8 or 16 bit");
    const uint64_t values = uint64_t{t->table_dup_count} * (t->is_paired_key_value ? 2 : 1);
    if (out.size_in_bytes_with_length(values) > 32) return err("The fetched value size should be less than or equal to 32B.");
  }
  if (const auto* m = std::get_if<FetchMode::MultipleTableLookUp>(&fetch_mode.value)) {
    if (!key_width_ok) return err("key_size should be 4, 8, 16 bits for multiple table lookup");
    if (out.size_in_bytes_with_length(m->table_dup_count) > 32) {
      return err("The fetched value size should be less than or equal to 32B.");
    }
  }
  if (!fetch_mode.is_table_lookup()) {
    const uint64_t in_bits = element_type.codegen_size_in_bits();
    if (in_bits == 0) panic("attempt to divide by zero");
    if (fs * out.codegen_size_in_bits() / in_bits > 32) {
      return err("One fetch's output should be less than or equal to 32 bytes");
    }
  }
  if (const auto* i = std::get_if<FetchMode::IndirectLoop>(&fetch_mode.value)) {
    const IndirectIndices& ind = i->indirect_indices;
    const uint64_t covered = (uint64_t{1} << ind.broadcast_bitmap.num_broadcast_positions()) * ind.indices_vec.size();
    if (covered != config.num_slices_per_execution()) {
      return err(
          "(1 << indirect_indices.broadcast_bitmap.num_broadcast_positions()) *\nindirect_indices.indices_vec.len() "
          "({}) != global_config().num_slices_per_execution() ({})",
          covered, config.num_slices_per_execution());
    }
    for (const auto& v : ind.indices_vec) {
      if (v.size() != ind.indices_vec[0].size()) {
        return err(
            "Condition failed: `indirect_indices.indices_vec.iter().all(|indices| indices.len() ==\n"
            "indirect_indices.indices_vec[0].len())`");
      }
    }
  }
  KV_TRY(padding.verify());

  if (fetch_mode.is_table_lookup()) {
    uint64_t dup = 0;
    uint64_t pair = 1;
    if (const auto* t = std::get_if<FetchMode::TableLookUp>(&fetch_mode.value)) {
      dup = t->table_dup_count;
      pair = t->is_paired_key_value ? 2 : 1;
    } else {
      dup = std::get<FetchMode::MultipleTableLookUp>(fetch_mode.value).table_dup_count;
    }
    const uint64_t required = bits * dup * pair;
    if (required == 0 || (fs * 8) % required != 0) {
      return err("fetch_size: {} % required_fetch_bits: {} == 0", fs * 8, required);
    }
    const uint64_t value_bits = width_bits(*fetch_mode.value_type());
    if (value_bits == 0) panic("attempt to divide by zero");
    const uint64_t output_bits = value_bits * (width_bits(out) / value_bits) * dup * pair;
    const uint64_t limit = uint64_t{config.fetch_network_width()} * 8;
    if (output_bits > limit) return err("fn_output_bits: {} <= fetch_network_width_bits: {}", output_bits, limit);
  }
  return {};
}

}  // namespace korvane::tu

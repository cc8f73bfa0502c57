#include "tu/fetch/multi_shape_fetch_sequencer.h"
#include "tu/fetch/sram_walk.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "serde/enum.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

Result<bool> is_tessarin_s_config() {
  const ArchitectureKind kind = KV_TRY(global_config().architecture_kind());
  return is_tessarin_s(kind);
}

// Bit width with the element-width rules; the widened kinds `RawInt5` and
// `RawInt9` have none and count as 0.
uint64_t bits_of(const ElementType& t) {
  if (t.kind() == K::RawInt5 || t.kind() == K::RawInt9) return 0;
  return t.size_in_bits();
}

bool is_int4_input(const ElementType& t) { return t.kind() == K::RawInt4 || t.kind() == K::Int4; }

std::string padding_debug(const Padding& p) {
  if (const auto* all = std::get_if<Padding::AllSlice>(&p.value))
    return all->padding.get() ? "AllSlice(LastAxisPad { .. })" : "AllSlice(None)";
  return fmt::format("PerSlice([..; {}])", std::get<Padding::PerSlice>(p.value).paddings.size());
}

std::string custom_bases_debug(const std::optional<CustomBases>& b) {
  if (!b) return "None";
  if (const auto* c = std::get_if<CustomBases::PerCluster>(&b->value))
    return fmt::format("Some(PerCluster([..; {}]))", c->bases.size());
  const auto& s = std::get<CustomBases::PerSlice>(b->value).bases;
  return fmt::format("Some(PerSlice([{}]))", fmt::join(s, ", "));
}

}  // namespace

std::string ZeroPointInfo::debug_string() const {
  auto opt = [](const std::optional<ScalarZeroPoint>& z) {
    return z ? "Some(" + z->debug_string() + ")" : std::string("None");
  };
  return std::visit(Overloaded{
                        [](const None&) { return std::string("None"); },
                        [&](const DequantizePerTensor& z) {
                          return fmt::format("DequantizePerTensor {{ zero_point: {} }}", opt(z.zero_point));
                        },
                        [&](const DequantizePerAxis& z) {
                          return fmt::format("DequantizePerAxis {{ zero_points: [{}, {}], axis: {} }}",
                                             opt(z.zero_points[0]), opt(z.zero_points[1]), z.axis);
                        },
                    },
                    value);
}

// ---------------------------------------------------------------------------
// FetchModeWithElementType

Result<FetchModeWithElementType> FetchModeWithElementType::new_mode(ElementType input,
                                                                    std::optional<ElementType> output) {
  FetchModeWithElementType m;
  m.output_element_type = output ? std::move(*output) : input;
  m.input_element_type = std::move(input);
  m.zero_point_info = ZeroPointInfo{ZeroPointInfo::None{}};
  m.fetch_mode = FetchMode{FetchMode::TensorLoop{}};
  KV_TRY(m.verify());
  return m;
}

const ElementType& FetchModeWithElementType::fetched_element_type() const {
  if (const ElementType* v = fetch_mode.value_type()) return *v;
  return input_element_type;
}

Result<TypeConversion> FetchModeWithElementType::fetch_type_conversion() const {
  return fetch_type_conversion_of(fetched_element_type(), output_element_type);
}

std::string FetchModeWithElementType::debug_string() const {
  return fmt::format(
      "FetchModeWithElementType {{ input_element_type: {}, output_element_type: {}, zero_point_info: {}, "
      "fetch_mode: {} }}",
      korvane::debug_string(input_element_type), korvane::debug_string(output_element_type),
      zero_point_info.debug_string(), fetch_mode.debug_string());
}

Result<void> FetchModeWithElementType::verify() const {
  if (const auto* z = std::get_if<FetchMode::TensorLoopWithZeropoints>(&fetch_mode.value)) {
    if (!(z->output_element_type == output_element_type))
      return err("{} :\noutput_element_type is invalid", debug_string());
  }
  if (!zero_point_info.is_none()) {
    const TypeConversion c = KV_TRY(fetch_type_conversion());
    if (!is_zero_point_capable(c)) return err("when zero_point subtraction is occured, input type should be either i4/i8");
    const std::vector<int32_t> zps = fetched_element_type().zero_points();
    if (!std::all_of(zps.begin(), zps.end(), [](int32_t z) { return z == 0; }))
      return err("MultiShapeFetchSequencer: input element type's zero point should be fed via ZeroPointInfo only");
  }
  const uint64_t key = bits_of(input_element_type);
  return std::visit(
      Overloaded{
          [](const FetchMode::TensorLoop&) -> Result<void> { return {}; },
          [&](const FetchMode::TensorLoopWithZeropoints&) -> Result<void> {
            if (!KV_TRY(is_tessarin_s_config())) return err("TensorLoopWithZeropoints is supported for tessarin-s only");
            const TypeConversion c = KV_TRY(fetch_type_conversion());
            if (!is_zero_point_capable(c))
              return err("TensorLoopWithZeropoints: zero point subtraction not supported for {}", enum_name(c));
            return {};
          },
          [&](const FetchMode::IndirectLoop& m) -> Result<void> {
            const IndirectIndices& ii = m.indirect_indices;
            const uint64_t n = uint64_t{ii.indices_vec.size()} << ii.broadcast_bitmap.num_broadcast_positions();
            const uint64_t slices = global_config().num_slices_per_execution();
            if (n != slices)
              return err(
                  "(1 << indirect_indices.broadcast_bitmap.num_broadcast_positions()) *\n"
                  "indirect_indices.indices_vec.len() ({}) != global_config().num_slices_per_execution() ({})",
                  n, slices);
            if (!ii.indices_vec.empty() &&
                !std::all_of(ii.indices_vec.begin(), ii.indices_vec.end(),
                             [&](const auto& v) { return v.size() == ii.indices_vec[0].size(); }))
              return err(
                  "Condition failed: `indirect_indices.indices_vec.iter().all(|indices| indices.len() ==\n"
                  "indirect_indices.indices_vec[0].len())`");
            return {};
          },
          [&](const FetchMode::TableLookUp& m) -> Result<void> {
            const uint64_t value = bits_of(m.value_type);
            if (!m.is_paired_key_value) {
              const bool s = KV_TRY(is_tessarin_s_config());
              if (!(key == 8 || key == 16 || (key == 4 && s))) return err("key_size should be 4, 8 or 16 bit");
              if (!(value == 8 || value == 16 || value == 32)) return err("value_size should be 1, 2 or 4 byte");
              if (output_element_type.size_in_bytes_with_length(m.table_dup_count) > 32)
                return err("The fetched value size should be less than or equal to 32B.");
            } else {
              if (!(key == 4 || key == 8)) return err("key_size should be 4 or 8 bit");
              if (!(value == 4 || value == 8 || value == 16)) return err("value_size should be 4, 8 or 16 bit");
              if (output_element_type.size_in_bytes_with_length(2 * uint64_t{m.table_dup_count}) > 32)
                return err("The fetched value size should be less than or equal to 32B.");
            }
            return {};
          },
          [&](const FetchMode::MultipleTableLookUp& m) -> Result<void> {
            if (!KV_TRY(is_tessarin_s_config())) return err("MultipleTableLookUp is supported for tessarin-s only");
            if (!(key == 4 || key == 8 || key == 16)) return err("key_size should be 4, 8, 16 bits");
            const uint64_t value = bits_of(m.value_type);
            if (!(value == 8 || value == 16 || value == 32)) return err("value_size should be 1, 2 or 4 byte");
            if (output_element_type.size_in_bytes_with_length(m.table_dup_count) > 32)
              return err("The fetched value size should be less than or equal to 32B.");
            return {};
          },
      },
      fetch_mode.value);
}

// ---------------------------------------------------------------------------
// MultiShapeFetchSequencer

Result<MultiShapeFetchSequencer> MultiShapeFetchSequencer::new_sequencer(MultiShapeFetchSequencerArgs args) {
  MultiShapeFetchSequencer s;
  s.output_shape = args.output_shape ? std::move(*args.output_shape) : args.input_shape;
  s.input_shape = std::move(args.input_shape);
  s.fetch_mode_with_element_type =
      KV_TRY(FetchModeWithElementType::new_mode(std::move(args.input_element_type), std::move(args.output_element_type)));
  s.is_main_context = args.is_main_context;
  KV_TRY(s.set_projection_and_custom_bases());
  if (args.padding) s.padding = std::move(*args.padding);
  if (args.table_lookup) {
    TableLookupArgs& t = *args.table_lookup;
    s.fetch_mode_with_element_type.fetch_mode =
        FetchMode{FetchMode::TableLookUp{std::move(t.table), std::move(t.value_type), t.table_dup_count,
                                         t.is_paired_key_value}};
  }
  s.fetch_mode_with_element_type.zero_point_info =
      args.zero_point_info ? std::move(*args.zero_point_info) : ZeroPointInfo{ZeroPointInfo::None{}};
  KV_TRY(s.fetch_mode_with_element_type.verify());
  if (const auto* z = std::get_if<ZeroPointInfo::DequantizePerAxis>(&s.fetch_mode_with_element_type.zero_point_info.value)) {
    const AxisProj* part = KV_TRY(s.output_shape.find_tag_projection(AxisClass::InSlice, z->axis));
    if (part->packed_size() % 2 != 0) return err("quantization axis size should be even");
    KV_TRY(s.set_projection_and_custom_bases());
    s.preserved_axes.push_back(z->axis);
  }
  s.fetch_size = args.fetch_size;
  KV_TRY(s.verify());
  return s;
}

Result<uint64_t> MultiShapeFetchSequencer::effective_fetch_size() const {
  if (fetch_size) return *fetch_size;
  if (is_int4_input(fetch_mode_with_element_type.input_element_type)) {
    const TypeConversion c = KV_TRY(fetch_type_conversion());
    if (c == TypeConversion::Int4ToInt32) return uint64_t{4};
  }
  return uint64_t{global_config().sram_access_width()};
}

bool MultiShapeFetchSequencer::is_interleaved() const {
  for (const AxisProj& p : output_shape.get_shape(AxisClass::InSlice)) {
    auto base = p.base_axis();
    if (base && base->second->tag == interleave_axis_tag()) return true;
  }
  return false;
}

Result<void> MultiShapeFetchSequencer::verify() const {
  if (verification_deferred) return {};
  const FetchModeWithElementType& m = fetch_mode_with_element_type;
  const Config& config = global_config();
  const uint64_t in_bits = bits_of(m.input_element_type);
  if (!(in_bits == 4 || in_bits == 8 || in_bits == 16 || in_bits == 32)) return err("invalid element type");

  bool i4to32 = false;
  if (is_int4_input(m.input_element_type)) i4to32 = KV_TRY(fetch_type_conversion()) == TypeConversion::Int4ToInt32;
  const std::vector<uint64_t> allowed = KV_TRY(config.sub_fetch_unit_fetch_sizes(is_main_context, i4to32));
  const uint64_t fs = KV_TRY(effective_fetch_size());
  if (std::find(allowed.begin(), allowed.end(), fs) == allowed.end()) return err("invalid fetch size");

  if (!KV_TRY(is_tessarin_s_config())) {
    auto s_feature = [] { return err("tessarin feature is enabled in non tessarin-s config"); };
    for (const LastAxisPad* p : padding.present())
      if (std::holds_alternative<LeftPadding::PadFirstValidAxis>(p->left_padding.value) || p->after_conversion)
        return s_feature();
    const auto& mode = m.fetch_mode.value;
    if (std::holds_alternative<FetchMode::TensorLoopWithZeropoints>(mode) ||
        std::holds_alternative<FetchMode::MultipleTableLookUp>(mode))
      return s_feature();
    if (const auto* t = std::get_if<FetchMode::TableLookUp>(&mode))
      if (in_bits == 4 && !t->is_paired_key_value) return s_feature();
    const TypeConversion c = KV_TRY(fetch_type_conversion());
    if (c == TypeConversion::Int4ToInt9 || c == TypeConversion::Int16ToInt9 ||
        c == TypeConversion::Float8e4m3ToBfloat16 || c == TypeConversion::Float8e5m2ToBfloat16)
      return s_feature();
  }

  const auto& mode = m.fetch_mode.value;
  if (std::holds_alternative<FetchMode::TensorLoop>(mode) || std::holds_alternative<FetchMode::IndirectLoop>(mode) ||
      std::holds_alternative<FetchMode::TensorLoopWithZeropoints>(mode)) {
    const uint64_t in_cg = m.input_element_type.codegen_size_in_bits();
    if (in_cg == 0) panic("attempt to divide by zero");
    if (fs * m.output_element_type.codegen_size_in_bits() / in_cg > 32)
      return err("One fetch's output should be less than or equal to 32 bytes");
  }

  KV_TRY(padding.verify());
  KV_TRY(m.verify());

  if (m.fetch_mode.is_table_lookup()) {
    const ElementType& value_type = *m.fetch_mode.value_type();
    uint64_t p = 1;
    uint64_t dup = 0;
    if (const auto* t = std::get_if<FetchMode::TableLookUp>(&mode)) {
      p = t->is_paired_key_value ? 2 : 1;
      dup = t->table_dup_count;
    } else {
      dup = std::get<FetchMode::MultipleTableLookUp>(mode).table_dup_count;
    }
    const uint64_t key = in_bits * p;
    const uint64_t value_bits = bits_of(value_type);
    const uint64_t value = value_bits * p;
    const uint64_t t = key * dup;
    if (t == 0 || (fs * 8) % t != 0) return err("fetch_size: {} % required_fetch_byte: {} == 0", fs, t);
    if (value_bits == 0) panic("attempt to divide by zero");
    const uint64_t total = (bits_of(m.output_element_type) / value_bits) * value * dup;
    const uint64_t limit = 8 * uint64_t{config.fetch_network_width()};
    if (total > limit) return err("fn_output_bits: {} <= fetch_network_width_bits: {}", total, limit);
  }

  uint32_t base = 0;
  if (projection.base < 0) base = KV_TRY(sram_words(config.size_sram_slice_address_space()));
  const std::vector<uint32_t> bases(is_interleaved() ? 2 : 1, base);
  KV_TRY(sram_access(bases, hw::ChipIndex{0}, hw::ClusterInChipIndex{0}));
  return {};
}

std::string MultiShapeFetchSequencer::debug_string() const {
  Result<uint64_t> fs = effective_fetch_size();
  return fmt::format(
      "MultiShapeFetchSequencer {{ input_shape: {}, output_shape: {}, input_element_type: {}, output_element_type: "
      "{}, projection: {}, fetch_size: {}, padding: {}, custom_bases: {} }}",
      input_shape, output_shape, korvane::debug_string(fetch_mode_with_element_type.input_element_type),
      korvane::debug_string(fetch_mode_with_element_type.output_element_type), projection,
      fs ? fmt::format("{}", *fs) : std::string("?"), padding_debug(padding), custom_bases_debug(custom_bases));
}

}  // namespace korvane::tu

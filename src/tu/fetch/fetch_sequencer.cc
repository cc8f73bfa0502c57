#include "tu/fetch/fetch_sequencer.h"

#include <utility>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "tu/fetch/loop_axes.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

bool is_tessarin_s_config() {
  Result<ArchitectureKind> kind = global_config().architecture_kind();
  return kind && is_tessarin_s(*kind);
}

uint64_t bits_of(const ElementType& t) {
  if (t.kind() == K::RawInt5 || t.kind() == K::RawInt9) return 0;
  return t.size_in_bits();
}

}  // namespace

FetchSequencer FetchSequencer::new_sequencer(BufferShape source_shape, ElementType element_type,
                                             FetchSizeMode fetch_size_mode, std::optional<Projection> projection) {
  const Config& config = global_config();
  uint64_t alignment = 0;
  std::visit(Overloaded{
                 [&](const FetchSizeMode::TargetTailAlignment& m) { alignment = m.alignment; },
                 [&](const FetchSizeMode::PreserveValidFlits& m) {
                   if (m.target_tail_volume)
                     panic(
                         "FetchSizeMode::PreserveValidFlits: target_tail_volume is equipped when FetchNetwork is "
                         "given");
                   alignment = element_type.codegen_length_from_bytes(config.sram_access_width());
                 },
                 [&](const FetchSizeMode::CustomFetchSize& m) {
                   alignment = element_type.codegen_length_from_bytes(m.fetch_size);
                 },
                 [&](const FetchSizeMode::PreserveTailAlignmentAndFetchDummy&) {
                   alignment = source_shape.tail_shape_alignment;
                 },
             },
             fetch_size_mode.value);
  FetchSequencer s;
  if (projection) {
    s.sequencer.projection = std::move(*projection);
  } else {
    s.sequencer.projection = Projection{source_shape.strided_axes(), 0};
  }
  s.sequencer.source_shape = std::move(source_shape);
  s.sequencer.element_type = std::move(element_type);
  s.sequencer.target_tail_shape_alignment = alignment;
  s.fetch_mode = FetchMode{FetchMode::TensorLoop{}};
  s.fetch_size_mode = std::move(fetch_size_mode);
  s.verification_deferred = true;
  return s;
}

Result<FetchSequencer> FetchSequencer::new_verified(BufferShape source_shape, ElementType element_type,
                                                    FetchSizeMode fetch_size_mode) {
  FetchSequencer sequencer =
      new_sequencer(std::move(source_shape), std::move(element_type), std::move(fetch_size_mode), std::nullopt);
  sequencer.verification_deferred = false;
  KV_TRY(sequencer.verify());
  return sequencer;
}

Result<void> FetchSequencer::set_main_context(bool main_context) {
  const bool kept = std::exchange(is_main_context, main_context);
  if (Result<void> checked = verify(); !checked) {
    is_main_context = kept;
    return checked;
  }
  return {};
}

const ElementType& FetchSequencer::input_element_type() const {
  if (const ElementType* v = fetch_mode.value_type()) return *v;
  return sequencer.element_type;
}

const ElementType& FetchSequencer::output_element_type() const {
  if (const auto* z = std::get_if<FetchMode::TensorLoopWithZeropoints>(&fetch_mode.value))
    return z->output_element_type;
  if (const ElementType* t = conversion.element_type()) return *t;
  return input_element_type();
}

Result<TypeConversion> FetchSequencer::fetch_type_conversion() const {
  const auto* zp = std::get_if<FetchMode::TensorLoopWithZeropoints>(&fetch_mode.value);
  if (!zp) {
    const ElementType* target = conversion.element_type();
    if (!target) return TypeConversion::None;
    const ElementType& source = input_element_type();
    if (is_same_storage_type(source, *target)) return err("should be FetchConversion::None");
    std::optional<TypeConversion> c = type_conversion(source, *target);
    if (!c) return std::unexpected(unsupported_type_conversion(source, *target));
    if (*c == TypeConversion::None) return err("should be FetchConversion::None");
    return *c;
  }
  if (!is_tessarin_s_config()) return err("currently only support tessarin-s");
  if (!conversion.is_none()) return err("Expect FetchConversion::None, but {} was set", conversion.debug_string());
  const K in = sequencer.element_type.kind();
  const K out = zp->output_element_type.kind();
  if (in == K::RawInt4 && out == K::RawInt5) return TypeConversion::Int4ToInt5;
  if (in == K::RawInt4 && out == K::RawInt9) return TypeConversion::Int4ToInt9;
  if (in == K::RawInt4 && out == K::RawInt32) return TypeConversion::Int4ToInt32;
  if (in == K::RawInt8 && out == K::RawInt9) return TypeConversion::Int8ToInt9;
  if (in == K::RawInt8 && out == K::RawInt32) return TypeConversion::Int8ToInt32;
  // Other pairs have no zero-point conversion.
  return std::unexpected(unsupported_type_conversion(sequencer.element_type, zp->output_element_type));
}

bool FetchSequencer::uses_s_edition_feature() const {
  for (const LastAxisPad* p : padding.present())
    if (std::holds_alternative<LeftPadding::PadFirstValidAxis>(p->left_padding.value) || p->after_conversion)
      return true;
  if (const auto* t = std::get_if<FetchMode::TableLookUp>(&fetch_mode.value))
    if (bits_of(sequencer.element_type) == 4 && !t->is_paired_key_value) return true;
  if (std::holds_alternative<FetchMode::MultipleTableLookUp>(fetch_mode.value) ||
      std::holds_alternative<FetchMode::TensorLoopWithZeropoints>(fetch_mode.value))
    return true;
  Result<TypeConversion> c = fetch_type_conversion();
  return c && (*c == TypeConversion::Int4ToInt9 || *c == TypeConversion::Int16ToInt9 ||
               *c == TypeConversion::Float8e4m3ToBfloat16 || *c == TypeConversion::Float8e5m2ToBfloat16);
}

std::vector<AxisSelector> FetchSequencer::preserved_axes() const {
  std::vector<AxisSelector> out;
  bool keep_innermost = false;
  const BufferShape& source = sequencer.source_shape;
  auto has_unit_stride = [&](const AxisTag& tag) {
    Result<std::pair<uint64_t, uint64_t>> found = source.slice_axis_size_and_stride(AxisSelector::Tag{tag});
    return found && found->second == 1;
  };
  if (const auto* m = std::get_if<FetchMode::MultipleTableLookUp>(&fetch_mode.value)) {
    std::optional<size_t> p = AxisSelector(AxisSelector::Tag{m->tiled_axis_tag})
                                  .find_in(std::span<const AxisTagSizeStride>(sequencer.projection.axes));
    if (!p) panic("called `Option::unwrap()` on a `None` value");
    out.emplace_back(AxisSelector::Index{*p});
  }
  if (const auto* z = std::get_if<FetchMode::TensorLoopWithZeropoints>(&fetch_mode.value)) {
    for (AxisSelector& s : shared_axis_positions(source, z->zero_points_shape)) out.push_back(std::move(s));
    if (source.tail_shape != z->zero_points_shape.tail_shape) keep_innermost = true;
  }
  if (const auto* i = std::get_if<FetchMode::IndirectLoop>(&fetch_mode.value)) {
    out.emplace_back(AxisSelector::Tag{i->indirect_axis});
    if (has_unit_stride(i->indirect_axis)) keep_innermost = true;
  }
  for (const LastAxisPad* p : padding.present()) {
    out.emplace_back(AxisSelector::Tag{p->last_axis});
    if (p->valid_count_axis) out.emplace_back(AxisSelector::Tag{*p->valid_count_axis});
    keep_innermost = true;
  }
  if (const auto* d = std::get_if<FetchConversion::DequantizePerAxis>(&conversion.value)) {
    out.emplace_back(AxisSelector::Tag{d->axis});
    if (has_unit_stride(d->axis)) keep_innermost = true;
  }
  if (keep_innermost) out.emplace_back(AxisSelector::Last{});
  if (interleave) out.emplace_back(AxisSelector::Tag{AxisTag::label_stride("interleave", 1)});
  for (const AxisTagSizeStride& a : sequencer.projection.axes)
    if (a.tag.is_sparse()) out.emplace_back(AxisSelector::Tag{a.tag});
  return out;
}

}  // namespace korvane::tu

#include "tu/compute/commit_backward.h"

#include <fmt/format.h>

#include "config/global.h"
#include "ir_common/multi_shape/sram_relation.h"
#include "tu/compute/shape_edit.h"

namespace korvane::tu {

namespace {

using K = ElementKind;

constexpr std::string_view kTail = "tail";
constexpr std::string_view kFlit = "flit";

bool is_int4ish(K k) { return k == K::RawInt4 || k == K::Int4 || k == K::DoubleInt4; }
bool is_int32ish(K k) { return k == K::RawInt32 || k == K::Int32; }

bool is_tessarin_s() {
  const auto kind = global_config().architecture_kind();
  return kind && *kind == ArchitectureKind::TessarinS;
}

// The shortest innermost run of the class whose volume is a multiple of
// `multiple` packed into one axis carrying the label.
Result<void> pack_suffix_to_multiple(MultiShape& shape, AxisClass c, uint64_t multiple, std::string_view label) {
  const std::span<const AxisProj> list = shape.get_shape(c);
  const uint64_t n = list.size();
  uint64_t volume = 1;
  for (uint64_t k = 0; k <= n; ++k) {
    if (k > 0) volume *= list[n - k].packed_size();
    if (k > 0 && (multiple == 0 ? volume == 0 : volume % multiple == 0)) {
      KV_TRY(shape.pack_positions(c, n - k, n, AxisTagLabel::owned(label)));
      return {};
    }
  }
  return err("{} aligned part not found", label);
}

}  // namespace

uint8_t commit_cast_code(const ElementType& sram_element_type, const ElementType& produced) {
  const K s = sram_element_type.kind();
  const K p = produced.kind();
  if (sram_element_type == produced) return 0;
  if (p == K::RawInt5 && is_int4ish(s)) return 1;
  if (is_int32ish(p) && is_int4ish(s)) return 2;
  if (p == K::RawInt9 && (s == K::RawInt8 || s == K::Int8)) return 3;
  if (is_int32ish(p) && (s == K::Bool || s == K::RawInt8 || s == K::Int8)) return 4;
  if (is_int32ish(p) && s == K::RawInt16) return 5;
  if (p == K::Float32 && s == K::Float8e4m3) return 6;
  if (p == K::Float32 && s == K::Float8e5m2) return 7;
  if (p == K::Float32 && s == K::Bfloat16) return 8;
  if (p == K::Float32 && s == K::Float16) return 9;
  if (p == K::Bfloat16 && s == K::Float32) return 10;
  if (p == K::RawInt9 && is_int4ish(s)) return 11;
  if (p == K::RawInt9 && s == K::RawInt16) return 12;
  if (p == K::Bfloat16 && s == K::Float8e4m3) return 13;
  if (p == K::Bfloat16 && s == K::Float8e5m2) return 14;
  return 15;
}

Result<bool> needs_transpose_for_commit(const MultiShape& sram_input_shape, const MultiShape& output_shape) {
  const std::vector<AxisDesc> placement = KV_TRY(strided_placement(sram_input_shape, output_shape));
  if (placement.empty()) panic("internal error: entered unreachable code: empty placement");
  const int64_t stride = placement.back().stride;
  if (stride == 0) return err("TODO: may need segment");
  return stride != 1;
}

Result<PreviousUnit> commit_previous_unit(const MultiShape& sram_input_shape, const ElementType& sram_element_type,
                                          const StepState& step_state, bool is_main_context) {
  const bool transpose = KV_TRY(needs_transpose_for_commit(sram_input_shape, step_state.output_shape));
  const uint8_t code = commit_cast_code(sram_element_type, step_state.output_element_type);
  const bool commit_converts = code <= 10 || (code <= 14 && is_tessarin_s());
  PreviousUnit unit = PreviousUnit::Compute;
  if (commit_converts) {
    if (!transpose) return PreviousUnit::Compute;
    unit = PreviousUnit::TransposeEngine;
  } else {
    if (transpose) return err("CommitUnit: both TransposeEngine and CastCompaction are not allowed");
    unit = PreviousUnit::CastCompaction;
  }
  if (!is_main_context) {
    return err("previous unit of CommitUnit should not be CastCompaction/TransposeEngine for SubContext");
  }
  return unit;
}

Result<BackwardStepCandidate> resolve_commit_step(const MultiShape& sram_input_shape, const StepState& step_state,
                                                  uint64_t commit_in_size, PreviousUnit previous_unit) {
  const Config& cfg = global_config();
  const ElementType& type = step_state.output_element_type;
  const uint64_t c = type.length_from_bytes(commit_in_size);
  const uint64_t f = type.length_from_bytes(cfg.fetch_network_width());
  MultiShape shape = step_state.output_shape;

  if (previous_unit == PreviousUnit::TransposeEngine) {
    const bool multiple = c == 0 ? shape.tail_alignment == 0 : shape.tail_alignment % c == 0;
    if (!multiple) panic("assertion failed: shape.tail_alignment().is_multiple_of(commit_in_volume)");
    KV_TRY(pack_suffix_to_multiple(shape, AxisClass::InSlice, shape.tail_alignment, kTail));
    auto [pos, view] = KV_TRY(shape.get_labelled(AxisClass::InSlice, kTail));
    (void)pos;
    const uint64_t s = view.projection->packed_size() - projection_padding(*view.projection);
    if (c == 0) panic("attempt to calculate the remainder with a divisor of zero");
    KV_TRY(view.projection->slice(view.packing, view.offset_shape, 0, s));
    KV_TRY(pad_axis(shape, AxisClass::InSlice, kTail, 0, c - 1 - ((s + c - 1) % c)));
    KV_TRY(strip_label(shape, AxisClass::InSlice, kTail));
  }

  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, c, AxisTagLabel::owned(kFlit)));
  KV_TRY(pad_axis(shape, AxisClass::InSlice, kFlit, 0, f - c));
  KV_TRY(strip_label(shape, AxisClass::InSlice, kFlit));
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, f, AxisTagLabel::owned(kFlit)));
  auto [path, flit] = KV_TRY(shape.take_labelled(AxisClass::InSlice, kFlit));
  (void)path;

  if (!shape.get_shape(AxisClass::Access).empty()) return err("tail should be empty");
  ProjList access;
  access.push_back(std::move(flit));
  if (shape.shape.contains(AxisClass::Access)) {
    KV_TRY(set_class_axes(shape, AxisClass::Access, std::move(access)));
  } else {
    shape.shape.insert_or_assign(AxisClass::Access, std::move(access));
  }
  KV_TRY(strip_label(shape, AxisClass::Access, kFlit));

  // The in-slice order the SRAM layout asks for: axes committed outside the
  // slices first, then the slice's own SRAM axes and then the axes spread
  // over other slices, each outermost SRAM position first; the flit stays
  // innermost.
  const SramRelation relation = KV_TRY(relate_to_sram(shape, sram_input_shape));
  const ClassGroup groups[] = {
      {{AxisClass::Chip}, true, RELATION_IN_SLICE_SIDE},
      {{AxisClass::Partitioning}, false, RELATION_IN_SLICE_SIDE},
      {{AxisClass::Split}, false, RELATION_IN_SLICE_SIDE},
  };
  ProjList in_slice = collect_class_group_axes(relation, groups, false);
  if (!shape.shape.contains(AxisClass::InSlice)) return std::unexpected(class_missing_error(AxisClass::InSlice, shape));
  ProjList flits = KV_TRY(shape.remove_class(AxisClass::Access));
  in_slice.insert(in_slice.end(), std::make_move_iterator(flits.begin()), std::make_move_iterator(flits.end()));
  shape.shape.find(AxisClass::InSlice)->swap(in_slice);

  // The transpose engine cannot feed a layout that the fetch network would
  // have to re-arrange across slices.
  if (previous_unit == PreviousUnit::TransposeEngine) {
    const ClassGroup split[] = {{{AxisClass::Split}, false, RELATION_IN_SLICE_SIDE}};
    if (!collect_class_group_axes(relation, split, false).empty()) {
      return err("do not allow FetchNetwork topology when TransposeEngine needed.");
    }
  }

  // The related axes may stand for packs the relation registered.
  shape.packing = relation.related.packing;
  KV_TRY(normalize_class(shape, AxisClass::InSlice));

  shape.tail_alignment = f;
  if (f == 0) panic("attempt to divide by zero");
  const uint64_t volume = shape.class_volume(AxisClass::InSlice);
  if (volume % f != 0) KV_PANIC("assertion `left == right` failed\n  left: {}\n right: 0", volume % f);
  std::vector<std::pair<MultiShape, std::optional<uint64_t>>> states;
  states.emplace_back(std::move(shape), volume / f);
  return make_candidate(previous_unit, std::move(states), type);
}

Result<BackwardStepCandidates> resolve_commit_unit_backward(const MultiShape& sram_input_shape,
                                                            const BackwardStepContext& context, StepState step_state,
                                                            bool is_main_context) {
  if (step_state.bottleneck_cycle) return err("CommitUnit: no previously computed bottleneck cycle should be given");
  const PreviousUnit unit =
      KV_TRY(commit_previous_unit(sram_input_shape, context.sram_element_type, step_state, is_main_context));
  if (unit != PreviousUnit::TransposeEngine) {
    std::vector<Result<BackwardStepCandidate>> attempts;
    for (uint64_t size : global_config().commit_in_sizes(1)) {
      attempts.push_back(resolve_commit_step(sram_input_shape, step_state, size, unit));
    }
    return collect_candidates(std::move(attempts));
  }
  const ElementType& type = step_state.output_element_type;
  const uint64_t bits = type.size_in_bits();
  if (bits == 0) panic("attempt to divide by zero");
  const uint64_t size = type.size_in_bytes_with_length(uint64_t{global_config().sram_access_width()} * 8 / bits);
  std::vector<Result<BackwardStepCandidate>> attempts;
  attempts.push_back(resolve_commit_step(sram_input_shape, step_state, size, unit));
  auto out = collect_candidates(std::move(attempts));
  if (!out) {
    return err("CommitUnit backward step resolver:\nsram_input_shape: {}\nstep_state: {}\ncould not resolve backward",
               sram_input_shape, step_state.debug());
  }
  return out;
}

}  // namespace korvane::tu

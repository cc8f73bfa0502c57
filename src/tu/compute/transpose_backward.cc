#include "tu/compute/transpose_backward.h"

#include <algorithm>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/align.h"
#include "config/global.h"
#include "tu/compute/commit_backward.h"
#include "tu/compute/shape_edit.h"
#include "tu/compute/transpose_engine.h"

namespace korvane::tu {

namespace {

constexpr std::string_view kFlit = "flit";
constexpr std::string_view kFetchInRows = "fetch_in_rows";

// Drops the own padding of a pack; other projections have none.
void clear_padding(AxisProj& projection) {
  if (AxisProj::Pack* pack = projection.as_pack()) {
    pack->sub_shape.lpad = 0;
    pack->sub_shape.rpad = 0;
  }
}

// Carves the tensor axes that the rows axis stands for (resolved with the
// maps of `rest`, the shape it was taken from) out of the target's in-slice
// axes as one block; fails when they do not form one there.
Result<void> apply_rows_axis(const AxisProj& rows_axis, const MultiShape& rest, MultiShape& target) {
  auto [tags, size] = rows_axis.tags_and_size(&rest.packing);
  if (tags.empty()) return {};
  KV_TRY(target.pack_tagged_axes(AxisClass::InSlice, std::move(tags), AxisTagLabel::owned(kFetchInRows), size,
                                 true));
  KV_TRY(strip_label(target, AxisClass::InSlice, kFetchInRows));
  return {};
}

}  // namespace

uint64_t te_max_fetch_in_rows(uint64_t n) {
  const uint64_t w = global_config().int_acc_width();
  const uint64_t half = w / 2;
  const uint64_t quarter = w / 4;
  if (half != 0 && n % half == 0) return half;
  if (n < quarter || (quarter != 0 && n % quarter == 0)) return quarter;
  return half;
}

std::vector<std::pair<uint64_t, uint64_t>> te_segment_chunks(uint64_t length) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (length == 0) return out;
  const uint64_t m = te_max_fetch_in_rows(length);
  if (m == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const uint64_t tail = length % m;
  if (length - tail > 0) out.emplace_back(0, length - tail);
  if (tail > 0) out.emplace_back(length - tail, tail);
  return out;
}

TeChunkCycles te_chunk_cycles(uint64_t rows, uint64_t groups, uint64_t in, uint64_t out, uint64_t valid_rows) {
  uint64_t te = 0;
  if (rows >= 17) {
    te = groups * (in + out);
  } else if (groups == 0) {
    te = in + out;
  } else {
    te = in + out + (groups - 1) * std::max(in, out);
  }
  const uint64_t commit = groups * valid_rows;
  if (te < commit) panic("TE cycle is always larger than commit cycle");
  return {te, commit};
}

void check_transpose_admission(const ElementType& sram_element_type, const ElementType& produced,
                               bool is_main_context) {
  if (!is_main_context) panic("TransposeEngine not allowed for SubContext");
  const uint8_t code = commit_cast_code(sram_element_type, produced);
  const auto kind = global_config().architecture_kind();
  const bool tessarin_s = kind && *kind == ArchitectureKind::TessarinS;
  if (code == 15 || (code >= 11 && !tessarin_s)) panic("not yet implemented: case when cast compaction needed");
}

std::vector<TeSegment> te_segments(const MultiShape& shape, uint64_t io_len) {
  if (io_len == 0) panic("attempt to calculate the remainder with a divisor of zero");
  const std::span<const AxisProj> axes = shape.get_shape(AxisClass::InSlice);
  const size_t n = axes.size();
  std::vector<TeSegment> out;
  uint64_t volume = 1;
  for (size_t k = 0; volume % io_len != 0 && k < n;) {
    ++k;
    volume *= axes[n - k].packed_size();
    AxisProj group = pack_list(ProjList(axes.end() - static_cast<std::ptrdiff_t>(k), axes.end()));
    group.pad(0, align::align_up(volume, io_len) - volume);
    out.push_back(TeSegment{std::move(group), ProjList(axes.begin(), axes.end() - static_cast<std::ptrdiff_t>(k)),
                            volume});
  }
  return out;
}

Result<BackwardStepCandidate> resolve_te_segment(const MultiShape& shape, const TeSegment& segment,
                                                 const AxisProj& rows_axis, const MultiShape& committed,
                                                 const ElementType& element_type,
                                                 std::optional<uint64_t> expected_commit_cycles) {
  const uint64_t flit_len = element_type.length_from_bytes(global_config().fetch_network_width());
  const uint64_t io_len = te_io_length(element_type);
  if (io_len == 0 || flit_len == 0) panic("attempt to calculate the remainder with a divisor of zero");
  uint64_t outer_volume = 1;
  for (const AxisProj& p : segment.outer_axes) outer_volume *= p.packed_size();

  std::vector<std::pair<MultiShape, std::optional<uint64_t>>> states;
  uint64_t commit_total = 0;
  for (const auto& [offset, len] : te_segment_chunks(segment.length)) {
    const uint64_t rows = te_max_fetch_in_rows(len);
    if (rows == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (len >= rows && len % rows != 0) panic("invalid tail paddings to remove by TE");
    // The engine reads whole I/O words of every row; rows of a part of a word
    // cannot be fed.
    if (rows % io_len != 0) {
      return err("TE rows ({}) are not a multiple of the I/O word length ({})", rows, io_len);
    }

    MultiShape chunk = shape;
    AxisProj cols = segment.projection;
    KV_TRY(cols.slice(&chunk.packing, &chunk.offset_shape, offset, len));

    // Every element of the chunk must land somewhere in the committed layout.
    MultiShape probe = chunk;
    KV_TRY(set_class_axes(probe, AxisClass::InSlice, ProjList{cols}));
    const Projection placed = KV_TRY(project_class(probe, committed, AxisClass::InSlice));
    for (const AxisDesc& entry : placed.axes) {
      if (entry.stride == 0) {
        return err("segmented te output shape can't be committed to sram output shape properly");
      }
    }

    cols.pad(0, (rows - len % rows) % rows);
    std::optional<AxisProj> groups_axis;
    if (cols.packed_size() % rows == 0) {
      groups_axis = KV_TRY(cols.split(rows, &chunk.packing, {}, std::nullopt, std::nullopt));
    }
    std::optional<AxisProj> words_axis;
    if (cols.packed_size() % io_len == 0) {
      words_axis = KV_TRY(cols.split(io_len, &chunk.packing, {}, std::nullopt, std::nullopt));
    }
    cols.pad(0, flit_len - 1 - ((flit_len + io_len - 1) % flit_len));

    ProjList in_slice = segment.outer_axes;
    if (groups_axis) in_slice.push_back(*groups_axis);
    if (words_axis) in_slice.push_back(*words_axis);
    in_slice.push_back(std::move(cols));
    KV_TRY(set_class_axes(chunk, AxisClass::InSlice, std::move(in_slice)));
    KV_TRY(normalize_class(chunk, AxisClass::InSlice));
    KV_TRY(strip_label(chunk, AxisClass::InSlice, kFetchInRows));

    const uint64_t valid_rows = len % rows == 0 ? rows : len;
    const uint64_t groups = outer_volume * (groups_axis ? groups_axis->packed_size() : 1);
    const uint64_t in = rows / io_len * rows_axis.packed_size();
    const TeChunkCycles cycles = te_chunk_cycles(rows, groups, in, valid_rows, valid_rows);
    states.emplace_back(std::move(chunk), cycles.te_cycles);
    commit_total += cycles.commit_cycles;
  }
  if (expected_commit_cycles && *expected_commit_cycles != commit_total) {
    panic_assert_eq(fmt::format("{}", *expected_commit_cycles), fmt::format("{}", commit_total));
  }
  return make_candidate(PreviousUnit::Compute, std::move(states), element_type);
}

Result<BackwardStepCandidates> resolve_transpose_engine_backward(const MultiShape& sram_input_shape,
                                                                 const BackwardStepContext& context,
                                                                 const MultiShape& sram_output_shape,
                                                                 StepState step_state, bool is_main_context) {
  check_transpose_admission(context.sram_element_type, step_state.output_element_type, is_main_context);
  const ElementType& type = step_state.output_element_type;
  const uint64_t flit_len = type.length_from_bytes(global_config().fetch_network_width());
  const uint64_t access_len = sram_access_length(type).first;
  if (access_len == 0) panic("attempt to divide by zero");
  if (flit_len % access_len != 0) panic_assert_eq(fmt::format("{}", flit_len % access_len), "0");
  if (te_io_length(type) == 0) panic("attempt to calculate the remainder with a divisor of zero");

  // The engine's output: every flit holds one group of at most one SRAM
  // access of valid elements, the engine's rows.
  MultiShape shape = step_state.output_shape;
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, flit_len, AxisTagLabel::owned(kFlit)));
  KV_TRY(shape.pack_range(AxisClass::InSlice, 1, access_len, AxisTagLabel::owned(kFetchInRows)));
  {
    auto [position, flit] = KV_TRY(shape.get_labelled(AxisClass::InSlice, kFlit));
    (void)position;
    if (flit.projection->size() != 1 || flit.projection->packed_size() != flit_len / access_len) {
      return err("TE output shape: should have upto te_max_fetch_in_rows valid elements in a flit");
    }
    clear_padding(*flit.projection);
  }
  KV_TRY(strip_label(shape, AxisClass::InSlice, kFlit));
  auto taken = shape.try_take_labelled(AxisClass::InSlice, kFetchInRows);
  if (!taken) return err("cannot find {}", kFetchInRows);
  AxisProj rows_axis = std::move(taken->second);
  clear_padding(rows_axis);

  // The rows must be a block of both committed layouts.
  MultiShape committed = sram_output_shape;
  KV_TRY(apply_rows_axis(rows_axis, shape, committed));
  MultiShape input = sram_input_shape;
  KV_TRY(apply_rows_axis(rows_axis, shape, input));

  KV_TRY(normalize_class(shape, AxisClass::InSlice));
  const uint64_t io_len = te_io_length(type);
  std::vector<Result<BackwardStepCandidate>> attempts;
  for (const TeSegment& segment : te_segments(shape, io_len)) {
    attempts.push_back(resolve_te_segment(shape, segment, rows_axis, committed, type, step_state.bottleneck_cycle));
  }
  auto out = collect_candidates(std::move(attempts));
  if (!out) {
    return std::unexpected(std::move(out).error().wrap(
        fmt::format("TransposeEngine backward step resolver:\nstep_state: {}\ncould not resolve backward",
                    step_state.debug())));
  }
  return out;
}

}  // namespace korvane::tu

#include "tu/command_sto_tab.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/align.h"
#include "base/int_math.h"
#include "config/global.h"
#include "ir_common/shape/tagged_shape.h"
#include "tu/compute/shape_edit.h"
#include "tu/fetch/fetch_rules.h"

namespace korvane::tu {
namespace {

constexpr std::string_view kDupLabel = "table_dup_count";
constexpr std::string_view kOuterLabel = "table_outer";
constexpr std::string_view kBanksLabel = "banks_per_table";
constexpr std::string_view kLastLabel = "last";

uint64_t product(const std::vector<AxisTagSize>& axes) {
  uint64_t p = 1;
  for (const AxisTagSize& a : axes) p = wrapping_mul(p, a.size);
  return p;
}

bool is_allowed_dup_count(uint64_t count) {
  return std::ranges::find(kTableDupCounts, count) != std::end(kTableDupCounts);
}

// The tail's last axis split so that its inner part holds `inner` elements.
Result<void> split_last_tail_axis(BufferShape& shape, uint64_t inner) {
  TaggedShape tail(std::move(shape.tail_shape));
  const uint64_t last = tail.inner.empty() ? 0 : tail.inner.size() - 1;
  Result<void> split = tail.split(last, inner);
  shape.tail_shape = std::move(tail.inner);
  return split;
}

// Inserts the duplication axis in front of the walk's innermost entry: the
// same row is read `count` times (stride 0).
ProjectionEdit insert_dup_axis(uint64_t count) {
  return {[count](Projection& p) -> Result<void> {
    const std::optional<size_t> position = resolve_selector(AxisSelector::LastIndex{0}, p.axes);
    if (!position || *position >= p.axes.size()) return err("invalid index");
    p.axes.insert(p.axes.begin() + static_cast<std::ptrdiff_t>(*position),
                  AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel(std::string(kDupLabel)), 1), count, 0});
    return {};
  }};
}

// The last two in-slice axes (fewer when there are fewer) moved, in order,
// to the front of the tail.
void move_row_axes_to_tail(BufferShape& shape) {
  const size_t n = std::min<size_t>(2, shape.in_slice_shape.size());
  const auto first = shape.in_slice_shape.end() - static_cast<std::ptrdiff_t>(n);
  shape.tail_shape.insert(shape.tail_shape.begin(), first, shape.in_slice_shape.end());
  shape.in_slice_shape.erase(first, shape.in_slice_shape.end());
}

}  // namespace

Result<void> unify_axes(BufferShape& read) {
  const bool padded_tail = read.tail_shape_alignment != 0 && product(read.tail_shape) % read.tail_shape_alignment != 0;
  if (padded_tail && !read.in_slice_shape.empty())
    return err("cannot unify the axes of shape({}): its padded tail leaves gaps between the elements", read);
  const uint64_t size = wrapping_mul(product(read.in_slice_shape), product(read.tail_shape));
  read.in_slice_shape.clear();
  read.tail_shape = {AxisTagSize{AxisTag::label_stride(AxisTagLabel("UNIFIED"), 1), size}};
  return {};
}

Result<CommandStoTab> new_sto_tab(BufferShape table_read, ElementType key_element_type,
                                  ElementType value_element_type, BroadcastKind network_target,
                                  uint64_t table_dup_count) {
  const uint64_t dup = table_dup_count;
  const uint64_t w = value_element_type.length_from_bytes(config::sram_access_width());
  if (!is_allowed_dup_count(dup))
    return err("table_dup_count({}) is not one of {}", dup, fmt::format("[{}]", fmt::join(kTableDupCounts, ", ")));

  // The table is read in rows of one SRAM word.
  KV_TRY(unify_axes(table_read));
  KV_TRY(split_last_tail_axis(table_read, w));

  FetchSequencer sequencer = KV_TRY(FetchSequencer::new_verified(
      std::move(table_read), value_element_type, FetchSizeMode{FetchSizeMode::PreserveValidFlits{}}));
  KV_TRY(sequencer.set_main_context(false));
  KV_TRY(sequencer.modify_projection(insert_dup_axis(dup)));

  // The rows and their copies become the packet.
  BufferShape stream = KV_TRY(sequencer.output_shape());
  const uint64_t row_volume = stream.aligned_tail_shape_volume();
  move_row_axes_to_tail(stream);
  if (stream.tail_shape.empty()) return err("the fetched table shape({}) has no tail axis", stream);
  const uint64_t rows = stream.tail_shape.front().size;

  FetchNetwork network =
      KV_TRY(FetchNetwork::from_buffer_shape(stream, value_element_type, std::move(network_target), 1, false));

  // T: the delivered elements as copies and banks above rows of `row_width`.
  MultiShape input = network.output_shape;
  const uint64_t row_width = div_or_panic(div_or_panic(network.aligned_stream_volume(), rows), dup);
  if (dup != 1) {
    KV_TRY(input.carve_axis(AxisClass::InSlice, AxisTag::label_stride(AxisTagLabel(std::string(kDupLabel)), 1), dup,
                            true, AxisTagLabel(std::string(kDupLabel))));
  }
  KV_TRY(input.pack_range(AxisClass::InSlice, row_width * dup, input.class_volume(AxisClass::InSlice),
                          AxisTagLabel(std::string(kOuterLabel))));
  const uint64_t banks = div_or_panic<uint64_t>(global_config().num_table_ports(), dup);
  const uint64_t outer_position = KV_TRY(input.index_of_label(AxisClass::InSlice, kOuterLabel)).first;
  KV_TRY(input.split_projection(AxisClass::InSlice, outer_position, banks, {}, AxisTagLabel(std::string(kOuterLabel)),
                                AxisTagLabel(std::string(kBanksLabel))));

  // U: the copies next to the banks, each row cut to its valid elements.
  MultiShape output = input;
  if (output.position_of_label(AxisClass::InSlice, kDupLabel)) {
    auto [path, copies] = KV_TRY(output.take_labelled(AxisClass::InSlice, kDupLabel));
    (void)path;
    const uint64_t banks_position = KV_TRY(output.index_of_label(AxisClass::InSlice, kBanksLabel)).first;
    KV_TRY(output.insert_projection(AxisClass::InSlice, banks_position, std::move(copies)));
  }
  KV_TRY(output.pack_range(AxisClass::InSlice, 1, row_width, AxisTagLabel(std::string(kLastLabel))));
  KV_TRY(slice_axis(output, AxisClass::InSlice, kLastLabel, 0, row_volume));
  KV_TRY(strip_label(output, AxisClass::InSlice, kLastLabel));

  KV_TRY(strip_label(input, AxisClass::InSlice, kBanksLabel));
  KV_TRY(strip_label(input, AxisClass::InSlice, kDupLabel));
  KV_TRY(strip_label(output, AxisClass::InSlice, kBanksLabel));
  KV_TRY(strip_label(output, AxisClass::InSlice, kDupLabel));

  const uint64_t output_alignment = output.tail_alignment;
  CommitUnit commit_unit =
      KV_TRY(CommitUnit::create(std::move(input), std::move(output), true, value_element_type,
                                CommitConversion::NoCommitConversion, 0, output_alignment, ExecutionContext::sub()));

  CommandStoTab command;
  command.fetch_sequencer = std::move(sequencer);
  command.fetch_network = std::move(network);
  command.commit_unit = std::move(commit_unit);
  command.table_dup_count = dup;
  command.key_element_type = std::move(key_element_type);
  return command;
}

}  // namespace korvane::tu

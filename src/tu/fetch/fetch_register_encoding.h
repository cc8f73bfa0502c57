// The values a fetch sequencer gives the main fetch unit's registers: the
// mode word (fetch mode, indirect access, table description), the
// zero-point tail mode, dimensions and fetch limit, and one last-dimension
// word with its eight valid-count bytes per padding. The zero points and
// the conversion code are merged in later.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hw/main_fetch_unit.h"
#include "tu/fetch/fetch_rules.h"
#include "tu/fetch/loop_axes.h"

namespace korvane {
class ElementType;
struct BufferShape;
struct LastAxisPad;
struct Padding;
}  // namespace korvane

namespace korvane::tu {

struct FetchMode;

// What the encoding reads of a sequencer. The loop axes (outermost first;
// position i of n is loop dimension n - 1 - i), the target shape and the
// innermost projection size are asked for only when a step needs them.
struct FetchEncodingSource {
  const ElementType& element_type;
  const FetchMode& fetch_mode;
  std::function<Result<LoopAxes>()> loop_axes;
  std::function<BufferShape()> target_shape;
  std::function<uint64_t()> innermost_projection_size;
};

struct ZeroPointRegisterValues {
  hw::ZeroPointTailMode tail_mode = hw::ZeroPointTailMode::Shared;
  // Bit d set: loop dimension d (mod 8) walks zero-point axes.
  uint8_t zero_point_dims = 0;
  // 32-byte words of zero-point data.
  uint16_t zero_point_fetch_limit = 0;
  friend bool operator==(const ZeroPointRegisterValues&, const ZeroPointRegisterValues&) = default;
};

// A last-dimension word with the bytes of `last_dim_rightmost_valid_count`.
using LastDimInfo = std::pair<hw::MainFetchLastDimInfo, std::array<uint8_t, 8>>;

// The register values of one fetch sequencer: the last-dimension words
// (one per slice of a cluster for per-slice padding, else one), the mode
// word and the zero-point fetch limit.
struct FetchSequencerRegisterValues {
  std::vector<LastDimInfo> last_dim_infos;
  hw::MainFetchModeIndirectTableInfo mode_indirect_table;
  uint16_t zero_point_fetch_limit = 0;
  friend bool operator==(const FetchSequencerRegisterValues&, const FetchSequencerRegisterValues&) = default;
};

// Completes the words: every last-dimension word gets the conversion code,
// the zero-point dimensions and a per-axis conversion's last dimension
// ("conflict in last_dim" against a different non-zero one); the mode word
// gets the zero points and the tail mode.
Result<FetchSequencerRegisterValues> merge_fetch_info(std::vector<LastDimInfo> last_dim_infos,
                                                      hw::MainFetchModeIndirectTableInfo mode,
                                                      const ConversionInfo& conversion,
                                                      const ZeroPointRegisterValues& zero_points);

Result<hw::MainFetchModeIndirectTableInfo> encode_mode_indirect_table(const FetchEncodingSource& source);
Result<ZeroPointRegisterValues> zero_point_register_values(const FetchEncodingSource& source);
// One padding (null: none).
Result<LastDimInfo> encode_last_dim_info(const FetchEncodingSource& source, const LastAxisPad* padding);
// One word per padding, in order; the first failure stops.
Result<std::vector<LastDimInfo>> encode_per_slice_last_dim_infos(const FetchEncodingSource& source,
                                                                 std::span<const LastAxisPad* const> paddings);
// `AllSlice`: one word; `PerSlice`: the words of the first cluster's slices,
// once every cluster's paddings equal the first's ("All clusters should
// have same paddings").
Result<std::vector<LastDimInfo>> encode_last_dim_infos(const FetchEncodingSource& source, const Padding& padding);

}  // namespace korvane::tu

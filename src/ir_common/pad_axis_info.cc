#include "ir_common/pad_axis_info.h"

#include <algorithm>

#include "config/global.h"

namespace korvane {

Result<void> PadAxisInfos::validate() const {
  return validate_with_num_slices(global_config().num_slices());
}

Result<void> PadAxisInfos::validate_with_num_slices(uint64_t num_slices) const {
  std::vector<SliceRange> ranges;
  ranges.reserve(infos.size());
  for (const auto& info : infos) ranges.push_back(info.slices_to_pad);
  std::ranges::stable_sort(ranges, {}, &SliceRange::start);
  uint64_t previous_end = 0;
  for (const auto& r : ranges) {
    if (r.end <= r.start)
      return err(
          "PadAxisInfos: explicitly specified LastAxisPad should be applied to at least one "
          "slice");
    if (r.end > num_slices) return err("PadAxisInfos: slices_to_pad should not exceed num_slices");
    if (r.start < previous_end) return err("PadAxisInfos: slices_to_pad should not overlap");
    previous_end = r.end;
  }
  return {};
}

}  // namespace korvane

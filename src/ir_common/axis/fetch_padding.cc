#include "ir_common/axis/fetch_padding.h"

#include <algorithm>
#include <bit>

#include "config/global.h"

namespace korvane {

std::vector<const LastAxisPad*> Padding::present() const {
  std::vector<const LastAxisPad*> out;
  if (const auto* all = std::get_if<AllSlice>(&value)) {
    if (const LastAxisPad* p = all->padding.get()) out.push_back(p);
    return out;
  }
  for (const PaddingOneSlice& s : std::get<PerSlice>(value).paddings)
    if (const LastAxisPad* p = s.get()) out.push_back(p);
  return out;
}

Result<void> Padding::verify() const {
  const auto* per = std::get_if<PerSlice>(&value);
  if (!per) return {};
  const Config& c = global_config();
  const size_t n = c.num_slices();
  if (n == 0) panic("chunk size must be non-zero");
  const auto& list = per->paddings;
  const size_t first_len = std::min(n, list.size());
  for (size_t start = n; start < list.size(); start += n) {
    const size_t len = std::min(n, list.size() - start);
    if (len != first_len || !std::equal(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(len),
                                        list.begin() + static_cast<std::ptrdiff_t>(start)))
      return err("All clusters should have same paddings");
  }
  if (list.size() != c.num_slices_per_execution())
    return err("Padding::PerSlice should specify all the slices' paddings");
  return {};
}

Result<Padding> Padding::from_slices(std::vector<PaddingOneSlice> paddings) {
  Padding p{PerSlice{std::move(paddings)}};
  KV_TRY(p.verify());
  const auto& list = std::get<PerSlice>(p.value).paddings;
  if (!list.empty() && std::all_of(list.begin(), list.end(), [&](const PaddingOneSlice& s) { return s == list[0]; }))
    return Padding{AllSlice{list[0]}};
  return p;
}

uint64_t BroadcastBitmap::num_broadcast_positions() const { return static_cast<uint64_t>(std::popcount(bits)); }

Result<IndirectIndices> IndirectIndices::new_indices(BroadcastBitmap bitmap,
                                                     std::vector<std::vector<uint16_t>> indices_vec) {
  const uint64_t n = uint64_t{indices_vec.size()} << bitmap.num_broadcast_positions();
  const uint64_t slices = global_config().num_slices_per_execution();
  if (n != slices)
    return err(
        "(1 << broadcast_bitmap.num_broadcast_positions()) * indices_vec.len() ({}) != "
        "global_config().num_slices_per_execution() ({})",
        n, slices);
  return IndirectIndices{bitmap, std::move(indices_vec)};
}

}  // namespace korvane

// The conversion of a multi-shape into the five-part buffer shape.
#include <algorithm>
#include <utility>

#include "base/align.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane {

namespace {

std::vector<AxisTagSize> class_axes(const MultiShape& s, AxisClass c, AxisTagSize (*form)(const AxisProj&)) {
  const AxisClass request[] = {c};
  std::vector<AxisTagSize> out;
  for (const AxisProj* p : s.class_projections(request)) out.push_back(form(*p));
  return out;
}

uint64_t packed_volume(const ProjList& list) {
  uint64_t v = 1;
  for (const auto& p : list) v *= p.packed_size();
  return v;
}

}  // namespace

Result<BufferShape> MultiShape::to_buffer_shape(MultiShape s) {
  // 1. Preparation.
  KV_TRY(s.clear_aliases_and_sync());

  // 2. Class expansion; a failed expansion is not reported.
  for (AxisClass c : {AxisClass::Chip, AxisClass::Cluster, AxisClass::Partitioning, AxisClass::InSlice,
                      AxisClass::TrfMacRows}) {
    (void)s.expand_class(c);
  }

  // 3. Per-class lists.
  BufferShape b;
  b.chip_shape = class_axes(s, AxisClass::Chip, to_buffer_axis_tag_size);
  b.cluster_shape = class_axes(s, AxisClass::Cluster, to_buffer_axis_tag_size);
  b.partitioning_shape = class_axes(s, AxisClass::Partitioning, to_buffer_axis_tag_size);
  const std::vector<AxisTagSize> rows = class_axes(s, AxisClass::TrfMacRows, to_buffer_axis_tag_size);
  const std::vector<AxisTagSize> access = class_axes(s, AxisClass::Access, to_axis_tag_size);
  ProjList in_slice;
  {
    const AxisClass request[] = {AxisClass::InSlice};
    for (const AxisProj* p : s.class_projections(request)) in_slice.push_back(*p);
  }
  b.tail_shape_alignment = s.tail_alignment;
  bool gap = false;

  if (s.shape.contains(AxisClass::Access)) {
    // 4. The access level is the tail.
    b.in_slice_shape = rows;
    for (const auto& p : in_slice) b.in_slice_shape.push_back(to_packed_axis_tag_size(p));
    b.tail_shape = access;
  } else {
    // 5. The tail from the inner end of the in-slice list, innermost first.
    ProjList tail;
    while (!in_slice.empty()) {
      if (s.tail_alignment != 0 && packed_volume(tail) % s.tail_alignment == 0) break;
      AxisProj p = std::move(in_slice.back());
      in_slice.pop_back();
      if (p.is_empty_pack() && !tail.empty()) {
        AxisProj& q = tail.back();
        if (q.is_empty_pack()) {
          q.as_pack()->sub_shape.rpad += q.packed_size() * (p.packed_size() - 1);
        } else {
          tail.push_back(std::move(p));
        }
      } else if (p.start_offset() != 0 || (p.is_pack() && p.end_offset() != 0)) {
        tail.push_back(std::move(p));
      } else {
        clear_aliases(p);
        p.aliases().clear();
        ProjList pieces = AxisProj::unpack(std::move(p));
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) tail.push_back(std::move(*it));
      }
    }

    // 6. Tidy the tail.
    if (tail.size() >= 2 && tail.back().is_empty_pack()) {
      AxisProj p = std::move(tail.back());
      tail.pop_back();
      AxisProj& q = tail.back();
      const uint64_t total = q.packed_size() * p.packed_size();
      std::vector<AxisProj> one;
      one.push_back(q);
      AxisProj wrapped = AxisProj::pack(std::move(one));
      wrapped.as_pack()->sub_shape.rpad += total - wrapped.packed_size();
      q = std::move(wrapped);
    }
    bool single_pack = true;
    if (tail.size() == 1 && tail[0].is_pack() && tail[0].packed_size() - tail[0].size() < s.tail_alignment) {
      single_pack = false;
    }
    std::reverse(tail.begin(), tail.end());
    for (size_t i = 0; i < tail.size(); ++i) {
      const AxisProj& p = tail[i];
      if (i > 0 && p.is_pack() && !p.is_empty_pack() && p.end_offset() != 0) gap = true;
      if (p.start_offset() != 0) gap = true;
    }

    // 7. Tail axes.
    std::optional<AxisTagSize> dummy;
    if (!single_pack && !gap) {
      for (const auto& a : tail[0].as_pack()->sub_shape.axes) b.tail_shape.push_back(to_packed_axis_tag_size(a));
    } else {
      const uint64_t m = packed_volume(tail);
      std::vector<AxisTagSize> leaves;
      for (const auto& p : tail) {
        auto ls = proj_leaves(&p);
        if (ls.empty()) {
          leaves.push_back(to_buffer_axis_tag_size(p));
        } else {
          for (const AxisProj* l : ls) leaves.push_back(to_buffer_axis_tag_size(*l));
        }
      }
      uint64_t l = 1;
      for (const auto& a : leaves) l *= a.size;
      const uint64_t a = align::align_up(l, s.tail_alignment);
      if (a != 0 && m % a == 0 && m / a >= 2) {
        dummy = AxisTagSize{AxisTag::dummy(), m / a};
        b.tail_shape = std::move(leaves);
      } else if (m <= a) {
        b.tail_shape = std::move(leaves);
      } else {
        for (const auto& p : tail) b.tail_shape.push_back(to_axis_tag_size(p));
      }
    }

    // 8. The in-slice part.
    b.in_slice_shape = rows;
    for (const auto& p : in_slice) b.in_slice_shape.push_back(to_packed_axis_tag_size(p));
    if (dummy) b.in_slice_shape.push_back(std::move(*dummy));
  }

  // 9. Result.
  if (auto r = b.check_partitioning_volume(); !r) return std::unexpected(std::move(r.error()).wrap(b.to_string()));
  if (gap) b.unify_tail();
  return b;
}

}  // namespace korvane

// Copying the packs of one multi-shape onto another of the same data.

#include "ir_common/multi_shape/pack_sync.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/error.h"
#include "base/int_math.h"
#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

namespace {

// The positions a pack holds after its last element; 0 for other kinds.
uint64_t trailing_positions(const AxisProj& p) {
  const AxisProj::Pack* pack = p.as_pack();
  return pack ? pack->sub_shape.end_offset() : 0;
}

bool packs_several(const AxisProj& p) {
  const AxisProj::Pack* pack = p.as_pack();
  return pack && pack->sub_shape.axes.size() != 1;
}

}  // namespace

Result<void> MultiShape::sync_packing(const MultiShape& source, PairSync& pair_sync) {
  const AxisTagLabel label = AxisTagLabel::from_static(SYNC_PACK_LABEL);

  std::vector<const AxisProj*> source_packs;
  for (const auto& [tag, p] : source.packing.map) source_packs.push_back(&p);
  for (const auto& [cls, list] : source.shape) {
    for (const AxisProj& p : list) {
      if (const AxisProj::Pack* pack = p.as_pack(); pack && pack->sub_shape.axes.size() > 1) {
        source_packs.push_back(&p);
      }
    }
  }
  const std::vector<AxisClass> source_classes = source.classes();

  for (const AxisProj* source_pack : source_packs) {
    const AxisProj& P = *source_pack;
    const uint64_t packed = P.packed_size();
    for (AxisClass c : source_classes) {
      auto [tags, valid] = P.tags_and_size(&source.packing);
      if (tags.empty()) continue;

      // First try a pack of exactly the source's extent; when it does not
      // end with the same padding, start again from the unpacked class.
      if (auto strict = pack_tagged_axes(c, tags, label, packed, true)) {
        if (trailing_positions(P) == trailing_positions(**strict)) continue;
        KV_TRY(remove_marker(c, SYNC_PACK_LABEL));
      }
      auto loose = pack_tagged_axes(c, std::move(tags), label, valid, false);
      if (!loose) continue;
      const AxisProj& G = **loose;
      if (!packs_several(G) || !packs_several(P)) continue;

      // Both packs hold several axes: factorise their insides alike.
      AxisProj H = G;
      const uint64_t k = H.packed_size();
      ProjList A = P.as_pack()->sub_shape.axes;
      ProjList B = std::move(H.as_pack()->sub_shape.axes);
      H.as_pack()->sub_shape.axes.clear();
      if (B.empty()) panic_index_out_of_bounds(0, 0);
      AxisProj& f = B.front();
      const uint64_t m = f.packed_size();
      const uint64_t r = div_or_panic(k, m);
      // The padding around the first inner axis becomes the pack's own.
      H.pad(r * f.start_offset(), r * trailing_positions(f));
      const uint64_t f_start = f.start_offset();
      const uint64_t f_size = f.size();
      KV_TRY(f.slice(nullptr, &offset_shape, f_start, f_size));

      std::vector<std::pair<AxisClass, ProjList>> x_classes;
      x_classes.emplace_back(AxisClass::InSlice, std::move(B));
      std::vector<std::pair<AxisClass, ProjList>> y_classes;
      y_classes.emplace_back(AxisClass::InSlice, std::move(A));
      MultiShape X = from_classes_synced(std::move(x_classes));
      MultiShape Y = from_classes_synced(std::move(y_classes));
      KV_TRY(pair_sync(Y, X));

      ProjList inner = unwrap(X.shape.remove(AxisClass::InSlice));
      ProjList& axes = H.as_pack()->sub_shape.axes;
      axes.insert(axes.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));

      auto [pos, view] = KV_TRY(get_labelled(c, SYNC_PACK_LABEL));
      (void)pos;
      *view.projection = std::move(H);
    }
  }
  return {};
}

}  // namespace korvane

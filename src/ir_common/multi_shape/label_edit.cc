// Look-ups by alias name, positional edits of a class's projection list and
// the packing of a stride range into one named projection.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

void check_range(uint64_t start, uint64_t end, uint64_t len) {
  if (start > end) KV_PANIC("slice index starts at {} but ends at {}", start, end);
  if (end > len) KV_PANIC("range end index {} out of range for slice of length {}", end, len);
}

AxisProj marker_pack(AliasKind alias) {
  AxisProj p = placeholder_pack(1);
  p.aliases().push_back(std::move(alias));
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups by label

std::optional<std::pair<uint64_t, const AxisProj*>> MultiShape::position_of_label(AxisClass c,
                                                                                  std::string_view label) const {
  const std::span<const AxisProj> list = get_shape(c);
  for (uint64_t i = 0; i < list.size(); ++i) {
    if (aliases_contain(list[i].aliases(), label)) return std::pair{i, &list[i]};
  }
  return std::nullopt;
}

Result<std::pair<uint64_t, const AxisProj*>> MultiShape::index_of_label(AxisClass c, std::string_view label) const {
  auto found = position_of_label(c, label);
  if (!found) return err("cannot find {}", label);
  return *found;
}

std::optional<std::pair<uint64_t, ProjectionView>> MultiShape::find_labelled(AxisClass c, std::string_view label) {
  ProjList* list = shape.find(c);
  if (!list) return std::nullopt;
  for (uint64_t i = 0; i < list->size(); ++i) {
    AxisProj& p = (*list)[i];
    if (has_alias(p, label, true)) return std::pair{i, ProjectionView{&p, &packing, &offset_shape}};
  }
  return std::nullopt;
}

Result<std::pair<uint64_t, ProjectionView>> MultiShape::get_labelled(AxisClass c, std::string_view label) {
  auto found = find_labelled(c, label);
  if (!found) return err("cannot find {}", label);
  return *found;
}

Result<std::pair<DeepIndex, AxisProj>> MultiShape::take_labelled(AxisClass c, std::string_view label) {
  auto found = find_alias_path(c, label);
  if (!found) return err("cannot find {}", label);
  DeepIndex path = std::move(found->first);
  DeepIndex holder(path.begin(), path.end() - 1);
  auto [list, reg] = KV_TRY(list_at_deep_index(c, std::move(holder)));
  (void)reg;
  const auto it = list->begin() + static_cast<std::ptrdiff_t>(path.back());
  AxisProj removed = std::move(*it);
  list->erase(it);
  return std::pair{std::move(path), std::move(removed)};
}

Result<ProjectionView> MultiShape::projection_at(AxisClass c, DeepIndex deep_index) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  AxisProj* p = KV_TRY(get_by_deep_index_mut(*list, std::move(deep_index)));
  return ProjectionView{p, &packing, &offset_shape};
}

// ---------------------------------------------------------------------------
// Positional edits

Result<void> MultiShape::insert_projection(AxisClass c, uint64_t position, AxisProj projection) {
  auto [list, reg] = KV_TRY(list_at_deep_index(c, {}));
  (void)reg;
  if (position > list->size())
    KV_PANIC("insertion index (is {}) should be <= len (is {})", position, list->size());
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(position), std::move(projection));
  return {};
}

Result<void> MultiShape::split_projection(AxisClass c, uint64_t position, uint64_t factor,
                                          std::span<const AxisTagLabel> carried,
                                          std::optional<AxisTagLabel> outer_label,
                                          std::optional<AxisTagLabel> inner_label) {
  ProjectionView view = KV_TRY(projection_at(c, {position}));
  // The projection split names both pieces by the boundary between them: the
  // outer piece it returns gets an `Inner` alias of its first label argument,
  // the inner piece left in place an `Outer` alias of its second. So the
  // outer part's name goes first and the inner part's second.
  AxisProj outer =
      KV_TRY(view.projection->split(factor, view.packing, carried, std::move(outer_label), std::move(inner_label)));
  // A split that leaves the whole projection in place hands back an empty
  // unit pack without aliases: nothing new arises.
  if (outer.is_empty_pack() && outer.packed_size() == 1 && outer.aliases().empty()) return {};
  return insert_projection(c, position, std::move(outer));
}

Result<void> MultiShape::replace_range(AxisClass c, DeepIndex deep_index, uint64_t start, uint64_t end,
                                       ProjList replacement) {
  const bool top = deep_index.empty();
  const uint64_t first = top ? 0 : deep_index[0];
  auto [list, reg] = KV_TRY(list_at_deep_index(c, std::move(deep_index)));
  (void)reg;
  check_range(start, end, list->size());
  const uint64_t count = replacement.size();
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(start), list->begin() + static_cast<std::ptrdiff_t>(end));
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(start), std::make_move_iterator(replacement.begin()),
               std::make_move_iterator(replacement.end()));
  if (!top) return resync_range(c, first, first + 1);
  return resync_range(c, start, start + count + 1);
}

Result<std::pair<uint64_t, const AxisProj*>> MultiShape::pack_positions(AxisClass c, uint64_t start, uint64_t end,
                                                                        const AxisTagLabel& label) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  check_range(start, end, list->size());
  const auto first = list->begin() + static_cast<std::ptrdiff_t>(start);
  const auto last = list->begin() + static_cast<std::ptrdiff_t>(end);
  ProjList run(std::make_move_iterator(first), std::make_move_iterator(last));
  list->erase(first, last);
  AxisProj pack = pack_of(std::move(run));
  add_outer_and_inner_alias(pack, label);
  ProjList one;
  one.push_back(std::move(pack));
  KV_TRY(replace_range(c, {}, start, start, std::move(one)));
  return index_of_label(c, label.text());
}

// ---------------------------------------------------------------------------
// Stride-range packing

Result<std::pair<uint64_t, const AxisProj*>> MultiShape::pack_range(AxisClass c, uint64_t base_stride,
                                                                    uint64_t limit_stride,
                                                                    const AxisTagLabel& label, bool both_ends) {
  static constexpr std::string_view kBaseInner = "__base_inner__";
  static constexpr std::string_view kLimitOuter = "__limit_outer__";
  static constexpr std::string_view kPackRange = "__pack_range__";
  static constexpr std::string_view kDummy = "__dummy__";
  const AxisTagLabel base_inner = AxisTagLabel::from_static(kBaseInner);
  const AxisTagLabel limit_outer = AxisTagLabel::from_static(kLimitOuter);
  const AxisTagLabel pack_range_label = AxisTagLabel::from_static(kPackRange);

  // Step 1: the ratio check.
  if (base_stride == 0) panic("attempt to calculate the remainder with a divisor of zero");
  if (const uint64_t r = limit_stride % base_stride; r != 0) {
    return err("limit_stride % base_stride ({}) != 0 ({})", r, 0);
  }
  const uint64_t k = limit_stride / base_stride;

  // Walks the class from the inside: f(i, size, P) returns true to stop.
  auto walk_inside = [&](auto&& f) {
    const std::span<const AxisProj> list = get_shape(c);
    uint64_t p = 1;
    for (uint64_t i = list.size(); i-- > 0;) {
      const uint64_t s = list[i].packed_size();
      if (f(i, s, p)) return;
      p *= s;
    }
  };

  // Step 2: find the base split.
  std::optional<std::pair<uint64_t, uint64_t>> base_split;
  walk_inside([&](uint64_t i, uint64_t s, uint64_t p) {
    if (base_stride < s * p) {
      if (p != 0 && base_stride % p == 0) {
        const uint64_t q = base_stride / p;
        if (q != 0 && s % q == 0) base_split = std::pair{i, q};
      }
      return true;
    }
    return false;
  });

  // Step 3: mark the base boundary.
  bool base_marked = true;
  if (base_stride == class_volume(c)) {
    KV_TRY(insert_projection(c, 0, marker_pack(AliasKind::inner(base_inner))));
  } else if (base_split && base_split->second == 1) {
    KV_TRY(insert_projection(c, base_split->first + 1, marker_pack(AliasKind::outer(base_inner))));
  } else if (base_split) {
    KV_TRY(split_projection(c, base_split->first, base_split->second, {}, std::nullopt, base_inner));
  } else {
    base_marked = false;
  }

  // Step 4: find and mark the limit boundary.
  std::optional<std::pair<uint64_t, uint64_t>> limit_at;
  uint64_t limit_size = 0;
  walk_inside([&](uint64_t i, uint64_t s, uint64_t p) {
    if (limit_stride <= s * p) {
      if (p != 0 && limit_stride % p == 0) {
        const uint64_t q = limit_stride / p;
        if (q != 0 && s % q == 0) {
          limit_at = std::pair{i, q};
          limit_size = s;
        }
      }
      return true;
    }
    return false;
  });
  const bool limit_missing = !limit_at;
  if (limit_at && limit_at->second == limit_size) {
    KV_TRY(insert_projection(c, limit_at->first, marker_pack(AliasKind::inner(limit_outer))));
  } else if (limit_at) {
    KV_TRY(split_projection(c, limit_at->first, limit_at->second, {}, limit_outer, std::nullopt));
  }

  // Step 5: the alignment check.
  if (limit_stride == 0) panic("attempt to calculate the remainder with a divisor of zero");
  std::optional<uint64_t> aligned;
  walk_inside([&](uint64_t i, uint64_t s, uint64_t p) {
    if ((s * p) % limit_stride == 0) {
      aligned = i;
      return true;
    }
    return false;
  });
  if (!aligned) return err("align_up_required ({}) != false ({})", true, false);

  // Step 6: the inner end of the range.
  const uint64_t m = get_shape(c).size();
  uint64_t inner_end = m - 1;
  if (auto b = position_of_label(c, kBaseInner)) {
    inner_end = b->first == 0 ? 0 : b->first - 1;
  } else if (auto f = first_divisor_from_outer(c, base_stride)) {
    inner_end = f->first == 0 ? 0 : f->first - 1;
  }

  // Step 7: the outer end.
  uint64_t o = *aligned;
  if (auto l = position_of_label(c, kLimitOuter)) o = l->first + 1;

  if (inner_end < o) {
    // Step 8: an empty range.
    AxisProj marker = placeholder_pack(1);
    add_outer_and_inner_alias(marker, label);
    KV_TRY(insert_projection(c, o, std::move(marker)));
    KV_TRY(remove_marker(c, kLimitOuter));
    KV_TRY(remove_marker(c, kBaseInner));
  } else {
    // Step 9: a non-empty range.
    ProjList* list = shape.find(c);
    const auto first = list->begin() + static_cast<std::ptrdiff_t>(o);
    const auto last = list->begin() + static_cast<std::ptrdiff_t>(inner_end + 1);
    ProjList run(std::make_move_iterator(first), std::make_move_iterator(last));
    list->erase(first, last);
    AxisProj pack = pack_of(std::move(run));
    add_outer_and_inner_alias(pack, pack_range_label);
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(o), pack);
    const uint64_t t = KV_TRY(stride_in_class(c, pack));
    const AxisTagLabel carried[] = {pack_range_label};
    if (!base_marked) {
      if (t == 0 || base_stride % t != 0) {
        panic_assertion_failed("base_stride % stride == 0");
      }
      KV_TRY(split_projection(c, o, base_stride / t, carried, pack_range_label, std::nullopt));
    }
    if (limit_missing) {
      const uint64_t at = KV_TRY(index_of_label(c, kPackRange)).first;
      KV_TRY(split_projection(c, at, k, carried, std::nullopt, pack_range_label));
    }
    KV_TRY(remove_marker(c, kLimitOuter));
    KV_TRY(remove_marker(c, kBaseInner));
    auto [pos, view] = KV_TRY(get_labelled(c, kPackRange));
    AxisProj& range = *view.projection;
    if (both_ends) {
      add_outer_and_inner_alias(range, label);
    } else if (AxisProj::Pack* pack = range.as_pack();
               pack && range.unpadded_size() == range.packed_size() && !pack->sub_shape.axes.empty()) {
      // The outermost member marks the range's start. The pack itself only
      // carried the working name, so its members take its place: the name
      // stays reachable at the top of the class.
      ProjList members = std::move(pack->sub_shape.axes);
      add_outer_alias(members.front(), label);
      ProjList* own = shape.find(c);
      own->erase(own->begin() + static_cast<std::ptrdiff_t>(pos));
      own->insert(own->begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(members.begin()),
                  std::make_move_iterator(members.end()));
    } else {
      add_outer_alias(range, label);
    }
    KV_TRY(remove_marker(c, kPackRange));
    KV_TRY(remove_marker(c, kDummy));
  }

  // Step 10: finish.
  KV_TRY(resync_window(c, o == 0 ? 0 : o - 1, o + 1));
  return index_of_label(c, label.text());
}

}  // namespace korvane

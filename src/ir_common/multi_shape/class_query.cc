// Read-only queries over the classes of a multi-shape: look-ups, volumes,
// strides, class-ordered selection and deep paths into nested lists.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"
#include "ir_common/axis/axis_selector.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/proj_ops.h"

namespace korvane {

namespace {

std::unexpected<Error> bool_check(std::string_view expr, bool value, bool expected) {
  return err("{} ({}) != {} ({})", expr, value, expected, expected);
}

std::unexpected<Error> index_error(size_t len, uint64_t index) {
  return err("index out of bounds: the len is {} but the index is {}", len, index);
}

const ProjList* sub_list_of(const AxisProj& p) {
  if (const auto* pk = p.as_pack()) return &pk->sub_shape.axes;
  if (const auto* u = p.as_unslide()) return &u->windows.axes;
  return nullptr;
}

ProjList* sub_list_of(AxisProj& p) {
  if (auto* pk = p.as_pack()) return &pk->sub_shape.axes;
  if (auto* u = p.as_unslide()) return &u->windows.axes;
  return nullptr;
}

const ProjList& empty_list() {
  static const ProjList empty;
  return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class look-ups and per-class queries

std::vector<AxisClass> MultiShape::classes() const {
  std::vector<AxisClass> out;
  out.reserve(shape.size());
  for (const auto& [c, list] : shape) out.push_back(c);
  return out;
}

Result<ClassView> MultiShape::get_class(AxisClass c) const {
  const ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  return ClassView{list, &packing, &offset_shape};
}

std::span<const AxisProj> MultiShape::get_shape(AxisClass c) const {
  const ProjList* list = shape.find(c);
  if (!list) return {};
  return *list;
}

std::vector<std::pair<AxisClass, const ProjList*>> MultiShape::parts_of_classes(
    std::span<const AxisClass> request) const {
  std::vector<std::pair<AxisClass, const ProjList*>> out;
  for (const auto& [c, list] : shape) {
    if (std::find(request.begin(), request.end(), c) != request.end()) out.emplace_back(c, &list);
  }
  if (out.size() < 2) return out;
  auto key = [&](AxisClass c) {
    auto it = std::find(request.begin(), request.end(), c);
    if (it == request.end()) panic_unreachable();
    return it - request.begin();
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
  return out;
}

std::vector<const AxisProj*> MultiShape::class_projections(std::span<const AxisClass> request) const {
  std::vector<const AxisProj*> out;
  for (const auto& [c, list] : parts_of_classes(request)) {
    for (const auto& p : *list) out.push_back(&p);
  }
  return out;
}

uint64_t MultiShape::class_volume(AxisClass c) const {
  const AxisClass request[] = {c};
  uint64_t v = 1;
  for (const AxisProj* p : class_projections(request)) v *= p->packed_size();
  return v;
}

Result<uint64_t> MultiShape::tail_aligned_volume() const {
  const AxisClass request[] = {AxisClass::InSlice};
  const auto projections = class_projections(request);
  uint64_t r = 1;
  for (auto it = projections.rbegin(); it != projections.rend(); ++it) {
    r *= (*it)->packed_size();
    if (tail_alignment != 0 && r % tail_alignment == 0) return r;
  }
  return err("tail_alignment aligned part not found");
}

Result<uint64_t> MultiShape::stride_in_class(AxisClass c, const AxisProj& projection) const {
  if (const ProjList* list = shape.find(c)) {
    uint64_t r = 1;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      if (*it == projection) return r;
      r *= it->packed_size();
    }
  }
  return err("cannot find axis {}", projection);
}

uint64_t MultiShape::tile_volume(AxisClass c) const {
  const AxisClass request[] = {c};
  uint64_t v = 1;
  for (const AxisProj* p : class_projections(request)) {
    if (const auto* a = p->as_axis(); a && a->kind.is_tile()) v *= p->size();
  }
  return v;
}

Result<const AxisProj*> MultiShape::last_in_slice_axis() const {
  const std::span<const AxisProj> list = get_shape(AxisClass::InSlice);
  const AxisSelector last{AxisSelector::Last{}};
  if (list.empty()) return err("failed to find {}", last.to_string());
  return &list.back();
}

std::vector<NestedList> MultiShape::class_projection_lists(AxisClass c) const {
  const ProjList* list = shape.find(c);
  return nested_projection_lists({}, list ? *list : empty_list());
}

Result<std::pair<ProjList*, Packing*>> MultiShape::list_at_deep_index(AxisClass c, DeepIndex deep_index) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  ProjList* sub = KV_TRY(sub_list_at_deep_index_mut(*list, std::move(deep_index)));
  return std::pair{sub, &packing};
}

// ---------------------------------------------------------------------------
// Access to the projections of a class

Result<std::pair<uint64_t, const AxisProj*>> MultiShape::axis_at(AxisClass c, bool from_back, uint64_t i) const {
  const std::span<const AxisProj> list = get_shape(c);
  const uint64_t n = list.size();
  if (i >= n) return bool_check("i < shape.len()", false, true);
  const uint64_t pos = from_back ? n - 1 - i : i;
  return std::pair{pos, &list[pos]};
}

Result<uint64_t> MultiShape::position_of(AxisClass c, const AxisProj& projection) const {
  const std::span<const AxisProj> list = get_shape(c);
  for (uint64_t k = 0; k < list.size(); ++k) {
    if (list[k] == projection) return k;
  }
  return err("cannot find {}", projection);
}

Result<const AxisProj*> MultiShape::find_projection(const AxisProj& projection) const {
  for (const auto& [c, list] : shape) {
    for (const auto& p : list) {
      if (p == projection) return &p;
    }
  }
  return err("cannot find {}", projection);
}

Result<void> MultiShape::push_projection(AxisClass c, AxisProj projection) {
  ProjList* list = shape.find(c);
  if (!list) return std::unexpected(class_missing_error(c, *this));
  list->push_back(std::move(projection));
  return {};
}

bool MultiShape::any_projection_matches(const AxisTag& tag) const {
  for (const auto& [c, list] : shape) {
    for (const auto& p : list) {
      if (refers_to_tag(p, tag)) return true;
    }
  }
  return false;
}

std::optional<std::pair<DeepIndex, const AxisProj*>> MultiShape::find_alias_path(AxisClass c,
                                                                                 std::string_view name) const {
  for (auto& record : class_projection_lists(c)) {
    for (uint64_t i = 0; i < record.list->size(); ++i) {
      const AxisProj& p = (*record.list)[i];
      if (aliases_contain(p.aliases(), name)) {
        DeepIndex path = std::move(record.prefix);
        path.push_back(i);
        return std::pair{std::move(path), &p};
      }
    }
  }
  return std::nullopt;
}

std::vector<uint64_t> MultiShape::strides_in_class(AxisClass c, std::span<const AxisProj* const> projections) const {
  std::vector<uint64_t> out;
  out.reserve(projections.size());
  for (const AxisProj* p : projections) {
    out.push_back(unwrap(stride_in_class(c, *p)));
  }
  return out;
}

Result<std::vector<std::pair<AxisTag, uint64_t>>> label_quotients(
    std::vector<AxisTag> tags, const std::vector<std::pair<std::string, uint64_t>>& table) {
  std::vector<std::pair<AxisTag, uint64_t>> out;
  out.reserve(tags.size());
  for (auto& tag : tags) {
    const AxisTagLabel* label = tag.get_label();
    if (!label) return err("tag {} has no label", tag);
    const uint64_t stride = tag.is_label_symbolic_stride() ? 1 : tag.stride_or_zero();
    if (stride == 0) return err("tag {} has a zero stride", tag);
    uint64_t value = 0;
    for (const auto& [name, v] : table) {
      if (name == label->text()) {
        value = v;
        break;
      }
    }
    out.emplace_back(std::move(tag), value / stride);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Volume boundaries and class strides

std::optional<std::pair<uint64_t, const AxisProj*>> MultiShape::first_multiple_from_inner(AxisClass c,
                                                                                          uint64_t d) const {
  const std::span<const AxisProj> list = get_shape(c);
  uint64_t r = 1;
  for (uint64_t i = list.size(); i-- > 0;) {
    const uint64_t v = r * list[i].packed_size();
    if (d == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (v % d == 0) return std::pair{i, &list[i]};
    r = v;
  }
  return std::nullopt;
}

std::optional<std::pair<uint64_t, const AxisProj*>> MultiShape::first_divisor_from_outer(AxisClass c,
                                                                                         uint64_t n) const {
  uint64_t v = class_volume(c);
  const std::span<const AxisProj> list = get_shape(c);
  for (uint64_t i = 0; i < list.size(); ++i) {
    const uint64_t s = list[i].packed_size();
    const bool divides = v == 0 ? n == 0 : n % v == 0;
    if (s != 1 && divides) return std::pair{i, &list[i]};
    v = div_or_panic(v, s);
  }
  return std::nullopt;
}

std::optional<std::tuple<const AxisProj*, uint64_t, uint64_t>> MultiShape::volume_boundary(AxisClass c,
                                                                                            uint64_t limit,
                                                                                            bool inclusive) const {
  const std::span<const AxisProj> list = get_shape(c);
  uint64_t r = 1;
  for (uint64_t i = list.size(); i-- > 0;) {
    const uint64_t s = list[i].packed_size();
    const uint64_t v = r * s;
    const bool stop = inclusive ? limit <= v : limit < v;
    if (!stop) {
      r = v;
      continue;
    }
    if (r == 0) panic("attempt to calculate the remainder with a divisor of zero");
    if (limit % r != 0) return std::nullopt;
    const uint64_t q = limit / r;
    if (r <= limit) {
      if (q == 0 || s % q != 0) return std::nullopt;
    } else if (s != 0) {
      return std::nullopt;
    }
    return std::tuple{&list[i], i, q};
  }
  return std::nullopt;
}

std::vector<std::pair<AxisClass, uint64_t>> MultiShape::class_strides(bool tile_aware) const {
  std::vector<std::pair<AxisClass, uint64_t>> out;
  uint64_t r = 1;
  for (auto it = shape.entries.rbegin(); it != shape.entries.rend(); ++it) {
    const AxisClass c = it->first;
    out.emplace_back(c, r);
    uint64_t v = class_volume(c);
    if (tile_aware && calculation_buffer_config == CalcBufferConfig::TileAsStrideZero) {
      const uint64_t t = tile_volume(c);
      v = div_or_panic(v, t);
    }
    r *= v;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------
// Deep paths over projection lists

std::vector<NestedList> nested_projection_lists(DeepIndex prefix, const ProjList& list) {
  std::vector<NestedList> out;
  out.push_back(NestedList{prefix, &list});
  for (uint64_t d = 0; d < list.size(); ++d) {
    const ProjList* sub = sub_list_of(list[d]);
    if (!sub) continue;
    DeepIndex extended = prefix;
    extended.push_back(d);
    for (auto& record : nested_projection_lists(std::move(extended), *sub)) out.push_back(std::move(record));
  }
  return out;
}

Result<const ProjList*> sub_list_at_deep_index(const ProjList& list, DeepIndex deep_index) {
  const ProjList* cur = &list;
  for (uint64_t p : deep_index) {
    if (p >= cur->size()) return index_error(cur->size(), p);
    const ProjList* sub = sub_list_of((*cur)[p]);
    if (!sub) return bool_check("axis.is_pack() || axis.is_unslide()", false, true);
    cur = sub;
  }
  return cur;
}

Result<ProjList*> sub_list_at_deep_index_mut(ProjList& list, DeepIndex deep_index) {
  ProjList* cur = &list;
  for (uint64_t p : deep_index) {
    if (p >= cur->size()) return index_error(cur->size(), p);
    ProjList* sub = sub_list_of((*cur)[p]);
    if (!sub) return bool_check("axis.is_pack() || axis.is_unslide()", false, true);
    cur = sub;
  }
  return cur;
}

Result<AxisProj*> get_by_deep_index_mut(ProjList& list, DeepIndex deep_index) {
  if (deep_index.empty()) return bool_check("deep_index.is_empty()", true, false);
  ProjList* cur = &list;
  for (size_t k = 0; k < deep_index.size(); ++k) {
    const uint64_t p = deep_index[k];
    if (p >= cur->size()) return index_error(cur->size(), p);
    AxisProj& here = (*cur)[p];
    if (k + 1 == deep_index.size()) return &here;
    ProjList* sub = sub_list_of(here);
    if (!sub) return bool_check("deep_index.is_empty()", false, true);
    cur = sub;
  }
  panic_unreachable();
}

Result<const AxisProj*> get_by_deep_index(const ProjList& list, DeepIndex deep_index) {
  // The look-up does not change the list; the mutable walk is shared.
  AxisProj* p = KV_TRY(get_by_deep_index_mut(const_cast<ProjList&>(list), std::move(deep_index)));
  return p;
}

Result<uint64_t> stride_at_deep_index(const ProjList& list, DeepIndex deep_index) {
  if (deep_index.empty()) return bool_check("deep_index.is_empty()", true, false);
  const ProjList* cur = &list;
  uint64_t stride = 1;
  for (size_t k = 0; k < deep_index.size(); ++k) {
    const uint64_t p = deep_index[k];
    if (p >= cur->size()) return index_error(cur->size(), p);
    uint64_t here = 1;
    for (uint64_t j = p + 1; j < cur->size(); ++j) here *= (*cur)[j].packed_size();
    stride *= here;
    if (k + 1 == deep_index.size()) return stride;
    const auto* pk = (*cur)[p].as_pack();
    if (!pk) return bool_check("sub_deep_index.is_empty()", false, true);
    cur = &pk->sub_shape.axes;
  }
  panic_unreachable();
}

}  // namespace korvane

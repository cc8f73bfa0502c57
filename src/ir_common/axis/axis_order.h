// The fixed orders in which lists of tagged axes (or of references to tags
// and axes) are sorted. Every sort is stable: axes with equal keys keep their
// input order. A key that cannot be computed (a tag without the label or
// stride the order needs, an empty index list) stops the sort before any
// element moves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/check.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane::axis_order {

// The tag of an element: a tag, a tagged axis, a strided axis, or a pointer
// or reference wrapper to one of them.
inline const AxisTag& tag_of(const AxisTag& t) { return t; }
template <class S>
const AxisTag& tag_of(const GenericAxisTagSize<S>& a) {
  return a.tag;
}
inline const AxisTag& tag_of(const AxisTagSizeStride& a) { return a.tag; }
inline const AxisTag& tag_of(const DynamicAxisTagSizeStride& a) { return a.tag; }
template <class T>
const AxisTag& tag_of(const T* p) {
  return tag_of(*p);
}
template <class T>
const AxisTag& tag_of(std::reference_wrapper<T> r) {
  return tag_of(r.get());
}

template <class T>
const auto& deref(const T& v) {
  if constexpr (std::is_pointer_v<T>) return *v;
  else if constexpr (requires { v.get(); } && !requires { v.tag; }) return v.get();
  else return v;
}

namespace detail {

// Computes every key once so that a missing one stops before the sort
// starts (with two or more elements every element takes part in a
// comparison, so this stops exactly when the sort would).
template <class R, class Key>
void check_keys(const R& range, Key&& key) {
  if (std::ranges::size(range) < 2) return;
  for (const auto& e : range) (void)key(e);
}

}  // namespace detail

// `tag.stride()`, largest first. Stops on a tag without an integer stride.
template <class R>
void by_stride_desc(R& axes) {
  auto key = [](const auto& a) { return tag_of(a).stride(); };
  detail::check_keys(axes, key);
  std::ranges::stable_sort(axes, [&](const auto& a, const auto& b) { return key(a) > key(b); });
}

// `stride_or_one`, largest first.
template <class R>
void by_stride_or_one_desc(R& axes) {
  std::ranges::stable_sort(axes, [](const auto& a, const auto& b) {
    return tag_of(a).stride_or_one() > tag_of(b).stride_or_one();
  });
}

// `tag.label()`, byte-wise ascending. Stops on a tag without a label.
template <class R>
void by_label_asc(R& axes) {
  auto key = [](const auto& a) -> std::string_view {
    const AxisTagLabel* l = tag_of(a).get_label();
    if (!l) (void)tag_of(a).label();  // stops
    return l->text();
  };
  detail::check_keys(axes, key);
  std::ranges::stable_sort(axes, [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// The total order of tags, smallest first.
template <class R>
void by_tag(R& axes) {
  std::ranges::stable_sort(axes, [](const auto& a, const auto& b) { return tag_of(a) < tag_of(b); });
}

// The optional label ascending (tags without a label first), then the
// optional integer stride descending (tags without one last).
inline bool label_then_stride_before(const AxisTag& a, const AxisTag& b) {
  const AxisTagLabel* la = a.get_label();
  const AxisTagLabel* lb = b.get_label();
  if (!la != !lb) return !la;
  if (la && la->text() != lb->text()) return la->text() < lb->text();
  const std::optional<uint64_t> sa = a.get_stride();
  const std::optional<uint64_t> sb = b.get_stride();
  if (sa.has_value() != sb.has_value()) return sa.has_value();
  return sa && *sa > *sb;
}
template <class R>
void by_label_then_stride(R& axes) {
  std::ranges::stable_sort(axes,
                           [](const auto& a, const auto& b) { return label_then_stride_before(tag_of(a), tag_of(b)); });
}

// `stride_or_zero`, smallest first.
template <class R>
void by_stride_or_zero_asc(R& tags) {
  std::ranges::stable_sort(tags, [](const auto& a, const auto& b) {
    return tag_of(a).stride_or_zero() < tag_of(b).stride_or_zero();
  });
}

// `stride_or_one`, smallest first.
template <class R>
void by_stride_or_one_asc(R& tags) {
  std::ranges::stable_sort(tags, [](const auto& a, const auto& b) {
    return tag_of(a).stride_or_one() < tag_of(b).stride_or_one();
  });
}

// The signed memory stride, largest first.
template <class R>
void by_memory_stride_desc(R& axes) {
  std::ranges::stable_sort(axes, [](const auto& a, const auto& b) { return deref(a).stride > deref(b).stride; });
}

// The absolute memory stride, smallest first.
template <class R>
void by_abs_memory_stride_asc(R& axes) {
  auto key = [](const auto& a) {
    const int64_t s = deref(a).stride;
    return s < 0 ? uint64_t(0) - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  };
  std::ranges::stable_sort(axes, [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// The last number of each entry's list (`list(entry)` gives a range of
// signed 64-bit numbers), largest first. Stops on an empty list.
template <class R, class List>
void by_last_index_desc(R& entries, List list) {
  auto key = [&](const auto& e) -> int64_t {
    const auto& l = list(e);
    if (std::ranges::empty(l)) panic_unwrap_none();
    return *std::ranges::prev(std::ranges::end(l));
  };
  detail::check_keys(entries, key);
  std::ranges::stable_sort(entries, [&](const auto& a, const auto& b) { return key(a) > key(b); });
}

}  // namespace korvane::axis_order

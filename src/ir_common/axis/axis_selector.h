// How a caller names one axis of a list of axes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "ir_common/axis/axis_tag.h"

namespace korvane {

struct AxisSelector {
  // The axis at that position, counted from the outermost (0).
  struct Index {
    uint64_t value = 0;
  };
  // The first axis, from the outermost, whose tag equals the given tag.
  struct Tag {
    AxisTag tag;
  };
  // The innermost axis.
  struct Last {};
  // Position n - 1 - k, counted from the innermost.
  struct LastIndex {
    uint64_t value = 0;
  };
  // Position n, behind the innermost axis: names no existing axis.
  struct AfterLast {};

  using Variant = std::variant<Index, Tag, Last, LastIndex, AfterLast>;
  Variant value;

  AxisSelector() : value(Last{}) {}
  AxisSelector(Index v) : value(v) {}  // NOLINT: implicit by design
  AxisSelector(Tag v) : value(std::move(v)) {}  // NOLINT
  AxisSelector(Last v) : value(v) {}  // NOLINT
  AxisSelector(LastIndex v) : value(v) {}  // NOLINT
  AxisSelector(AfterLast v) : value(v) {}  // NOLINT
  // A tag or a position selects as `Tag` or `Index`.
  AxisSelector(AxisTag tag) : value(Tag{std::move(tag)}) {}  // NOLINT
  AxisSelector(uint64_t index) : value(Index{index}) {}  // NOLINT

  // The position this selector names among `n` axes whose tags are `tags`
  // (tags.size() == n), when it names one that exists.
  std::optional<size_t> find(std::span<const AxisTag> tags) const;
  // The same for any list of records with a `tag` field.
  template <class Axis>
  std::optional<size_t> find_in(std::span<const Axis> axes) const {
    if (const auto* t = std::get_if<Tag>(&value)) {
      for (size_t i = 0; i < axes.size(); ++i)
        if (axes[i].tag == t->tag) return i;
      return std::nullopt;
    }
    return find_position(axes.size());
  }
  // As find_in, with `AfterLast` naming the position after the last axis,
  // where an axis is inserted.
  template <class Axis>
  std::optional<size_t> find_in_or_after_last(std::span<const Axis> axes) const {
    if (std::holds_alternative<AfterLast>(value)) return axes.size();
    return find_in(axes);
  }
  // As find_in; a selector that names no existing axis stops.
  template <class Axis>
  size_t resolve(std::span<const Axis> axes) const {
    std::optional<size_t> i = find_in(axes);
    if (!i) panic_not_found(axes.size());
    return *i;
  }

  // The debug form: "Index(3)", "Tag(h_1)", "Last", "LastIndex(2)",
  // "AfterLast".
  std::string to_string() const;

  friend bool operator==(const AxisSelector& a, const AxisSelector& b);

 private:
  // Index, Last, LastIndex and AfterLast over n axes.
  std::optional<size_t> find_position(size_t n) const;
  [[noreturn]] void panic_not_found(size_t n) const;
};

}  // namespace korvane

template <>
struct fmt::formatter<korvane::AxisSelector> : fmt::formatter<std::string_view> {
  auto format(const korvane::AxisSelector& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};

#include "ir_common/axis/axis_selector.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane {

std::optional<size_t> AxisSelector::find(std::span<const AxisTag> tags) const {
  if (const auto* t = std::get_if<Tag>(&value)) {
    for (size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == t->tag) return i;
    return std::nullopt;
  }
  return find_position(tags.size());
}

std::optional<size_t> AxisSelector::find_position(size_t n) const {
  return std::visit(Overloaded{
                        [&](const Index& v) -> std::optional<size_t> {
                          if (v.value < n) return static_cast<size_t>(v.value);
                          return std::nullopt;
                        },
                        [&](const Last&) -> std::optional<size_t> {
                          if (n > 0) return n - 1;
                          return std::nullopt;
                        },
                        [&](const LastIndex& v) -> std::optional<size_t> {
                          if (v.value < n) return n - 1 - static_cast<size_t>(v.value);
                          return std::nullopt;
                        },
                        [](const auto&) -> std::optional<size_t> { return std::nullopt; },
                    },
                    value);
}

void AxisSelector::panic_not_found(size_t n) const {
  KV_PANIC("axis selector {} names no axis of {} axes", to_string(), n);
}

std::string AxisSelector::to_string() const {
  return std::visit(Overloaded{
                        [](const Index& v) { return fmt::format("Index({})", v.value); },
                        [](const Tag& v) { return fmt::format("Tag({})", v.tag); },
                        [](const Last&) { return std::string("Last"); },
                        [](const LastIndex& v) { return fmt::format("LastIndex({})", v.value); },
                        [](const AfterLast&) { return std::string("AfterLast"); },
                    },
                    value);
}

bool operator==(const AxisSelector& a, const AxisSelector& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(Overloaded{
                        [&](const AxisSelector::Index& x) {
                          return x.value == std::get<AxisSelector::Index>(b.value).value;
                        },
                        [&](const AxisSelector::Tag& x) {
                          return x.tag == std::get<AxisSelector::Tag>(b.value).tag;
                        },
                        [&](const AxisSelector::LastIndex& x) {
                          return x.value == std::get<AxisSelector::LastIndex>(b.value).value;
                        },
                        [](const auto&) { return true; },
                    },
                    a.value);
}

}  // namespace korvane

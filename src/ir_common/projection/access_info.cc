#include "ir_common/projection/access_info.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "base/check.h"
#include "base/int_math.h"

namespace korvane {

namespace {

uint64_t ceil_div(uint64_t a, uint64_t b) {
  return div_or_panic(a, b) + (a % b != 0 ? 1 : 0);
}

bool same_label(const std::optional<AxisTagLabel>& a, const std::optional<AxisTagLabel>& b) { return a == b; }

bool is_special_class(AxisClass c) {
  return c == AxisClass::Split || c == AxisClass::InSlice || c == AxisClass::Access;
}

// Label and integer stride of a skewing or table tag; other kinds stop.
std::pair<AxisTagLabel, uint64_t> plain_label_stride(const AxisTag& tag) {
  if (!(tag.is_label_stride() || tag.is_mod_skewed() || tag.is_sparse())) panic_unreachable();
  return {*tag.get_label(), tag.stride()};
}

}  // namespace

Result<AxisAccessInfo> AxisAccessInfo::split_outer(uint64_t factor) {
  if (factor != 1 && skewing) return err("skewed axis is not allowed to be split");
  if (factor == 0) panic_divide_by_zero();
  const uint64_t total = extent();
  AxisAccessInfo outer = *this;
  outer.axis_stride *= factor;
  outer.lpad = 0;
  outer.size = ceil_div(size, factor);
  outer.rpad = ceil_div(total, factor) - outer.size;
  outer.inner_stride *= factor;
  if (outer.indirect_access) outer.indirect_access->stride *= factor;
  size = total >= factor ? factor : 1;
  lpad = 0;
  rpad = 0;
  return outer;
}

Result<AxisAccessInfo> AxisAccessInfo::split_to_size(const AxisAccessInfo& other, bool reverse) {
  if (lpad + size == other.lpad + other.size && size == other.size && extent() == other.extent()) {
    AxisAccessInfo rest = *this;
    rest.lpad = 0;
    rest.size = 1;
    rest.rpad = 0;
    return rest;
  }
  if (other.size == 0) panic_divide_by_zero();
  const uint64_t f = reverse ? other.size : extent() / other.size;
  if (f != 0 && size % f == 0 && lpad % f == 0 && rpad % f == 0) {
    AxisAccessInfo outer = KV_TRY(split_outer(f));
    if (reverse) return outer;
    std::swap(outer, *this);
    return outer;
  }
  return err("Cannot split");
}

Result<void> ShapeAccessInfo::split_to_match(const ShapeAccessInfo& other, bool other_is_ram_side,
                                             bool allow_outer_splits) {
  auto split_at = [&](size_t i, uint64_t f) -> Result<void> {
    AxisAccessInfo outer = KV_TRY(entries[i].split_outer(f));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i), std::move(outer));
    return {};
  };
  auto has_entry = [&](const std::optional<AxisTagLabel>& label, auto&& pred) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const AxisAccessInfo& e) { return same_label(e.axis_label, label) && pred(e); });
  };
  for (const auto& r : other.entries) {
    if (r.skewing) {
      auto [label, t] = plain_label_stride(r.skewing->tag);
      for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.axis_label || !(*e.axis_label == label) || e.axis_stride == 0) continue;
        if (!(t < e.axis_stride * (e.size + e.lpad)) || t % e.axis_stride != 0) continue;
        if (other_is_ram_side && (e.axis_stride * e.extent()) % t != 0) continue;
        KV_TRY(split_at(i, t / e.axis_stride));
        break;
      }
    }
    if (has_entry(r.axis_label, [&](const AxisAccessInfo& e) { return e.axis_stride == r.axis_stride; })) continue;
    const uint64_t a = r.axis_stride;
    if (!r.axis_label || a == 0) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const uint64_t b = e.axis_stride;
      const uint64_t d = e.size + e.lpad;
      if (!same_label(e.axis_label, r.axis_label) || b == 0) continue;
      if (!(a < b * d) || a % b != 0) continue;
      if (other_is_ram_side && (b * (d + e.rpad)) % a != 0) continue;
      KV_TRY(split_at(i, a / b));
      break;
    }
  }
  for (const auto& p : other.entries) {
    const uint64_t bound = p.size * p.axis_stride;
    if (has_entry(p.axis_label, [&](const AxisAccessInfo& e) {
          return e.axis_stride == bound || e.axis_stride * e.size == bound;
        })) {
      continue;
    }
    if (!(allow_outer_splits && other_is_ram_side) || !p.axis_label || bound == 0) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (!same_label(e.axis_label, p.axis_label) || e.lpad != 0 || e.rpad != 0 || e.axis_stride == 0) continue;
      if (!(e.axis_stride < bound && bound < e.axis_stride * e.size)) continue;
      if (bound % e.axis_stride != 0 || (e.axis_stride * e.size) % bound != 0) continue;
      KV_TRY(split_at(i, bound / e.axis_stride));
      break;
    }
  }
  return {};
}

Result<uint64_t> ShapeAccessInfo::place_dummy(uint64_t n, uint64_t p, bool same_class_only, AxisClass axis_class) {
  const bool special = is_special_class(axis_class);
  std::optional<size_t> best;
  std::tuple<bool, bool, int64_t> best_key{};
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!(e.size + e.rpad >= n * e.size)) continue;
    if (same_class_only && e.axis_class != axis_class) continue;
    const int64_t stride = static_cast<int64_t>(e.inner_stride);
    std::tuple<bool, bool, int64_t> key{e.axis_class == axis_class,
                                        p >= e.inner_stride && p < e.extent() * e.inner_stride,
                                        special ? -stride : stride};
    if (!best || key >= best_key) {
      best = i;
      best_key = key;
    }
  }
  if (!best) return err("failed to find dummy({})", n);
  const size_t w = *best;
  AxisAccessInfo& h = entries[w];
  if (h.size == 0 || n == 0) panic_divide_by_zero();
  const uint64_t d = h.rpad;
  h.rpad = d % h.size;
  const uint64_t k = (d / h.size + 1) / n;
  uint64_t c = h.size * h.inner_stride;
  const uint64_t class_stride = h.class_stride;
  if (k > 1) {
    AxisAccessInfo added;
    added.axis_stride = 1;
    added.size = 1;
    added.rpad = k - 1;
    added.class_stride = h.class_stride;
    added.inner_stride = special ? c * n : c;
    added.unmatched = h.unmatched;
    added.axis_class = h.axis_class;
    added.skewing = h.skewing;
    added.indirect_access = h.indirect_access;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(w), std::move(added));
    if (!special) c *= k;
  }
  return c * class_stride;
}

std::optional<AxisAccessInfo> ShapeAccessInfo::take_entry(const std::optional<AxisTagLabel>& label, uint64_t stride,
                                                          uint64_t extent) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const AxisAccessInfo& e) {
    return same_label(e.axis_label, label) && e.axis_stride == stride;
  });
  if (it == entries.end()) return std::nullopt;
  AxisAccessInfo removed = std::move(*it);
  size_t i = static_cast<size_t>(it - entries.begin());
  entries.erase(it);
  // An empty axis (extent 0) covers nothing, so no unit entries before it
  // belong to it.
  uint64_t e = removed.extent() == 0 ? 0 : extent / removed.extent();
  while (i > 0) {
    const auto& before = entries[i - 1];
    const uint64_t unit = before.lpad + before.rpad + 1;
    if (!(e >= 2 && before.size == 1 && e % unit == 0)) break;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i - 1));
    e /= unit;
    --i;
  }
  return removed;
}

void ShapeAccessInfo::remove_unit_entries() {
  std::erase_if(entries, [](const AxisAccessInfo& e) { return e.extent() == 1; });
}

std::optional<std::vector<std::array<uint64_t, 3>>> ShapeAccessInfo::decompose_tag(const AxisTag& tag,
                                                                                   uint64_t positions) const {
  auto [label, s] = plain_label_stride(tag);
  std::vector<const AxisAccessInfo*> matching;
  for (const auto& e : entries)
    if (e.axis_label && *e.axis_label == label) matching.push_back(&e);
  std::stable_sort(matching.begin(), matching.end(),
                   [](const AxisAccessInfo* a, const AxisAccessInfo* b) { return a->axis_stride < b->axis_stride; });
  if (matching.empty() || matching[0]->axis_stride != s) return std::nullopt;
  const uint64_t want = s * positions;
  std::vector<std::array<uint64_t, 3>> parts;
  bool reached = false;
  for (size_t i = 0; i + 1 < matching.size(); ++i) {
    const uint64_t st = matching[i]->axis_stride;
    const uint64_t next = matching[i + 1]->axis_stride;
    if (st == 0 || next % st != 0) panic_assertion_failed(fmt::format("inexact stride quotient {} / {}", next, st));
    parts.push_back({st, next / st, matching[i]->element_stride()});
    if (st * (next / st) >= want) {
      reached = true;
      break;
    }
  }
  if (!reached) {
    const auto* last = matching.back();
    parts.push_back({last->axis_stride, last->size, last->element_stride()});
  }
  auto& back = parts.back();
  if (back[0] * back[1] < want) back[1] = ceil_div(want, back[0]);
  return parts;
}

Result<void> check_cover(const ShapeAccessInfo& ram, const ShapeAccessInfo& stream, bool is_write) {
  for (const auto& s : stream.entries) {
    if (!s.axis_label) continue;
    auto it = std::find_if(ram.entries.begin(), ram.entries.end(), [&](const AxisAccessInfo& r) {
      return r.axis_label == s.axis_label && r.axis_stride == s.axis_stride;
    });
    if (it == ram.entries.end()) continue;
    const bool fails = is_write ? s.size > it->extent() : s.size > it->size;
    if (fails) {
      const std::string pad(20, ' ');
      return err("Fail to cover valid range. \n\n{}Self: {}, Other: {}{}\n{}", pad, *it, s, pad, pad);
    }
  }
  return {};
}

void mark_unmatched(const ShapeAccessInfo& ram, ShapeAccessInfo& stream) {
  for (auto& s : stream.entries) {
    if (!s.axis_label) continue;
    const bool matched = std::any_of(ram.entries.begin(), ram.entries.end(), [&](const AxisAccessInfo& r) {
      return r.axis_label && *r.axis_label == *s.axis_label && r.axis_stride == s.axis_stride;
    });
    if (!matched) s.unmatched = true;
  }
}

}  // namespace korvane

fmt::format_context::iterator fmt::formatter<korvane::AxisAccessInfo>::format(const korvane::AxisAccessInfo& a,
                                                                              fmt::format_context& ctx) const {
  const std::string marker = a.unmatched ? "#" : "";
  const std::string tag =
      fmt::format("{}_{}", a.axis_label ? std::string(a.axis_label->text()) : std::string("None"), a.axis_stride);
  std::string first = a.lpad == 0 && a.rpad == 0
                          ? fmt::format("{}{}={}", marker, tag, a.size)
                          : fmt::format("[{}+({}{}={})+{}]={}", a.lpad, marker, tag, a.size, a.rpad, a.extent());
  const std::string second =
      fmt::format("[{}:{}]_{}", korvane::axis_class_short_name(a.axis_class), a.class_stride, a.inner_stride);
  const std::string third = a.skewing ? fmt::format("| skewing = {}={}", a.skewing->tag, a.skewing->size) : "";
  const std::string fourth = a.indirect_access ? fmt::format("| indirect_access={}", *a.indirect_access) : "";
  return fmt::format_to(ctx.out(), "axis = {} | buffer_stride = {} {} {}", first, second, third, fourth);
}

fmt::format_context::iterator fmt::formatter<korvane::ShapeAccessInfo>::format(const korvane::ShapeAccessInfo& s,
                                                                               fmt::format_context& ctx) const {
  auto out = fmt::format_to(ctx.out(), "ShapeAccessInfo: base={}", s.base);
  for (const auto& e : s.entries) out = fmt::format_to(out, "\n\t {}", e);
  return out;
}

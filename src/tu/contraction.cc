#include "tu/contraction.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"
#include "tu/contraction_table.h"

namespace korvane::tu {
namespace {

constexpr std::array<std::string_view, NUM_AXIS_SLOTS> FIELD_NAMES = {
    "split",  "chip",       "cluster",         "slice_dummy",    "pe",       "slice",        "ve_gat",
    "gat",    "segment",    "outer_acc",       "ve_acc",         "acc",      "shift_reuse_acc",
    "feed_reuse", "feed_reuse_acc", "mac_rows", "dpe_reg_tile", "dpe_elementwise", "lat",
};

constexpr std::array<std::string_view, NUM_AXIS_SLOTS> PRINTED_NAMES = {
    "split",  "chip",       "cluster",         "slice_dummy",    "pe",       "slice",        "ve_gat↓",
    "gat↓",   "segment",    "outer_acc",       "ve_acc↓",        "acc↓",     "shift_reuse_acc↓",
    "feed_reuse", "feed_reuse_acc↓", "mac_rows", "dpe_reg_tile", "dpe_elementwise", "lat↓",
};

constexpr std::array<AxisSlot, 11> LOOP_SLOTS = {
    AxisSlot::Segment,      AxisSlot::OuterAcc,  AxisSlot::VeAcc,      AxisSlot::Acc,
    AxisSlot::ShiftReuseAcc, AxisSlot::FeedReuse, AxisSlot::FeedReuseAcc, AxisSlot::MacRows,
    AxisSlot::DpeRegTile,   AxisSlot::DpeElementwise, AxisSlot::Lat,
};

template <class C>
auto& level_of(C& c, AxisSlot slot) {
  switch (slot) {
    case AxisSlot::Split: return c.split;
    case AxisSlot::Chip: return c.chip;
    case AxisSlot::Cluster: return c.cluster;
    case AxisSlot::SliceDummy: return c.slice_dummy;
    case AxisSlot::Pe: return c.pe;
    case AxisSlot::Slice: return c.slice;
    case AxisSlot::VeGat: return c.ve_gat;
    case AxisSlot::Gat: return c.gat;
    case AxisSlot::Segment: return c.segment;
    case AxisSlot::OuterAcc: return c.outer_acc;
    case AxisSlot::VeAcc: return c.ve_acc;
    case AxisSlot::Acc: return c.acc;
    case AxisSlot::ShiftReuseAcc: return c.shift_reuse_acc;
    case AxisSlot::FeedReuse: return c.feed_reuse;
    case AxisSlot::FeedReuseAcc: return c.feed_reuse_acc;
    case AxisSlot::MacRows: return c.mac_rows;
    case AxisSlot::DpeRegTile: return c.dpe_reg_tile;
    case AxisSlot::DpeElementwise: return c.dpe_elementwise;
    case AxisSlot::Lat: return c.lat;
  }
  panic("internal error: entered unreachable code");
}

}  // namespace

std::string_view level_name(AxisSlot slot) { return PRINTED_NAMES.at(enum_index(slot)); }
std::string_view level_field_name(AxisSlot slot) { return FIELD_NAMES.at(enum_index(slot)); }

const AxisList& TuContraction::level(AxisSlot slot) const { return level_of(*this, slot); }
AxisList& TuContraction::level(AxisSlot slot) { return level_of(*this, slot); }

std::array<AxisSlot, NUM_AXIS_SLOTS> all_axis_slots() {
  std::array<AxisSlot, NUM_AXIS_SLOTS> out{};
  for (size_t i = 0; i < NUM_AXIS_SLOTS; ++i) out[i] = static_cast<AxisSlot>(i);
  return out;
}

std::span<const AxisSlot> loop_axis_slots() { return LOOP_SLOTS; }

Result<AxisList> axes_from_tag_sizes(std::span<const AxisTagSize> tag_sizes,
                                     const std::map<AxisTagLabel, AxisRole>& roles) {
  AxisList out;
  out.reserve(tag_sizes.size());
  for (const AxisTagSize& ts : tag_sizes) {
    const AxisTagLabel* label = ts.tag.get_label();
    if (!label) return err("axis {} has no label", ts.tag.to_string());
    const auto role = roles.find(*label);
    if (role == roles.end()) return err("no role given for axis label {}", label->text());
    out.push_back(TuContractionAxis{ts.tag, ts.size, role->second.is_input_tile, role->second.is_filter_tile,
                                    role->second.is_contraction});
  }
  return out;
}

std::optional<AxisTag> filter_relabel(const AxisTag& tag) {
  const AxisTagLabel* label = tag.get_label();
  if (!label) return std::nullopt;
  AxisTag out = tag;
  out.set_label(AxisTagLabel::owned(fmt::format("{}/f", label->text())));
  return out;
}

std::vector<const TuContractionAxis*> filter_label_axes(const TuContraction& contraction, const AxisTag& tag) {
  const AxisTagLabel wanted = AxisTagLabel::owned(fmt::format("{}/f", tag.label().text()));
  std::vector<const TuContractionAxis*> out;
  for (AxisSlot slot : LOOP_SLOTS)
    for (const TuContractionAxis& axis : contraction.level(slot)) {
      const AxisTagLabel* label = axis.tag.get_label();
      if (label && label->text() == wanted.text()) out.push_back(&axis);
    }
  auto stride = [](const TuContractionAxis* a) {
    const std::optional<uint64_t> s = a->tag.get_stride();
    if (!s) panic("called `Option::unwrap()` on a `None` value");
    return *s;
  };
  // The strides are read once up front so that a missing one stops before
  // anything is reordered.
  std::vector<std::pair<uint64_t, const TuContractionAxis*>> keyed;
  for (const TuContractionAxis* a : out) keyed.emplace_back(stride(a), a);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
  return out;
}

std::string to_string(const TuContraction& contraction) {
  return fmt::format("{}\n{}\n{}", contraction.dpe_element_type, contraction.trf_element_type,
                     render_contraction_table(contraction_table(contraction)));
}

}  // namespace korvane::tu

fmt::format_context::iterator fmt::formatter<korvane::tu::TuContraction>::format(
    const korvane::tu::TuContraction& c, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(korvane::tu::to_string(c), ctx);
}

// The commit projection, the commit sequencer's loop nest and the commit
// unit's register values.
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "config/global.h"
#include "tu/compute/commit_unit.h"
#include "tu/compute/shape_edit.h"

namespace korvane::tu {

namespace {

bool is_symbolic(const AxisDesc& entry) { return std::holds_alternative<AxisTag::LabelSymbolicStride>(entry.tag.value); }

bool is_placeholder(const AxisTag& tag) {
  const AxisTagLabel* label = tag.get_label();
  return label != nullptr && label->text().starts_with("dummy");
}

// Strides and base from elements to bytes; the innermost entry becomes a
// byte count (sub-byte types) or gets a byte entry inside it.
Projection projection_to_bytes(Projection p, const ElementType& element_type) {
  const auto bits = static_cast<int64_t>(element_type.size_in_bits());
  p.base = p.base * bits / 8;
  for (auto& e : p.axes) e.stride = e.stride * bits / 8;
  if (bits < 8) {
    if (p.axes.empty()) panic("internal error: entered unreachable code: empty projection for a sub-byte type");
    AxisDesc& inner = p.axes.back();
    if ((inner.size * static_cast<uint64_t>(bits)) % 8 != 0) {
      KV_PANIC("assertion failed: (size * bits) % 8 == 0");
    }
    inner.size = inner.size * static_cast<uint64_t>(bits) / 8;
    inner.stride = 1;
  } else {
    p.axes.push_back(AxisDesc{AxisTag::none(), static_cast<uint64_t>(bits / 8), 1});
  }
  return p;
}

// The outermost entry of the innermost contiguous run.
uint64_t contiguous_start(const Projection& p) {
  if (p.axes.empty()) return 0;
  uint64_t i = p.axes.size() - 1;
  while (i > 0) {
    const AxisDesc& inner = p.axes[i];
    if (p.axes[i - 1].stride != static_cast<int64_t>(inner.size) * inner.stride) break;
    --i;
  }
  return i;
}

uint64_t after_last_symbolic(const Projection& p) {
  for (uint64_t i = p.axes.size(); i > 0; --i) {
    if (is_symbolic(p.axes[i - 1])) return i;
  }
  return 0;
}

}  // namespace

Result<Projection> CommitUnit::commit_projection() const {
  Projection projection = KV_TRY(project_class(output_shape, sliced_shape, AxisClass::InSlice));
  for (const AxisDesc& e : projection.axes) {
    if (e.stride == 0 && e.size != 1) {
      return err("commit projection does not allow zero stride. \n{} \n{}", display(), projection);
    }
  }
  return projection;
}

Result<CommitSequencer> CommitUnit::commit_sequencer(UInt30 custom_base) const {
  const Projection projection = KV_TRY(commit_projection());
  return commit_sequencer_from_projection(projection, custom_base);
}

Result<CommitSequencer> CommitUnit::commit_sequencer_from_projection(const Projection& element_projection,
                                                                     UInt30 custom_base) const {
  const Config& c = global_config();
  const uint64_t sram = c.sram_access_width();
  if (sram == 0) panic("attempt to divide by zero");
  const ElementType element_type = output_element_type();
  const uint64_t cs_in =
      conversion == CommitConversion::NoCommitConversion ? commit_in_size : commit_in_size >> 1;

  const Projection projection = projection_to_bytes(element_projection, element_type);
  const uint64_t i = std::max(contiguous_start(projection), after_last_symbolic(projection));
  if (i >= projection.axes.size()) panic("internal error: entered unreachable code: no contiguous block");
  const AxisDesc& block = projection.axes[i];
  uint64_t b = block.size * static_cast<uint64_t>(block.stride);

  std::vector<CommitLoop> loops;
  std::vector<AxisTag> symbolic_tags;
  for (uint64_t k = 0; k < i; ++k) {
    const AxisDesc& e = projection.axes[k];
    loops.push_back(CommitLoop{e.tag, e.size, e.stride});
    if (is_symbolic(e)) symbolic_tags.push_back(e.tag);
  }
  const bool only_placeholders =
      std::all_of(loops.begin(), loops.end(), [](const CommitLoop& l) { return l.axis && is_placeholder(*l.axis); });
  if (only_placeholders) b = align::align_up(b, sram);

  const uint64_t g = gcd(b, cs_in);
  std::optional<uint64_t> cs;
  if (execution_context.is_sub()) {
    if (g % sram == 0) cs = sram;
  } else {
    auto sizes = commit_sizes(execution_context.channels());
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
      if (*it == 0) panic("attempt to calculate the remainder with a divisor of zero");
      if (g % *it == 0) {
        cs = *it;
        break;
      }
    }
  }
  if (!cs) return err("input shape({}) is not aligned with commit size({})", input_shape, commit_in_size);

  uint64_t n = b / *cs;
  while (n > 0xFFFF) {
    const auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    std::optional<uint64_t> d;
    for (uint64_t cand = 2; cand <= root; cand = cand < 3 ? cand + 1 : (cand == 3 ? 5 : cand + 2)) {
      if (n % cand == 0) {
        d = cand;
        break;
      }
    }
    if (!d) return err("infeasible commit size({})", n);
    n /= *d;
    loops.push_back(CommitLoop{std::nullopt, *d, static_cast<int64_t>(n * *cs)});
  }
  loops.push_back(CommitLoop{std::nullopt, n, static_cast<int64_t>(*cs)});

  // Symbolic entries become plain loops.
  for (auto& loop : loops) {
    if (loop.axis && std::find(symbolic_tags.begin(), symbolic_tags.end(), *loop.axis) != symbolic_tags.end()) {
      loop.axis.reset();
    }
  }

  const uint64_t ratio = conversion == CommitConversion::NoCommitConversion ? 1 : 2;
  if (commit_in_size % (*cs * ratio) != 0) {
    KV_PANIC("commit_in_size: {}, commit_size: {}, conversion: {}", commit_in_size, *cs, conversion);
  }
  for (const auto& loop : loops) {
    if (loop.stride % static_cast<int64_t>(sram) != 0) return err("sequencer stride should be multiple of {}", sram);
  }

  CommitSequencer out;
  out.loops = loops;
  out.loops_base = projection.base;
  const int64_t base = projection.base + static_cast<int64_t>(uint64_t{custom_base.get()} * sram);
  if (base < 0 || base >= (int64_t{1} << 32)) return std::unexpected(hw::RegisterError::out_of_range().to_error());

  std::vector<uint64_t> sizes;
  std::vector<int64_t> strides;
  for (const auto& loop : loops) {
    sizes.push_back(loop.size);
    strides.push_back(loop.stride);
  }
  auto limits = hw::IterationConfig::create(sizes);
  if (!limits) return std::unexpected(limits.error().to_error());
  auto indexer = hw::Indexer::create(strides, static_cast<uint64_t>(base));
  if (!indexer) return std::unexpected(indexer.error().to_error());
  out.sfr_config = CommitSfrConfig{*std::move(limits), *std::move(indexer), commit_in_size, *cs, slice_bitmap};
  return out;
}

Result<CommitSfrConfig> CommitUnit::sfr_config(UInt30 custom_base) const {
  CommitSequencer s = KV_TRY(commit_sequencer(custom_base));
  return std::move(s.sfr_config);
}

}  // namespace korvane::tu

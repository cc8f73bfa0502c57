// The labels a population singles out: the labels of its entries and of up
// to two further labelled items. Axes of these labels are laid out first
// within their computation axes and may keep non-unit strides.
#pragma once

#include <optional>
#include <vector>

#include "ir_common/axis/axis_tag.h"

namespace korvane::compiler {

struct LabelContext {
  std::vector<AxisTagLabel> entries;
  std::optional<AxisTagLabel> first_item;
  std::optional<AxisTagLabel> second_item;

  // `label` is one of the context's labels; a default (empty) context holds
  // none.
  bool contains_label(const AxisTagLabel& label) const;
};

}  // namespace korvane::compiler

#include "compiler/tactic/label_context.h"

#include <algorithm>

namespace korvane::compiler {

bool LabelContext::contains_label(const AxisTagLabel& label) const {
  if (std::find(entries.begin(), entries.end(), label) != entries.end()) return true;
  return first_item == label || second_item == label;
}

}  // namespace korvane::compiler

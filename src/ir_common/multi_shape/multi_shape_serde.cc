// The serialised form of the class map: a sequence of (class, projections)
// pairs in stored order.
#include <utility>

#include "ir_common/multi_shape/multi_shape.h"

namespace korvane {

bool kv_read(Reader& r, ClassMap& m) {
  std::vector<std::pair<AxisClass, ProjList>> pairs;
  if (!read_value(r, pairs)) return false;
  m.entries.clear();
  for (auto& [c, list] : pairs) m.insert_or_assign(c, std::move(list));
  return true;
}

}  // namespace korvane

#include "ir_common/axis/axis_order.h"

#include "ir_common/axis/axis_panic.h"

namespace korvane::axis_order {

void panic_empty_index_list() { axis_detail::panic_unwrap_none(); }

}  // namespace korvane::axis_order

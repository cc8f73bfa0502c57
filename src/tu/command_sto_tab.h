// Building the lookup-table load: the layout of a table over its copies,
// banks and rows, and the few fetch-path steps the construction needs.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "ir_common/axis/fetch_network.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/command_sto.h"

namespace korvane::tu {

// The allowed numbers of copies of a table.
inline constexpr uint64_t kTableDupCounts[] = {1, 2, 4, 8};

// Folds the elements of one slice of `read` (its in-slice and tail axes)
// into one tail axis `LabelStride` "UNIFIED" of stride 1 whose size is the
// product of their sizes; the outer axes and the tail alignment stay. A
// padded tail below in-slice axes leaves gaps between the elements, which
// one axis cannot describe: that is an error and `read` is unchanged.
Result<void> unify_axes(BufferShape& read);

// Builds the load of the table read by `table_read` (its values of
// `value_element_type`) into `table_dup_count` copies of the table banks,
// carried by a network with the broadcast `network_target` that the
// command generator chose for the delivery. Every failing step returns its
// error and nothing is built.
Result<CommandStoTab> new_sto_tab(BufferShape table_read, ElementType key_element_type,
                                  ElementType value_element_type, BroadcastKind network_target,
                                  uint64_t table_dup_count);

}  // namespace korvane::tu

// Readers of axis records from a parsed document tree. Each checks every
// field of a record and reports all faulty fields at once, nested by field
// name, in one `RecordReadError`; the tree is not changed.
//
// Enumerations (`AxisTag`, `BroadcastKind`) are read from a string naming a
// variant without content, or from an object whose first key in variant
// declaration order decides (later keys are ignored; the content of a unit
// variant is not looked at). Unsigned fields take non-negative integers
// only: a float is "conversion not supported", a negative number "value is
// out of bounds".
#pragma once

#include "base/error.h"
#include "serde/value_tree.h"

namespace korvane {

class AxisTag;
struct AxisTagLabel;
struct SparseAxis;
struct SparseLabelStride;
struct LabelSymbolicStride;
struct CustomBroadcastAxisInfo;
struct BroadcastKind;

Result<AxisTag, RecordReadError> read_axis_tag(const ValueTree& node);
Result<AxisTagLabel, RecordReadError> read_axis_tag_label(const ValueTree& node);
Result<SparseAxis, RecordReadError> read_sparse_axis(const ValueTree& node);
Result<SparseLabelStride, RecordReadError> read_sparse_label_stride(const ValueTree& node);
Result<LabelSymbolicStride, RecordReadError> read_label_symbolic_stride(const ValueTree& node);
Result<CustomBroadcastAxisInfo, RecordReadError> read_custom_broadcast_axis_info(const ValueTree& node);
Result<BroadcastKind, RecordReadError> read_broadcast_kind(const ValueTree& node);

}  // namespace korvane

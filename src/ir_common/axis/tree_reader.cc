// The document-tree rules of these records are those of the generic
// value-tree reader; the functions name the entry points the record readers
// of other types call.
#include "ir_common/axis/tree_reader.h"

#include "ir_common/axis/axis_tag.h"
#include "ir_common/axis/fetch_network.h"
#include "serde/json.h"

namespace korvane {

Result<AxisTag, RecordReadError> read_axis_tag(const ValueTree& node) { return from_json_value<AxisTag>(node); }
Result<AxisTagLabel, RecordReadError> read_axis_tag_label(const ValueTree& node) {
  return from_json_value<AxisTagLabel>(node);
}
Result<SparseAxis, RecordReadError> read_sparse_axis(const ValueTree& node) { return from_json_value<SparseAxis>(node); }
Result<SparseLabelStride, RecordReadError> read_sparse_label_stride(const ValueTree& node) {
  return from_json_value<SparseLabelStride>(node);
}
Result<LabelSymbolicStride, RecordReadError> read_label_symbolic_stride(const ValueTree& node) {
  return from_json_value<LabelSymbolicStride>(node);
}
Result<CustomBroadcastAxisInfo, RecordReadError> read_custom_broadcast_axis_info(const ValueTree& node) {
  return from_json_value<CustomBroadcastAxisInfo>(node);
}
Result<BroadcastKind, RecordReadError> read_broadcast_kind(const ValueTree& node) {
  return from_json_value<BroadcastKind>(node);
}

}  // namespace korvane

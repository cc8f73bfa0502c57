#include "ir_common/tensor_shape/tree_reader.h"

#include "ir_common/tensor_shape/tensor_shape.h"
#include "serde/json.h"

namespace korvane {

Result<TensorShape, RecordReadError> read_tensor_shape(const ValueTree& node) {
  return from_json_value<TensorShape>(node);
}
Result<SplitShape, RecordReadError> read_split_shape(const ValueTree& node) { return from_json_value<SplitShape>(node); }
Result<SplitDramShape, RecordReadError> read_split_dram_shape(const ValueTree& node) {
  return from_json_value<SplitDramShape>(node);
}

}  // namespace korvane

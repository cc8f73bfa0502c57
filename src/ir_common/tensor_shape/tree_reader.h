// Readers of tensor shapes and split shapes from a parsed document tree,
// with the field-by-field errors of the record readers (see
// ir_common/axis/tree_reader.h for the rules). A tensor shape is one of the
// sixteen kind names: "WrappedScalarShape" alone as a string, every other
// kind as an object key whose value holds `inner`.
#pragma once

#include "base/error.h"
#include "serde/value_tree.h"

namespace korvane {

class TensorShape;
struct SplitShape;
struct SplitDramShape;

Result<TensorShape, RecordReadError> read_tensor_shape(const ValueTree& node);
Result<SplitShape, RecordReadError> read_split_shape(const ValueTree& node);
// `valid_sizes` is an array of [label, size] pairs; the first faulty pair is
// the field's error.
Result<SplitDramShape, RecordReadError> read_split_dram_shape(const ValueTree& node);

}  // namespace korvane

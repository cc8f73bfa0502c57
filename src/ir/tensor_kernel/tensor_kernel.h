// A tensor kernel: one fused unit of chip work. It fetches its operands
// (`reads`), optionally contracts the first two read groups (`ein_ops`),
// optionally runs a vector-engine program over the result and the remaining
// read groups (`vector_ops`), and stores one output (`write`).
//
// The record is generic over the size type S of an axis: `uint64_t` for the
// static form (the IR operator's kernel) and `SymExpr` for the symbolic form
// (inside symbolic tactic kernels). Both forms obey the same rules; only
// "size 1" differs (the integer 1, or the constant `ConstInt(1)`).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_write/ein_ops.h"
#include "ir/kernel_write/write.h"
#include "ir/vector_ops/vector_ops.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"

namespace korvane {
class Tensor;
}

namespace korvane::ir {

// The positions in `reads` of one read group: the main read, then its table
// read (present exactly when the main read has a table lookup), then its
// zero-point read (present exactly when it subtracts a tensor).
struct ReadGroupIndices {
  size_t read = 0;
  std::optional<size_t> table;
  std::optional<size_t> subtraction_tensor;

  friend bool operator==(const ReadGroupIndices&, const ReadGroupIndices&) = default;
};

// One logical input of a kernel: a main read with its companion reads. The
// pointers borrow from the kernel's `reads` and live no longer than it.
template <class S>
struct GenericReadGroup {
  const GenericRead<S>* read = nullptr;
  const GenericRead<S>* table = nullptr;
  const GenericRead<S>* subtraction_tensor = nullptr;

  friend bool operator==(const GenericReadGroup&, const GenericReadGroup&) = default;
};
using ReadGroup = GenericReadGroup<uint64_t>;
using SymReadGroup = GenericReadGroup<SymExpr>;

template <class S>
struct GenericTensorKernel {
  std::vector<GenericRead<S>> reads;
  std::optional<GenericEinOps<S>> ein_ops;
  std::optional<VectorOps> vector_ops;
  GenericWrite<S> write;

  friend bool operator==(const GenericTensorKernel&, const GenericTensorKernel&) = default;

  // --- Read groups and the descriptors that flow through the kernel ---

  // Cuts `reads` into groups, in read order. Fails with "next read for table
  // lookup tensor should be exist" or "next read for subtraction tensor
  // should be exist" when a companion read is missing. No reads, no groups.
  Result<std::vector<ReadGroupIndices>> read_group_indices() const;
  Result<std::vector<GenericReadGroup<S>>> read_groups() const;
  // The main read of every group.
  Result<std::vector<const GenericRead<S>*>> main_reads() const;
  // The main read of every group with its zero-point read (null when the
  // group subtracts no tensor), in group order.
  Result<std::vector<std::pair<const GenericRead<S>*, const GenericRead<S>*>>> main_reads_with_subtraction() const;
  // What each group's main read delivers (`Float32` or `RawInt32`, and the
  // read's output shape), in group order.
  Result<std::vector<GenericTensorDescriptor<S>>> read_output_descriptors() const;
  // The read output descriptors of the groups the einsum does not consume
  // (from group 1 without `ein_ops`, from group 2 with it).
  Result<std::vector<GenericTensorDescriptor<S>>> substream_input_descriptors() const;
  // The vector program's inputs: the mainstream (the einsum output, or group
  // 0 without an einsum) followed by the substreams. Stops without a group,
  // or with fewer than two groups and an einsum.
  Result<std::vector<GenericTensorDescriptor<S>>> input_descriptors() const;

  // --- Checks ---

  // The whole self-consistency check; a failure is wrapped with the kernel's
  // text form.
  Result<void> verify() const;
  // Gives the reads new input element types (one per read; another count
  // stops), then runs `verify`. The kernel stays changed when it fails.
  Result<void> set_input_element_types(std::span<const ElementType> types);
  // The kernel against the operator's tensors (one per read, then the
  // output): element types exactly, sizes by volume. "Input tensor mismatch"
  // (also when reads and tensors differ in number) / "Output tensor
  // mismatch".
  Result<void> verify_tensors(std::span<const Tensor* const> inputs, const Tensor& output) const;

  // --- Rewrites; both end by verifying the changed kernel ---

  // Drops the vector program and the trailing reads of the groups that only
  // fed it, and retypes the write to what the einsum (or the first read)
  // delivers, or to `Bfloat16` for a float output when asked. With an
  // einsum the write takes the einsum output's shape.
  Result<void> strip_vector_ops(bool bf16_float_output);
  // Gives every labelled axis of the reads' inputs, the einsum input and the
  // write the size the map holds for its label, then every broadcast of the
  // reads. "Resizing sliding axis is not yet supported." for a slid axis
  // that would change. An empty map changes and checks nothing. Symbolic
  // sizes are compared and installed in their simplified form.
  Result<void> resize_axes(std::unordered_map<std::string, S, FxHash> sizes);

  // --- Queries of kernelization and tactic passes ---

  // The einsum output's non-unit axes, ordered by where their tag first
  // occurs among the write output's non-unit axes (unmatched ones last, in
  // their order). Stops without `ein_ops`.
  std::vector<GenericAxisTagSize<S>> einsum_axes_in_write_order() const;
  // How many of the two einsum operands take their zero points from a
  // tensor; 0 without `ein_ops` or when the reads do not group.
  size_t einsum_zero_point_tensor_count() const;
  // Whether the kernel only changes the element type (and unit axes) of its
  // single plain read.
  bool is_type_cast_only() const;
};

using TensorKernel = GenericTensorKernel<uint64_t>;
using SymTensorKernel = GenericTensorKernel<SymExpr>;

extern template struct GenericTensorKernel<uint64_t>;
extern template struct GenericTensorKernel<SymExpr>;

// The einsum's result: its input without the reduced axes (the first axis of
// each listed tag, in list order), the element type unchanged. Every reduced
// tag must name an input axis; the einsum's own check guarantees it.
template <class S>
GenericTensorDescriptor<S> ein_ops_output_descriptor(const GenericEinOps<S>& ein_ops) {
  return reduce_output_descriptor(ein_ops.reduce.input, std::span<const AxisTag>(ein_ops.reduce.axes));
}

// The labels of the axes a static kernel reduces: the einsum's reduced axes
// in order, then each distinct label the vector program's reduce and
// cumulative-sum instructions name. Callers use the result as a set.
Result<std::vector<AxisTagLabel>> reduced_axis_labels(const TensorKernel& kernel);

}  // namespace korvane::ir

// Test support, for *_test.cc files only: builders of small kernels for the
// tactic-kernel tests, written once over the size type.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read_testing.h"
#include "ir/tactic_kernel/tactic_kernel.h"
#include "ir/vector_ops/parser.h"
#include "ir/vector_program/output_descriptor.h"

namespace korvane::testkit {

using namespace korvane::ir;

template <class S>
S size_of(uint64_t n) {
  if constexpr (std::is_same_v<S, SymExpr>) {
    return SymExpr::const_int(static_cast<int64_t>(n));
  } else {
    return n;
  }
}

template <class S>
GenericAxisTagSize<S> ax(const char* label, uint64_t size) {
  return {tag(label), size_of<S>(size)};
}

template <class S>
GenericTensorDescriptor<S> desc(std::vector<GenericAxisTagSize<S>> axes, ElementType et = ElementType::Float32{}) {
  return {GenericTaggedShape<S>(std::move(axes)), std::move(et)};
}

inline VectorOps program(const std::string& text) {
  Result<VectorOps> ops = parse_vector_ops(text);
  if (!ops) panic("bad test program: " + ops.error().message());
  return *std::move(ops);
}

// An einsum over the first read's output, reducing `axes`.
template <class S>
GenericEinOps<S> einsum(const GenericRead<S>& first, std::vector<AxisTag> axes, ReduceMode mode = ReduceMode::Add) {
  GenericEinOps<S> e;
  e.reduce.input = first.output_descriptor();
  e.reduce.axes = std::move(axes);
  e.reduce.mode = mode;
  return e;
}

// Gives the kernel the write of what it computes, unchanged.
template <class S>
GenericTacticKernel<S> finish(GenericTensorKernel<S> k, TacticKind kind,
                              LabelledSparsity sparsity = LabelledSparsity{}) {
  GenericTensorDescriptor<S> out;
  if (k.vector_ops) {
    auto inputs = k.input_descriptors();
    if (!inputs) panic("test kernel inputs: " + inputs.error().message());
    auto result = vector_ops_output_descriptor(*k.vector_ops, *inputs);
    if (!result) panic("test kernel output: " + result.error().message());
    out = *std::move(result);
  } else if (k.ein_ops) {
    out = ein_ops_output_descriptor(*k.ein_ops);
  } else {
    out = k.reads.at(0).output_descriptor();
  }
  k.write = {out, out, false};
  return {std::move(k), kind, std::move(sparsity)};
}

using Pattern = SparsePattern<AxisTagLabel, uint64_t>;
using PatternAxis = ValidPatternAxis<AxisTagLabel, uint64_t>;

inline PatternAxis pattern_axis(const char* key) { return {AxisTagLabel::owned(key), 0, 4, 4, false}; }
inline BatchAxis<AxisTagLabel, uint64_t> batch_axis(const char* key) { return {AxisTagLabel::owned(key), 0, 2, 2}; }

inline LabelledSparsity sparse(ValidPattern<AxisTagLabel, uint64_t> pattern,
                               std::vector<BatchAxis<AxisTagLabel, uint64_t>> batches = {}) {
  return {LabelledSparsity::Sparse{Pattern{std::move(pattern), std::move(batches)}, std::nullopt}};
}
inline LabelledSparsity linear(const char* key) {
  return sparse({ValidPattern<AxisTagLabel, uint64_t>::Linear{pattern_axis(key)}});
}

}  // namespace korvane::testkit

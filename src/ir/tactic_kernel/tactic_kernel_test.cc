#include "ir/tactic_kernel/tactic_kernel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ir/tactic_kernel/tactic_kernel_testing.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::ir {
namespace {

using namespace testkit;
using VP = ValidPattern<AxisTagLabel, uint64_t>;

TEST(TacticKernelRecord, KindsPrintAndStoreByName) {
  const std::vector<std::pair<TacticKind, std::string>> kinds = {
      {TacticKind::EinsumByDpe, "EinsumByDpe"},   {TacticKind::ReduceByVe, "ReduceByVe"},
      {TacticKind::Interleaving, "Interleaving"}, {TacticKind::Elementwise, "Elementwise"},
      {TacticKind::TensorOperation, "TensorOperation"}, {TacticKind::EinsumByVe, "EinsumByVe"},
      {TacticKind::FilterCompaction, "FilterCompaction"},
  };
  for (size_t i = 0; i < kinds.size(); ++i) {
    const auto& [kind, name] = kinds[i];
    EXPECT_EQ(fmt::format("{}", kind), name);
    EXPECT_EQ(enum_index(kind), i) << name;
    EXPECT_EQ(to_json(kind), "\"" + name + "\"");
    serde_testing::expect_round_trips(kind, name);
  }
}

TEST(TacticKernelRecord, ViewsAreCopies) {
  TensorKernel k;
  k.reads.push_back(read(desc<uint64_t>({ax<uint64_t>("a", 4)}, ElementType::RawInt8{})));
  k.reads.push_back(read(desc<uint64_t>({ax<uint64_t>("b", 2)})));
  k.reads.push_back(read(desc<uint64_t>({ax<uint64_t>("a", 4)}, ElementType::RawInt8{})));
  const ElementType int8 = ElementType::int8_from_scale(3, 0.5).value();
  k.write = {desc<uint64_t>({ax<uint64_t>("a", 4)}), desc<uint64_t>({ax<uint64_t>("a", 4)}, int8), false};
  const TacticKernel kernel{k, TacticKind::TensorOperation, {}};

  const std::vector<TensorDescriptor> inputs = kernel.input_tensors();
  ASSERT_EQ(inputs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(inputs[i], k.reads[i].input) << i;
  TensorDescriptor out = kernel.output_tensor();
  EXPECT_EQ(out, k.write.output);
  out.shape.inner[0].size = 8;
  EXPECT_EQ(kernel.inner.write.output.shape.inner[0].size, 4u);

  EXPECT_TRUE(TacticKernel{}.input_tensors().empty());
}

TEST(TacticKernelRecord, TextForm) {
  TensorKernel k;
  k.reads.push_back(read(desc<uint64_t>({ax<uint64_t>("m", 4)})));
  k.write = {desc<uint64_t>({ax<uint64_t>("m", 4)}), desc<uint64_t>({ax<uint64_t>("m", 4)}), false};
  const TacticKernel dense{k, TacticKind::Elementwise, {}};
  EXPECT_EQ(dense.to_string(), "kind: Elementwise\n");
  EXPECT_EQ(dense.to_string(true), "kind: Elementwise\n" + kernel_text(k));

  const TacticKernel sparse_kernel{k, TacticKind::EinsumByVe, linear("m")};
  EXPECT_EQ(sparse_kernel.to_string(), "kind: EinsumByVe\nsparsity: Linear(m=4)/batches:[]/-\n");
}

TEST(TacticKernelRecord, SparseAxisLabels) {
  struct Case {
    std::string name;
    LabelledSparsity sparsity;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"nonzero", sparse({VP::NonZero{}}), {}},
      {"linear", linear("s"), {"s"}},
      {"full square and batch", sparse({VP::FullSquare{pattern_axis("h"), pattern_axis("w")}}, {batch_axis("b")}),
       {"h", "w", "b"}},
      {"causal square keeps duplicates",
       sparse({VP::CausalSquare{pattern_axis("h"), pattern_axis("h")}}, {batch_axis("b"), batch_axis("h")}),
       {"h", "h", "b", "h"}},
  };
  for (const Case& c : cases) {
    const auto& pattern = std::get<LabelledSparsity::Sparse>(c.sparsity.value).pattern;
    std::vector<std::string> got;
    for (const AxisTagLabel* label : sparse_axis_labels(pattern)) got.emplace_back(label->text());
    EXPECT_EQ(got, c.labels) << c.name;
  }
}

Instruction sourced_inst(const char* text, std::string source) {
  Instruction i = parse_inst(text).value();
  i.source = std::move(source);
  return i;
}

TEST(TacticKernelRecord, DerivedName) {
  auto with_sources = [](TacticKind kind, std::vector<Instruction> insts) {
    TacticKernel k;
    k.kind = kind;
    k.inner.vector_ops = VectorOps{{DefId{0}}, std::move(insts)};
    return k;
  };
  auto einsum_named = [](const char* source, TacticKind kind = TacticKind::EinsumByDpe) {
    TacticKernel k;
    k.kind = kind;
    k.inner.ein_ops = EinOps{};
    k.inner.ein_ops->mul_source = source;
    return k;
  };
  struct Case {
    std::string name;
    TacticKernel kernel;
    std::optional<std::string> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"einsum head", einsum_named("einsum#12"), "einsum", ""},
      {"einsum without hash", einsum_named("matmul_3"), "matmul_3", ""},
      {"empty einsum source", einsum_named(""), "", ""},
      {"dpe without einsum", [] {
         TacticKernel k;
         k.kind = TacticKind::EinsumByDpe;
         return k;
       }(),
       std::nullopt, "No ein_ops for EinsumByDpe"},
      {"reduce sources merge",
       with_sources(TacticKind::ReduceByVe, {sourced_inst("%1 = + t[n] %0", "_softmax#3"), sourced_inst("%2 = exp %1", "einsum#1"),
                                             sourced_inst("%3 = + t[m] %2", "softmax#7"), sourced_inst("%4 = + t[k] %3", "exp#9")}),
       "softmax", ""},
      {"distinct reduce sources in first-seen order",
       with_sources(TacticKind::EinsumByVe, {sourced_inst("%1 = + t[n] %0", "matmul#3"), sourced_inst("%2 = + t[m] %1", "einsum"),
                                             sourced_inst("%3 = + t[k] %2", "calculate_qparams#2"),
                                             sourced_inst("%4 = + t[j] %3", "calculate#1")}),
       "matmul&einsum&calculate_qparams", ""},
      {"only one underscore goes", with_sources(TacticKind::ReduceByVe, {sourced_inst("%1 = + t[n] %0", "__softmax")}), "",
       ""},
      {"no reductions", with_sources(TacticKind::ReduceByVe, {sourced_inst("%1 = exp %0", "softmax")}), "", ""},
      {"reduce without program", [] {
         TacticKernel k;
         k.kind = TacticKind::ReduceByVe;
         return k;
       }(),
       std::nullopt, "No vector_ops for EinsumByVe or ReduceByVe"},
      {"interleaving joins every head",
       with_sources(TacticKind::Interleaving,
                    {sourced_inst("%1 = %0 * %0", "mul#1"), sourced_inst("%2 = %1 * %0", "mul#2"), sourced_inst("%3 = %2 + %0", "add")}),
       "mul&mul&add", ""},
      {"elementwise", with_sources(TacticKind::Elementwise, {sourced_inst("%1 = exp %0", "exp")}), std::nullopt, ""},
      {"tensor operation", einsum_named("einsum", TacticKind::TensorOperation), std::nullopt, ""},
      {"filter compaction", with_sources(TacticKind::FilterCompaction, {}), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto name = c.kernel.derived_name();
    if (!c.error.empty()) {
      ASSERT_FALSE(name.has_value()) << c.name;
      EXPECT_EQ(name.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(name.has_value()) << c.name;
      EXPECT_EQ(*name, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::ir

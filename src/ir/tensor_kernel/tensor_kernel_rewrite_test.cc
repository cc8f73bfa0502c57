#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/tensor_kernel/kernel_text.h"
#include "ir/kernel_read/read_testing.h"
#include "ir/tensor_kernel/tensor_kernel.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::desc;
using testkit::read;
using testkit::tag;

using ET = ElementType;

// (m:4, k:2, n:8) reduced over k, plus a substream (n:8) added by the
// program, written as Int8.
TensorKernel einsum_with_program() {
  TensorKernel k;
  k.reads.push_back(read(desc({ax("m", 4), ax("k", 2), ax("n", 8)})));
  k.reads.push_back(read(desc({ax("m", 4), ax("k", 2), ax("n", 8)})));
  k.reads.push_back(read(desc({ax("n", 8)})));
  k.ein_ops = EinOps{};
  k.ein_ops->reduce.input = desc({ax("m", 4), ax("k", 2), ax("n", 8)});
  k.ein_ops->reduce.axes = {tag("k")};
  VectorOps ops;
  ops.inputs = {DefId{0}, DefId{1}};
  ops.insts = {Instruction{DefId{2},
                           Expression(Expression::Binary{BinOp::AddF, Operand::tensor(0), Operand::tensor(1)}),
                           ""}};
  k.vector_ops = ops;
  k.write = {desc({ax("m", 4), ax("n", 8)}), desc({ax("n", 8), ax("m", 4)}, ElementType::Float16{}), false};
  return k;
}

TEST(TensorKernelRewrite, StripVectorOps) {
  struct Case {
    const char* name;
    bool with_einsum;
    bool bf16;
    ElementType output;
    ElementType expected;
  };
  const std::vector<Case> cases = {
      {"einsum, float output", true, false, ElementType::Float16{}, ElementType::Float32{}},
      {"einsum, bf16 asked", true, true, ElementType::Float16{}, ElementType::Bfloat16{}},
      {"einsum, integer output", true, true, ElementType::RawInt8{}, ElementType::Float32{}},
      {"no einsum", false, false, ElementType::Float16{}, ElementType::Float32{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TensorKernel k = einsum_with_program();
    k.write.output.element_type = c.output;
    if (!c.with_einsum) {
      k.ein_ops.reset();
      k.reads.erase(k.reads.begin());
      k.reads[0].input = desc({ax("m", 4), ax("n", 8)});
      k.write.input.shape = TaggedShape({ax("m", 4), ax("u", 1), ax("n", 8)});
    }
    auto result = k.strip_vector_ops(c.bf16);
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_FALSE(k.vector_ops.has_value());
    EXPECT_EQ(k.reads.size(), c.with_einsum ? 2u : 1u);
    EXPECT_EQ(k.write.input.element_type, c.expected);
    EXPECT_EQ(k.write.output.element_type, c.expected);
    const TaggedShape expected_shape =
        c.with_einsum ? TaggedShape({ax("m", 4), ax("n", 8)}) : TaggedShape({ax("m", 4), ax("u", 1), ax("n", 8)});
    EXPECT_EQ(k.write.input.shape, expected_shape);
    EXPECT_EQ(k.write.output.shape,
              c.with_einsum ? expected_shape : TaggedShape({ax("n", 8), ax("m", 4)}));
  }
}

TEST(TensorKernelRewrite, ResizeAxes) {
  using Sizes = std::unordered_map<std::string, uint64_t, FxHash>;
  // A kernel whose read slides over w, broadcasts b, and writes (w/f, w/w, b).
  auto sliding_kernel = [] {
    TensorKernel k;
    Read r = read(desc({ax("w", 6)}));
    r.slides.push_back({tag("w"), 3});
    r.broadcasts.push_back({tag("b"), 2});
    k.reads.push_back(r);
    TensorDescriptor out = desc({ax("w/f", 4), ax("w/w", 3), ax("b", 2)});
    k.write = {out, out, false};
    return k;
  };

  TensorKernel k = einsum_with_program();
  ASSERT_TRUE(k.resize_axes({{"m", 16}, {"zz", 3}}).has_value());
  EXPECT_EQ(k.reads[0].input, desc({ax("m", 16), ax("k", 2), ax("n", 8)}));
  EXPECT_EQ(k.reads[2].input, desc({ax("n", 8)}));
  EXPECT_EQ(k.ein_ops->reduce.input, desc({ax("m", 16), ax("k", 2), ax("n", 8)}));
  EXPECT_EQ(k.write.input.shape, TaggedShape({ax("m", 16), ax("n", 8)}));
  EXPECT_EQ(k.write.output.shape, TaggedShape({ax("n", 8), ax("m", 16)}));

  // An empty map changes nothing, not even a broken kernel is checked.
  TensorKernel broken = einsum_with_program();
  broken.reads.clear();
  EXPECT_TRUE(broken.resize_axes({}).has_value());

  // A broadcast is resized without the sliding check; the size it already
  // has passes for a sliding axis.
  TensorKernel s = sliding_kernel();
  auto result = s.resize_axes(Sizes{{"w", 6}, {"b", 5}});
  EXPECT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(s.reads[0].broadcasts[0].size, 5u);
  EXPECT_EQ(s.reads[0].input, desc({ax("w", 6)}));

  // A failing final check is wrapped in the kernel's text.
  TensorKernel v = sliding_kernel();
  v.write.output.shape.inner.pop_back();
  v.write.output.shape.inner.push_back({tag("c"), 2});
  auto failed = v.resize_axes(Sizes{{"b", 2}, {"c", 7}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), kernel_text(v));
  EXPECT_EQ(v.write.output.shape.inner.back().size, 7u);

  TensorKernel t = sliding_kernel();
  EXPECT_EQ(t.resize_axes(Sizes{{"w", 8}}).error().message(), "Resizing sliding axis is not yet supported.");

  // Another stride of the label is not the slid axis.
  TensorKernel u = sliding_kernel();
  u.reads[0].input = desc({ax("w", 6), {tag("w", 6), 2}});
  const TensorDescriptor out = desc({ax("w/f", 4), ax("w/w", 3), {tag("w", 6), 2}, ax("b", 2)});
  u.write = {out, out, false};
  Sizes only_strided{{"w", 6}};
  auto resized = u.resize_axes(only_strided);
  EXPECT_TRUE(resized.has_value()) << resized.error().chain();
  EXPECT_EQ(u.reads[0].input, desc({ax("w", 6), {tag("w", 6), 6}}));
}

TEST(TensorKernelRewrite, ResizeSymbolicAxes) {
  using Sizes = std::unordered_map<std::string, SymExpr, FxHash>;
  auto sym_ax = [](const char* label, SymExpr size) { return DynamicAxisTagSize{tag(label), std::move(size)}; };
  const SymExpr n = SymExpr::var("N");
  // n + 0, equal to n once simplified.
  const SymExpr n_plus_zero = SymExpr::bin_op(SymExprOp::Add, n, SymExpr::const_int(0));
  // A read over (h: H, w: N) that slides over w and broadcasts b, written
  // as it is fetched.
  auto kernel = [&] {
    SymTensorKernel k;
    SymRead r;
    r.input = {DynamicTaggedShape({sym_ax("h", SymExpr::var("H")), sym_ax("w", n)}), ET(ET::Float32{})};
    r.slides.push_back({tag("w"), SymExpr::const_int(3)});
    r.broadcasts.push_back({tag("b"), SymExpr::const_int(2)});
    k.reads.push_back(r);
    const SymTensorDescriptor out = r.output_descriptor();
    k.write = {out, out, false};
    return k;
  };
  SymTensorKernel k = kernel();
  const auto sixteen_h = SymExpr::bin_op(SymExprOp::Mul, SymExpr::const_int(4), SymExpr::const_int(4));
  auto result = k.resize_axes(Sizes{{"h", sixteen_h}, {"w", n_plus_zero}, {"b", SymExpr::var("B")}});
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  // Sizes are installed simplified; the slid axis kept its (equal) size.
  EXPECT_EQ(k.reads[0].input.shape, DynamicTaggedShape({sym_ax("h", SymExpr::const_int(16)), sym_ax("w", n)}));
  EXPECT_EQ(k.write.input.shape.inner[0], sym_ax("h", SymExpr::const_int(16)));
  EXPECT_EQ(k.reads[0].broadcasts[0].size, SymExpr::var("B"));

  SymTensorKernel t = kernel();
  auto failed = t.resize_axes(Sizes{{"w", SymExpr::var("M")}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Resizing sliding axis is not yet supported.");

  SymTensorKernel untouched = kernel();
  untouched.reads.clear();
  EXPECT_TRUE(untouched.resize_axes(Sizes{}).has_value());
}

}  // namespace
}  // namespace korvane::ir

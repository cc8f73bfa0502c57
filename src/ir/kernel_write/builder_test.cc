#include "ir/kernel_write/builder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/panic_text.h"
#include "ir/kernel_read/read_testing.h"
#include "ir/vector_ops/parser.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::desc;
using testkit::tag;

using ET = ElementType;

Read read_of(std::vector<AxisTagSize> axes, ET et = ET::Float32{}, bool transmute = false) {
  Read r;
  r.input = desc(std::move(axes), std::move(et));
  r.has_transmutation = transmute;
  return r;
}
std::vector<Instruction> insts(const char* text) { return parse_insts(text).value(); }
std::vector<DefId> ids(std::initializer_list<uint64_t> v) {
  std::vector<DefId> out;
  for (uint64_t x : v) out.push_back(DefId{x});
  return out;
}

TEST(KernelBuilderReadOutput, DeliveredTypes) {
  struct Case {
    const char* name;
    Read read;
    ElementKind want;
  };
  Read table = read_of({ax("a", 4)}, ET::int8_from_scale(0, 0.5).value());
  table.table_lookup = TableLookUp::table(ET::Bfloat16{});
  const std::vector<Case> cases = {
      {"float", read_of({ax("a", 4)}, ET::Float16{}), ElementKind::Float32},
      {"float transmuted", read_of({ax("a", 4)}, ET::Float16{}, true), ElementKind::RawInt32},
      {"int", read_of({ax("a", 4)}, ET::RawInt8{}), ElementKind::RawInt32},
      {"int transmuted", read_of({ax("a", 4)}, ET::int8_from_scale(0, 0.5).value(), true), ElementKind::Float32},
      {"table lookup", table, ElementKind::Float32},
  };
  for (const auto& c : cases) {
    const auto d = TensorKernelBuilder::from_read(c.read).output_descriptor();
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->element_type.kind(), c.want) << c.name;
    EXPECT_EQ(d->shape, TaggedShape({ax("a", 4)})) << c.name;
  }
}

TEST(KernelBuilderBuild, SingleReadWithInputElementType) {
  const ET int8 = ET::int8_from_scale(0, 0.5).value();
  const TensorKernel k =
      TensorKernelBuilder::from_read(read_of({ax("a", 4), ax("u", 1)}, int8)).build_with_input_element_type().value();
  EXPECT_EQ(k.write.input, desc({ax("a", 4)}, ET::RawInt32{}));
  EXPECT_EQ(k.write.output, desc({ax("a", 4)}, int8));
  EXPECT_FALSE(k.write.has_transmutation);
  ASSERT_EQ(k.reads.size(), 1u);
  EXPECT_EQ(k.reads[0].input.shape.inner.size(), 2u);
  EXPECT_FALSE(k.ein_ops || k.vector_ops);
}

TEST(KernelBuilderBuild, UnitAxesLeaveOnlyTheWrite) {
  auto b = TensorKernelBuilder::from_operands(read_of({ax("a", 4), ax("k", 8), ax("u", 1)}),
                                              read_of({ax("k", 8), ax("a", 4)}))
               .value();
  b = std::move(b).reduce({tag("k")}, ReduceMode::Add).value();
  const TensorKernel k =
      std::move(b).build(desc({ax("v", 1), ax("a", 4), {AxisTag::broadcast(), 1}}, ET::Bfloat16{})).value();
  EXPECT_EQ(k.write.input, desc({ax("a", 4)}));
  EXPECT_EQ(k.write.output, desc({ax("a", 4)}, ET::Bfloat16{}));
  ASSERT_TRUE(k.ein_ops);
  EXPECT_EQ(k.ein_ops->reduce.input, desc({ax("a", 4), ax("k", 8), ax("u", 1)}));
  EXPECT_EQ(k.ein_ops->reduce.axes, std::vector<AxisTag>{tag("k")});
  EXPECT_TRUE(k.verify()) << k.verify().error().message();
}

TEST(KernelBuilderOperands, TagMismatch) {
  const auto r = TensorKernelBuilder::from_operands(read_of({ax("a", 4)}), read_of({ax("b", 4)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "lhs and rhs should have same tags: lhs non-trivial tags ({a_1}) != rhs non-trivial tags ({b_1})");
}

TEST(KernelBuilderReduce, Rules) {
  EXPECT_PANIC((void)TensorKernelBuilder::from_read(read_of({ax("a", 4)})).reduce({tag("a")}, ReduceMode::Add),
               "not implemented: unary reduce");
  auto with_program = TensorKernelBuilder::from_operands(read_of({ax("a", 4)}), read_of({ax("a", 4)})).value();
  with_program = std::move(with_program).set_vector_ops(ids({0}), {}, insts("%1 = %0 * %0")).value();
  EXPECT_PANIC((void)std::move(with_program).reduce({tag("a")}, ReduceMode::Add), "unimplemented");

  auto b = TensorKernelBuilder::from_operands(read_of({ax("a", 4), ax("b", 2)}), read_of({ax("a", 4), ax("b", 2)}))
               .value();
  b = std::move(b).reduce({}, ReduceMode::Max).value();
  b = std::move(b).reduce({tag("b")}, ReduceMode::Add).value();
  EXPECT_EQ(b.ein_ops->reduce.mode, ReduceMode::Add);
  const auto again = std::move(b).reduce({tag("a")}, ReduceMode::Add);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "already reduced");
}

TEST(KernelBuilderVectorOps, SetRules) {
  const auto base = [] { return TensorKernelBuilder::from_read(read_of({ax("a", 4)})); };
  const auto missing = base().set_vector_ops(ids({0, 1}), {}, insts("%2 = %0 + %1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "every rhs should be read");

  auto ok = base().set_vector_ops(ids({0, 1}), {read_of({ax("a", 4)})}, insts("%2 = %0 + %1"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->reads.size(), 2u);

  const auto twice = std::move(*ok).requantize(ET::RawInt32{}, std::nullopt, ET::RawInt8{});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "vector-ops should be set once");

  auto requantized = base().requantize(ET::RawInt32{}, std::nullopt, ET::RawInt8{}).value();
  EXPECT_EQ(requantized.reads.size(), 1u);
  const auto after = std::move(requantized).set_vector_ops(ids({0}), {}, insts("%1 = %0 * %0"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "vector-ops should be set once");
}

TEST(KernelBuilderVectorOps, ProgramSeesStageBeforeAndRhsReads) {
  // Two reads contracted over k, then a program adding the third read.
  auto b = TensorKernelBuilder::from_operands(read_of({ax("a", 4), ax("k", 8)}), read_of({ax("k", 8), ax("a", 4)}))
               .value();
  b = std::move(b).reduce({tag("k")}, ReduceMode::Add).value();
  b = std::move(b).set_vector_ops(ids({0, 1}), {read_of({ax("a", 4), ax("c", 2)})}, insts("%2 = %0 + %1")).value();
  const TensorDescriptor d = b.output_descriptor().value();
  EXPECT_EQ(d.element_type, ET(ET::Float32{}));
  EXPECT_EQ(d.shape.inner.size(), 2u);

  // One read, a program reducing its b axis: the write sees the program's
  // output, not the read's.
  auto single = TensorKernelBuilder::from_read(read_of({ax("a", 4), ax("b", 2)}, ET::Bfloat16{}))
                    .set_vector_ops(ids({0}), {}, insts("%1 = + t[b] %0"))
                    .value();
  const TensorKernel k = std::move(single).build_with_element_type(ET::Bfloat16{}).value();
  EXPECT_EQ(k.write.input, desc({ax("a", 4)}));
  EXPECT_EQ(k.write.output, desc({ax("a", 4)}, ET::Bfloat16{}));
}

TEST(KernelBuilderRequantize, Program) {
  const ET in = ET::int32_from_scale(0.5).value();
  const ET out = ET::int8_from_scale(3, 0.25).value();
  const VectorOps p = requantization_program(in, std::nullopt, out);
  EXPECT_EQ(p.inputs, ids({0}));
  EXPECT_EQ(p.insts, insts("%1 = %0 <<_sat i2\n%2 = %1 *_fxp i1073741824\n%3 = %2 >>_round i0\n"
                           "%4 = %3 +_fxp_sat i3\n%5 = %4 max_i i-128\n%6 = %5 min_i i127"));
  // With a weight of scale 1/16 and a plain output: factor 1/32 = 0.5 x 2^-4.
  const VectorOps w = requantization_program(in, ET::int8_from_scale(0, 0.0625).value(), ET::RawInt16{});
  EXPECT_EQ(w.insts, insts("%1 = %0 <<_sat i0\n%2 = %1 *_fxp i1073741824\n%3 = %2 >>_round i4\n"
                           "%4 = %3 +_fxp_sat i0\n%5 = %4 max_i i-32768\n%6 = %5 min_i i32767"));
  EXPECT_PANIC((void)requantization_program(in, std::nullopt, ET::RawInt32{}), "not implemented");
}

TEST(KernelBuilderDynamic, SingleRead) {
  SymRead r;
  r.input.shape.inner = {{tag("a"), SymExpr::var("n")}, {tag("u"), SymExpr::const_int(1)}};
  r.input.element_type = ET::RawInt8{};
  const SymTensorKernel k = SymTensorKernelBuilder::from_read(r).build_with_input_element_type().value();
  ASSERT_EQ(k.write.input.shape.inner.size(), 1u);
  EXPECT_EQ(k.write.input.element_type, ET(ET::RawInt32{}));
  EXPECT_EQ(k.write.output.element_type, ET(ET::RawInt8{}));
}

}  // namespace
}  // namespace korvane::ir

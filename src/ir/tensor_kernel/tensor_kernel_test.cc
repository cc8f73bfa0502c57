#include "ir/tensor_kernel/tensor_kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ir/kernel_read/read_testing.h"
#include "ir/tensor_kernel/kernel_text.h"
#include "ir/tensor_kernel/substream_broadcast.h"
#include "ir_common/tensor/tensor.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::desc;
using testkit::read;
using testkit::shape;
using testkit::tag;

Read read_with(TableLookUp table, Subtraction sub) {
  Read r = read(desc({ax("a", 4)}, ElementType::RawInt8{}));
  r.table_lookup = std::move(table);
  r.subtraction = std::move(sub);
  return r;
}
Write write(TensorDescriptor in, TensorDescriptor out) { return {std::move(in), std::move(out), false}; }

EinOps ein(TensorDescriptor input, std::vector<AxisTag> axes) {
  EinOps e;
  e.reduce.input = std::move(input);
  e.reduce.axes = std::move(axes);
  return e;
}

// %<n> = %0 + %1 + ... over `inputs` inputs.
VectorOps add_program(size_t inputs) {
  VectorOps ops;
  for (size_t i = 0; i < inputs; ++i) ops.inputs.push_back(DefId{i});
  uint64_t last = 0;
  for (size_t i = 1; i < inputs; ++i) {
    const uint64_t def = inputs + i - 1;
    ops.insts.push_back(Instruction{DefId{def},
                                    Expression(Expression::Binary{BinOp::AddF, Operand::tensor(last),
                                                                  Operand::tensor(i)}),
                                    ""});
    last = def;
  }
  if (inputs == 1) {
    ops.insts.push_back(Instruction{DefId{1}, Expression(Expression::Identity{Operand::tensor(0)}), ""});
  }
  return ops;
}

// A plain float kernel: one read of (m:4, n:8) written unchanged.
TensorKernel plain_kernel() {
  TensorKernel k;
  k.reads.push_back(read(desc({ax("m", 4), ax("n", 8)})));
  k.write = write(desc({ax("m", 4), ax("n", 8)}), desc({ax("m", 4), ax("n", 8)}));
  return k;
}

// An einsum kernel: (m:4, k:2, n:8) from two float reads, reduced over k.
TensorKernel einsum_kernel() {
  TensorKernel k;
  k.reads.push_back(read(desc({ax("m", 4), ax("k", 2), ax("n", 8)})));
  k.reads.push_back(read(desc({ax("m", 4), ax("k", 2), ax("n", 8)})));
  k.ein_ops = ein(desc({ax("m", 4), ax("k", 2), ax("n", 8)}), {tag("k")});
  k.write = write(desc({ax("m", 4), ax("n", 8)}), desc({ax("m", 4), ax("n", 8)}));
  return k;
}

// ---------------------------------------------------------------------------

TEST(TensorKernelReadGroups, CutsReadsIntoGroups) {
  const TableLookUp T = TableLookUp::table(ElementType::Float16{});
  const TableLookUp N = TableLookUp::none();
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::vector<ReadGroupIndices> groups;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, ""},
      {"plain reads",
       {read_with(N, Subtraction::none()), read_with(N, Subtraction::single(3)),
        read_with(N, Subtraction::double_values(1, 2, 0))},
       {{0, {}, {}}, {1, {}, {}}, {2, {}, {}}},
       ""},
      {"table then plain",
       {read_with(T, Subtraction::none()), read_with(N, Subtraction::none()),
        read_with(N, Subtraction::none())},
       {{0, 1, {}}, {2, {}, {}}},
       ""},
      {"table, zero point, plain",
       {read_with(T, Subtraction::none()), read_with(N, Subtraction::none()),
        read_with(N, Subtraction::tensor()), read_with(N, Subtraction::none()),
        read_with(N, Subtraction::none())},
       {{0, 1, {}}, {2, {}, 3}, {4, {}, {}}},
       ""},
      {"both companions",
       {read_with(T, Subtraction::tensor()), read_with(N, Subtraction::none()),
        read_with(N, Subtraction::none())},
       {{0, 1, 2}},
       ""},
      {"table read with a table of its own",
       {read_with(T, Subtraction::none()), read_with(T, Subtraction::tensor()),
        read_with(N, Subtraction::none())},
       {{0, 1, {}}, {2, {}, {}}},
       ""},
      {"zero point read missing after table",
       {read_with(T, Subtraction::tensor()), read_with(N, Subtraction::none())},
       {},
       "next read for subtraction tensor should be exist"},
      {"zero point read missing",
       {read_with(N, Subtraction::tensor())},
       {},
       "next read for subtraction tensor should be exist"},
      {"table read missing",
       {read_with(T, Subtraction::none())},
       {},
       "next read for table lookup tensor should be exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TensorKernel k;
    k.reads = c.reads;
    auto indices = k.read_group_indices();
    auto groups = k.read_groups();
    auto with_subtraction = k.main_reads_with_subtraction();
    if (c.error.empty()) {
      ASSERT_TRUE(indices.has_value()) << indices.error().message();
      EXPECT_EQ(*indices, c.groups);
      ASSERT_TRUE(groups.has_value());
      ASSERT_EQ(groups->size(), c.groups.size());
      ASSERT_TRUE(with_subtraction.has_value());
      ASSERT_EQ(with_subtraction->size(), c.groups.size());
      for (size_t i = 0; i < c.groups.size(); ++i) {
        EXPECT_EQ((*groups)[i].read, &k.reads[c.groups[i].read]);
        EXPECT_EQ((*groups)[i].table != nullptr, c.groups[i].table.has_value());
        EXPECT_EQ((*groups)[i].subtraction_tensor != nullptr, c.groups[i].subtraction_tensor.has_value());
        EXPECT_EQ((*with_subtraction)[i].first, &k.reads[c.groups[i].read]);
        EXPECT_EQ((*with_subtraction)[i].second,
                  c.groups[i].subtraction_tensor ? &k.reads[*c.groups[i].subtraction_tensor] : nullptr);
      }
    } else {
      ASSERT_FALSE(indices.has_value());
      EXPECT_EQ(indices.error().message(), c.error);
      ASSERT_FALSE(groups.has_value());
      EXPECT_EQ(groups.error().message(), c.error);
      ASSERT_FALSE(with_subtraction.has_value());
      EXPECT_EQ(with_subtraction.error().message(), c.error);
    }
  }
}

TEST(TensorKernelDescriptors, MainstreamThenSubstreams) {
  // Without an einsum: three groups, two substreams.
  TensorKernel k = plain_kernel();
  k.reads.push_back(read(desc({ax("n", 8)}, ElementType::RawInt8{})));
  k.reads.push_back(read(desc({ax("m", 1)}, ElementType::Float16{})));
  auto inputs = k.input_descriptors();
  ASSERT_TRUE(inputs.has_value());
  EXPECT_EQ(*inputs, (std::vector<TensorDescriptor>{desc({ax("m", 4), ax("n", 8)}),
                                                     desc({ax("n", 8)}, ElementType::RawInt32{}),
                                                     desc({ax("m", 1)})}));
  EXPECT_EQ(k.substream_input_descriptors()->size(), 2u);

  // With an einsum and three groups: the einsum output, then group 2.
  TensorKernel e = einsum_kernel();
  EXPECT_EQ(*e.input_descriptors(), (std::vector<TensorDescriptor>{desc({ax("m", 4), ax("n", 8)})}));
  e.reads.push_back(read(desc({ax("n", 8)})));
  EXPECT_EQ(*e.input_descriptors(),
            (std::vector<TensorDescriptor>{desc({ax("m", 4), ax("n", 8)}), desc({ax("n", 8)})}));
  EXPECT_EQ(*e.substream_input_descriptors(), (std::vector<TensorDescriptor>{desc({ax("n", 8)})}));

  // A table lookup read and its table form one group, typed by the lookup.
  TensorKernel t = plain_kernel();
  t.reads[0].input.element_type = ElementType::RawInt8{};
  t.reads[0].table_lookup = TableLookUp::table(ElementType::Float16{});
  t.reads.push_back(read(desc({ax("t", 256)}, ElementType::Float16{})));
  EXPECT_EQ(*t.input_descriptors(), (std::vector<TensorDescriptor>{desc({ax("m", 4), ax("n", 8)})}));
  t.reads[0].has_transmutation = true;
  EXPECT_EQ(t.input_descriptors()->at(0).element_type, ElementType(ElementType::RawInt32{}));
}

TEST(TensorKernelDescriptors, EinsumOutputDropsReducedAxes) {
  struct Case {
    std::vector<AxisTag> reduced;
    std::vector<AxisTagSize> expected;
  };
  const std::vector<Case> cases = {
      {{tag("j")}, {ax("i", 2), ax("k", 4), ax("j", 5)}},
      {{tag("k"), tag("i")}, {ax("j", 3), ax("j", 5)}},
      {{tag("j"), tag("j")}, {ax("i", 2), ax("k", 4)}},
      {{}, {ax("i", 2), ax("j", 3), ax("k", 4), ax("j", 5)}},
  };
  for (const Case& c : cases) {
    EinOps e = ein(desc({ax("i", 2), ax("j", 3), ax("k", 4), ax("j", 5)}), c.reduced);
    EXPECT_EQ(ein_ops_output_descriptor(e), desc(c.expected));
  }
}

TEST(TensorKernelBroadcast, SubstreamAgainstMainstream) {
  struct Case {
    std::vector<AxisTagSize> sub;
    std::vector<AxisTagSize> main;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{ax("c", 1)}, {ax("a", 4), ax("c", 8)}, true},
      {{ax("c", 8), ax("a", 4)}, {ax("a", 4), ax("c", 8)}, true},
      {{ax("c", 2)}, {ax("c", 8)}, false},
      {{ax("d", 1)}, {ax("a", 4), ax("c", 8)}, false},
      {{}, {ax("a", 4)}, true},
      {{}, {}, true},
      {{ax("a", 1)}, {}, false},
      {{ax("c", 2)}, {ax("c", 8), ax("c", 2)}, true},
      {{ax("c", 8)}, {ax("c", 8), ax("c", 2)}, false},
      {{{tag("c", 2), 8}}, {ax("c", 8)}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(is_broadcastable_to(shape(cases[i].sub), shape(cases[i].main)), cases[i].expected) << i;
  }

  const DynamicTaggedShape dyn_main({{tag("a"), SymExpr::var("n")}, {tag("b"), SymExpr::const_int(4)}});
  EXPECT_TRUE(is_broadcastable_to(DynamicTaggedShape({{tag("a"), SymExpr::var("n")}}), dyn_main));
  EXPECT_TRUE(is_broadcastable_to(DynamicTaggedShape({{tag("a"), SymExpr::const_int(1)}}), dyn_main));
  EXPECT_FALSE(is_broadcastable_to(DynamicTaggedShape({{tag("a"), SymExpr::var("m")}}), dyn_main));

  const std::vector<TensorDescriptor> subs = {desc({ax("a", 1)}), desc({ax("b", 2)}), desc({ax("z", 1)})};
  EXPECT_TRUE(check_substream_broadcast(std::span(subs).first(1), shape({ax("a", 4)})).has_value());
  auto failed = check_substream_broadcast(subs, shape({ax("a", 4), ax("b", 4)}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "non-broadcastable: mainstream [a_1=4, b_1=4] vs. substream [b_1=2]");
  const std::vector<SymTensorDescriptor> dyn_subs = {{DynamicTaggedShape({{tag("b"), SymExpr::var("m")}}), {}}};
  auto dyn_failed = check_substream_broadcast(dyn_subs, dyn_main);
  ASSERT_FALSE(dyn_failed.has_value());
  EXPECT_EQ(dyn_failed.error().message(),
            "non-broadcastable: mainstream Dynamic[a_1=n, b_1=4] vs. substream Dynamic[b_1=m]");
}

// ---------------------------------------------------------------------------
// Verification

struct VerifyCase {
  const char* name;
  std::function<void(TensorKernel&)> edit;
  TensorKernel (*base)();
  std::string error;  // the check's own message; empty: valid
};

TEST(TensorKernelVerify, ChecksInOrder) {
  const std::vector<VerifyCase> cases = {
      {"plain kernel", [](TensorKernel&) {}, plain_kernel, ""},
      {"einsum kernel", [](TensorKernel&) {}, einsum_kernel, ""},
      {"no reads", [](TensorKernel& k) { k.reads.clear(); }, plain_kernel, "At least one input should be given"},
      {"table read missing",
       [](TensorKernel& k) { k.reads[0].table_lookup = TableLookUp::table(ElementType::Float32{}); },
       plain_kernel, "next read for table lookup tensor should be exist"},
      {"zero point without einsum",
       [](TensorKernel& k) {
         k.reads[0].input.element_type = ElementType::RawInt8{};
         k.reads[0].subtraction = Subtraction::single(3);
         k.write.input.element_type = ElementType::RawInt32{};
         k.write.output.element_type = ElementType::RawInt32{};
       },
       plain_kernel, "Only ein_ops inputs can have zero point"},
      {"einsum with one group",
       [](TensorKernel& k) { k.reads.pop_back(); }, einsum_kernel, "At least two inputs should be given"},
      {"zero point on group 2",
       [](TensorKernel& k) {
         Read r = read(desc({ax("n", 8)}, ElementType::RawInt8{}));
         r.subtraction = Subtraction::single(1);
         k.reads.push_back(r);
       },
       einsum_kernel, "Only ein_ops inputs can have zero point"},
      {"second operand type",
       [](TensorKernel& k) { k.reads[1].input.element_type = ElementType::RawInt8{}; }, einsum_kernel,
       "Type mismatch between Read output and EinOps input: &read_output_type (RawInt32) != "
       "einops_input_type (Float32)"},
      {"vector program input count",
       [](TensorKernel& k) {
         k.reads.push_back(read(desc({ax("n", 8)})));
         k.vector_ops = add_program(3);
       },
       plain_kernel, "input_descriptors.len() (2) != vector_ops.inputs.len() (3)"},
      {"vector program over a float16 einsum",
       [](TensorKernel& k) {
         for (Read& r : k.reads) r.input.element_type = ElementType::Float16{};
         k.ein_ops->reduce.input.element_type = ElementType::Float16{};
         k.vector_ops = add_program(1);
       },
       einsum_kernel, ""},  // replaced below: the einsum type check fires first
      {"substream not broadcastable",
       [](TensorKernel& k) {
         k.reads.push_back(read(desc({ax("q", 8)})));
         k.vector_ops = add_program(2);
       },
       plain_kernel, "non-broadcastable: mainstream [m_1=4, n_1=8] vs. substream [q_1=8]"},
      {"vector program with a substream",
       [](TensorKernel& k) {
         k.reads.push_back(read(desc({ax("n", 8)})));
         k.vector_ops = add_program(2);
       },
       plain_kernel, ""},
      {"write input in another order",
       [](TensorKernel& k) { k.write.input = desc({ax("n", 8), ax("m", 4)}); }, plain_kernel,
       "self.write.input().shape.iter_non_trivial_tags().collect_vec() ([LabelStride { label: "
       "AxisTagLabel { inner: \"n\" }, stride: 1 }, LabelStride { label: AxisTagLabel { inner: \"m\" }, "
       "stride: 1 }]) != output.shape.iter_non_trivial_tags().collect_vec() ([LabelStride { label: "
       "AxisTagLabel { inner: \"m\" }, stride: 1 }, LabelStride { label: AxisTagLabel { inner: \"n\" }, "
       "stride: 1 }])"},
      {"write input with a unit axis",
       [](TensorKernel& k) {
         k.write.input = desc({ax("m", 4), ax("u", 1), ax("n", 8)});
         k.write.output = desc({ax("m", 4), ax("u", 1), ax("n", 8)});
       },
       plain_kernel, ""},
      {"write check last",
       [](TensorKernel& k) { k.write.output.element_type = ElementType::RawInt16{}; }, plain_kernel,
       "Unsupported conversion in commit unit: f32 -> raw_i16"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TensorKernel k = c.base();
    c.edit(k);
    auto result = k.verify();
    if (std::string(c.name) == "vector program over a float16 einsum") {
      // Float16 reads deliver Float32, which the einsum input type rejects.
      ASSERT_FALSE(result.has_value());
      ASSERT_NE(result.error().cause(), nullptr);
      EXPECT_EQ(result.error().cause()->message(),
                "Type mismatch between Read output and EinOps input: &read_output_type (Float32) != "
                "einops_input_type (Float16)");
      continue;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().chain();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), kernel_text(k));
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().cause()->message(), c.error);
  }
}

TEST(TensorKernelVerify, SetInputElementTypesKeepsTheChange) {
  TensorKernel k = plain_kernel();
  k.reads[0].has_transmutation = true;
  k.write.input.element_type = ElementType::RawInt32{};
  k.write.output.element_type = ElementType::RawInt32{};
  ASSERT_TRUE(k.set_input_element_types(std::vector<ElementType>{ElementType::Float32{}}).has_value());

  // The read's own check rejects a transmuted 16-bit input; the new type
  // stays.
  auto result = k.set_input_element_types(std::vector<ElementType>{ElementType::Bfloat16{}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kernel_text(k));
  EXPECT_EQ(result.error().cause()->message(), "transmutation is only supported with 32bit element type");
  EXPECT_EQ(k.reads[0].input.element_type, ElementType(ElementType::Bfloat16{}));

  const std::vector<ElementType> two = {ElementType::Float32{}, ElementType::Float32{}};
  EXPECT_THROW((void)k.set_input_element_types(two), Panic);
}

// ---------------------------------------------------------------------------
// Matching against the operator's tensors

TEST(TensorKernelIoTensors, ElementTypesAndVolumes) {
  struct Case {
    const char* name;
    std::vector<uint64_t> input_sizes;
    ElementType input_type;
    std::vector<uint64_t> output_sizes;
    ElementType output_type;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"match", {32}, ElementType::Float32{}, {4, 8}, ElementType::Float32{}, ""},
      {"reordered", {8, 4}, ElementType::Float32{}, {32}, ElementType::Float32{}, ""},
      {"input type", {32}, ElementType::RawInt32{}, {32}, ElementType::Float32{}, "Input tensor mismatch"},
      {"input volume", {31}, ElementType::Float32{}, {32}, ElementType::Float32{}, "Input tensor mismatch"},
      {"output type", {32}, ElementType::Float32{}, {32}, ElementType::Bfloat16{}, "Output tensor mismatch"},
      {"output volume", {32}, ElementType::Float32{}, {16}, ElementType::Float32{}, "Output tensor mismatch"},
  };
  const TensorKernel k = plain_kernel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor input(c.input_sizes, c.input_type);
    const Tensor output(c.output_sizes, c.output_type);
    const std::vector<const Tensor*> inputs = {&input};
    auto result = k.verify_tensors(inputs, output);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }

  // Quantized kinds compare their parameters.
  TensorKernel q = plain_kernel();
  q.reads[0].input.element_type = *ElementType::int8_from_scale(0, 0.5);
  const Tensor other_scale(std::vector<uint64_t>{32}, *ElementType::int8_from_scale(0, 0.25));
  const Tensor output(std::vector<uint64_t>{32}, ElementType::Float32{});
  const std::vector<const Tensor*> inputs = {&other_scale};
  EXPECT_EQ(q.verify_tensors(inputs, output).error().message(), "Input tensor mismatch");

  // A read without axes has volume 1.
  TensorKernel scalar = plain_kernel();
  scalar.reads[0].input = desc({});
  const Tensor one(std::vector<uint64_t>{1}, ElementType::Float32{});
  const std::vector<const Tensor*> scalar_inputs = {&one};
  const Tensor sixteen(std::vector<uint64_t>{16}, ElementType::Float32{});
  EXPECT_EQ(scalar.verify_tensors(scalar_inputs, sixteen).error().message(), "Output tensor mismatch");
  const Tensor out_of_32(std::vector<uint64_t>{4, 8}, ElementType::Float32{});
  EXPECT_TRUE(scalar.verify_tensors(scalar_inputs, out_of_32).has_value());

  // Reads and tensors differ in number.
  EXPECT_EQ(k.verify_tensors({}, output).error().message(), "Input tensor mismatch");
}

TEST(TensorKernelIoTensors, SymbolicVolumes) {
  SymTensorKernel k;
  SymRead r;
  r.input = {DynamicTaggedShape({{tag("h"), SymExpr::var("n")}, {tag("w"), SymExpr::const_int(4)}}), {}};
  k.reads.push_back(r);
  k.write.output = r.input;
  SymExpr volume = SymExpr::bin_op(SymExprOp::Mul, SymExpr::var("n"), SymExpr::const_int(4));
  volume.simplify();
  const Tensor tensor(TensorShape(DynamicTaggedShape({{tag("x"), volume}})), ElementType::Float32{});
  const std::vector<const Tensor*> inputs = {&tensor};
  EXPECT_TRUE(k.verify_tensors(inputs, tensor).has_value());
}

// ---------------------------------------------------------------------------
// Queries

TEST(TensorKernelQueries, EinsumAxesInWriteOrder) {
  TensorKernel k = einsum_kernel();
  for (Read& r : k.reads) r.input = desc({ax("m", 4), ax("u", 1), ax("k", 2), ax("x", 3), ax("n", 8)});
  k.ein_ops = ein(desc({ax("m", 4), ax("u", 1), ax("k", 2), ax("x", 3), ax("n", 8)}), {tag("k")});
  k.write.output = desc({ax("n", 8), ax("u", 1), ax("m", 4)});
  std::vector<AxisTagSize> expected = {ax("n", 8), ax("m", 4), ax("x", 3)};
  EXPECT_EQ(k.einsum_axes_in_write_order(), expected);
  EXPECT_THROW((void)plain_kernel().einsum_axes_in_write_order(), Panic);
}

TEST(TensorKernelQueries, EinsumZeroPointTensorCount) {
  TensorKernel k = einsum_kernel();
  EXPECT_EQ(k.einsum_zero_point_tensor_count(), 0u);
  k.reads[1].subtraction = Subtraction::tensor();
  k.reads.push_back(read(desc({ax("n", 8)})));
  EXPECT_EQ(k.einsum_zero_point_tensor_count(), 1u);
  k.reads[0].subtraction = Subtraction::tensor();
  k.reads.insert(k.reads.begin() + 1, read(desc({ax("n", 8)})));
  EXPECT_EQ(k.einsum_zero_point_tensor_count(), 2u);
  k.reads.pop_back();  // the last zero-point read is missing: no groups
  EXPECT_EQ(k.einsum_zero_point_tensor_count(), 0u);
  EXPECT_EQ(plain_kernel().einsum_zero_point_tensor_count(), 0u);
  TensorKernel one = einsum_kernel();
  one.reads.pop_back();
  EXPECT_THROW((void)one.einsum_zero_point_tensor_count(), Panic);
}

TEST(TensorKernelQueries, IsTypeCastOnly) {
  VectorOps clamp;
  clamp.inputs = {DefId{0}};
  clamp.insts = {Instruction{DefId{1},
                             Expression(Expression::Binary{BinOp::MaxF, Operand::tensor(0),
                                                           Operand::const_float(std::numeric_limits<float>::lowest())}),
                             ""}};
  struct Case {
    const char* name;
    std::function<void(TensorKernel&)> edit;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"same type", [](TensorKernel&) {}, false},
      {"new type", [](TensorKernel& k) { k.write.output.element_type = ElementType::Bfloat16{}; }, true},
      {"new type and unit axis",
       [](TensorKernel& k) {
         k.write.output = desc({ax("m", 4), ax("u", 1), ax("n", 8)}, ElementType::Bfloat16{});
       },
       true},
      {"reordered axes",
       [](TensorKernel& k) { k.write.output = desc({ax("n", 8), ax("m", 4)}, ElementType::Bfloat16{}); },
       false},
      {"pass-through program",
       [&](TensorKernel& k) {
         k.write.output.element_type = ElementType::Bfloat16{};
         k.vector_ops = clamp;
       },
       true},
      {"other program",
       [](TensorKernel& k) {
         k.write.output.element_type = ElementType::Bfloat16{};
         k.vector_ops = add_program(1);
       },
       false},
      {"transmuting read",
       [](TensorKernel& k) {
         k.write.output.element_type = ElementType::Bfloat16{};
         k.reads[0].has_transmutation = true;
       },
       false},
      {"two groups",
       [](TensorKernel& k) {
         k.write.output.element_type = ElementType::Bfloat16{};
         k.reads.push_back(read(desc({ax("n", 8)})));
       },
       false},
  };
  for (const Case& c : cases) {
    TensorKernel k = plain_kernel();
    c.edit(k);
    EXPECT_EQ(k.is_type_cast_only(), c.expected) << c.name;
  }
}

TEST(TensorKernelQueries, ReducedAxisLabels) {
  auto labels = [](const Result<std::vector<AxisTagLabel>>& r) {
    std::vector<std::string> out;
    for (const auto& l : *r) out.emplace_back(l.text());
    return out;
  };
  TensorKernel e = einsum_kernel();
  for (Read& r : e.reads) r.input = desc({ax("b", 2), ax("m", 4), ax("k", 2), ax("n", 8)});
  e.ein_ops = ein(desc({ax("b", 2), ax("m", 4), ax("k", 2), ax("n", 8)}), {tag("b"), tag("k")});
  EXPECT_EQ(labels(reduced_axis_labels(e)), (std::vector<std::string>{"b", "k"}));

  TensorKernel v = plain_kernel();
  VectorOps ops;
  ops.inputs = {DefId{0}};
  ops.insts = {
      Instruction{DefId{1},
                  Expression(Expression::Reduce{LocalReduceOp::LocalReduceAddF,
                                                ReduceAxes{ReduceAxes::Tag{{AxisTagLabel::owned("n")}}},
                                                Operand::tensor(0)}),
                  ""},
      Instruction{DefId{2},
                  Expression(Expression::Reduce{LocalReduceOp::LocalReduceAddF,
                                                ReduceAxes{ReduceAxes::Position{{1}}}, Operand::tensor(0)}),
                  ""},
  };
  v.vector_ops = ops;
  EXPECT_EQ(labels(reduced_axis_labels(v)), (std::vector<std::string>{"n"}));

  v.vector_ops = add_program(1);
  EXPECT_EQ(labels(reduced_axis_labels(v)), std::vector<std::string>{});
  EXPECT_EQ(labels(reduced_axis_labels(plain_kernel())), std::vector<std::string>{});

  v.reads[0].table_lookup = TableLookUp::table(ElementType::Float32{});
  EXPECT_EQ(reduced_axis_labels(v).error().message(), "next read for table lookup tensor should be exist");
}

// ---------------------------------------------------------------------------
// Text form

TEST(TensorKernelText, TableOfReadsAndWrite) {
  TensorKernel k = plain_kernel();
  k.reads[0].input.element_type = ElementType::RawInt8{};
  k.reads[0].subtraction = Subtraction::double_values(1, -2, 0);
  k.write.input.element_type = ElementType::RawInt32{};
  k.write.output.element_type = ElementType::RawInt32{};
  EXPECT_EQ(kernel_text(k),
            "+----------+----------------------------------------------+\n"
            "| INPUT[0] | shape: [m_1=4, n_1=8], element_type: raw_i8  |\n"
            "+----------+----------------------------------------------+\n"
            "|          | sub: Double{values=[1,-2],axis=0}            |\n"
            "+----------+----------------------------------------------+\n"
            "|          | shape: [m_1=4, n_1=8], element_type: raw_i32 |\n"
            "+----------+----------------------------------------------+\n"
            "| Write    | shape: [m_1=4, n_1=8], element_type: raw_i32 |\n"
            "+----------+----------------------------------------------+\n"
            "|          | shape: [m_1=4, n_1=8], element_type: raw_i32 |\n"
            "+----------+----------------------------------------------+\n");

  Read r = read(desc({ax("a", 4)}, ElementType::RawInt8{}));
  r.table_lookup = TableLookUp::table(ElementType::Float32{});
  r.has_transmutation = true;
  r.broadcasts.push_back({tag("b"), 2});
  EXPECT_EQ(read_text(r),
            "+------+--------------------------------------------------+\n"
            "| Read | shape: [a_1=4], element_type: raw_i8 (transmute) |\n"
            "+------+--------------------------------------------------+\n"
            "|      | table_lookup: f32 values                         |\n"
            "+------+--------------------------------------------------+\n"
            "|      | broadcast b_1, 2                                 |\n"
            "+------+--------------------------------------------------+\n"
            "|      | shape: [a_1=4, b_1=2], element_type: raw_i32     |\n"
            "+------+--------------------------------------------------+\n");

  // Without reads: the two write rows only.
  TensorKernel empty = plain_kernel();
  empty.reads.clear();
  EXPECT_EQ(kernel_text(empty),
            "+-------+------------------------------------------+\n"
            "| Write | shape: [m_1=4, n_1=8], element_type: f32 |\n"
            "+-------+------------------------------------------+\n"
            "|       | shape: [m_1=4, n_1=8], element_type: f32 |\n"
            "+-------+------------------------------------------+\n");
}

// Read items in list order, the einsum rows with their notes, one "#i" row
// per instruction, the write's transmutation on its output row.
TEST(TensorKernelText, EinsumVectorProgramAndReadItems) {
  TensorKernel k = einsum_kernel();
  k.reads[0].paddings.push_back({tag("m"), 1, 2, PadValue{PadValue::Custom{0xff}}});
  k.reads[0].slides.push_back({tag("n"), 3});
  k.reads[1].strides.push_back({tag("n"), 2});
  k.ein_ops->mul_source = "matmul#1";
  k.ein_ops->reduce.source = "sum#2";
  k.ein_ops->reduce.mode = ReduceMode::Max;
  k.vector_ops = add_program(1);
  k.vector_ops->insts.push_back(
      Instruction{DefId{2}, Expression(Expression::Unary{UnOp::Exp, Operand::tensor(1)}), "exp#3"});
  k.write.has_transmutation = true;
  EXPECT_EQ(kernel_text(k),
            "+-----------+------------------------------------------------------------+\n"
            "| INPUT[0]  | shape: [m_1=4, k_1=2, n_1=8], element_type: f32            |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | pad m_1, (1, 2), Custom(0xff)                              |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | slide n_1, 3                                               |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | shape: [m_1=7, k_1=2, n/f_1=6, n/w_1=3], element_type: f32 |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| INPUT[1]  | shape: [m_1=4, k_1=2, n_1=8], element_type: f32            |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | stride n_1, 2                                              |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | shape: [m_1=4, k_1=2, n_1=4], element_type: f32            |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| EinOps    | shape: [m_1=4, k_1=2, n_1=8], element_type: f32            |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | (mul source: matmul#1)                                     |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | reduce: > k_1      // sum#2                                |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| VectorOps |                                                            |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| #0        | %1 = Identity                                              |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| #1        | %2 = exp#3                                                 |\n"
            "+-----------+------------------------------------------------------------+\n"
            "| Write     | shape: [m_1=4, n_1=8], element_type: f32                   |\n"
            "+-----------+------------------------------------------------------------+\n"
            "|           | shape: [m_1=4, n_1=8], element_type: f32 (transmute)       |\n"
            "+-----------+------------------------------------------------------------+\n");
}

// The symbolic form differs in item names, size texts and shape brackets;
// a reduction over no axes leaves nothing after the mode.
TEST(TensorKernelText, SymbolicKernel) {
  SymTensorKernel k;
  SymRead r;
  r.input = {DynamicTaggedShape({{tag("a"), SymExpr::var("n")}, {tag("b"), SymExpr(4)}}), ElementType::Float16{}};
  r.paddings.push_back({tag("b"), SymExpr(1), SymExpr(0), PadValue{PadValue::Zero{}}});
  r.broadcasts.push_back({tag("c"), SymExpr(2)});
  k.reads.push_back(r);
  k.ein_ops = SymEinOps{};
  k.ein_ops->reduce.input = r.input;
  k.write.input = r.input;
  k.write.output = r.input;
  EXPECT_EQ(kernel_text(k),
            "+----------+--------------------------------------------------------+\n"
            "| INPUT[0] | shape: Dynamic[a_1=n, b_1=4], element_type: f16        |\n"
            "+----------+--------------------------------------------------------+\n"
            "|          | sym_pad b_1, (1, 0), Zero                              |\n"
            "+----------+--------------------------------------------------------+\n"
            "|          | sym_broadcast c_1, 2                                   |\n"
            "+----------+--------------------------------------------------------+\n"
            "|          | shape: Dynamic[a_1=n, b_1=5, c_1=2], element_type: f32 |\n"
            "+----------+--------------------------------------------------------+\n"
            "| EinOps   | shape: Dynamic[a_1=n, b_1=4], element_type: f16        |\n"
            "+----------+--------------------------------------------------------+\n"
            "|          | reduce: +                                              |\n"
            "+----------+--------------------------------------------------------+\n"
            "| Write    | shape: Dynamic[a_1=n, b_1=4], element_type: f16        |\n"
            "+----------+--------------------------------------------------------+\n"
            "|          | shape: Dynamic[a_1=n, b_1=4], element_type: f16        |\n"
            "+----------+--------------------------------------------------------+\n");
}

}  // namespace
}  // namespace korvane::ir

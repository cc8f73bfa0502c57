#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/tactic_kernel/tactic_kernel.h"
#include "ir/tactic_kernel/tactic_kernel_testing.h"
#include "ir/tensor_kernel/kernel_text.h"

namespace korvane::ir {
namespace {

using namespace testkit;

template <class S>
struct TacticVerifyCase {
  std::string name;
  GenericTacticKernel<S> kernel;
  std::string error;  // empty: the kernel is valid
};

const ElementType F32 = ElementType::Float32{};

template <class S>
std::vector<TacticVerifyCase<S>> cases() {
  using K = GenericTensorKernel<S>;
  using R = GenericRead<S>;
  auto mn = [] { return read(desc<S>({ax<S>("m", 4), ax<S>("n", 8)})); };
  auto one_read = [&](R r) {
    K k;
    k.reads.push_back(std::move(r));
    return k;
  };
  auto two_reads = [&](R a, R b) {
    K k;
    k.reads.push_back(std::move(a));
    k.reads.push_back(std::move(b));
    return k;
  };
  auto with_program = [](K k, const char* text) {
    k.vector_ops = program(text);
    return k;
  };
  auto padded = [](R r, const char* label) {
    r.paddings.push_back({tag(label), size_of<S>(1), size_of<S>(1), PadValue{}});
    return r;
  };
  auto slid = [](R r, const char* label) {
    r.slides.push_back({tag(label), size_of<S>(2)});
    return r;
  };
  auto strided = [](R r, const char* label) {
    r.strides.push_back({tag(label), size_of<S>(2)});
    return r;
  };
  auto broadcast = [](R r, const char* label, uint64_t size) {
    r.broadcasts.push_back({tag(label), size_of<S>(size)});
    return r;
  };
  // Two reads of (m, k, n) contracted over k.
  auto einsum_kernel = [&](ElementType a, ElementType b, bool transmute_b = false) {
    R ra = read(desc<S>({ax<S>("m", 4), ax<S>("k", 2), ax<S>("n", 8)}, std::move(a)));
    R rb = read(desc<S>({ax<S>("m", 4), ax<S>("k", 2), ax<S>("n", 8)}, std::move(b)));
    rb.has_transmutation = transmute_b;
    K k = two_reads(ra, rb);
    k.ein_ops = einsum(ra, {tag("k")});
    return k;
  };
  auto f32_einsum = [&] { return einsum_kernel(F32, F32); };

  const TacticKind TO = TacticKind::TensorOperation;
  const TacticKind DPE = TacticKind::EinsumByDpe;
  const TacticKind RVE = TacticKind::ReduceByVe;
  const TacticKind EVE = TacticKind::EinsumByVe;
  const TacticKind IL = TacticKind::Interleaving;
  const TacticKind EW = TacticKind::Elementwise;
  const TacticKind FC = TacticKind::FilterCompaction;
  const std::string subset = "Condition failed: `sparse_axis_labels.is_subset(&read_labels)`";
  const std::string dpe_condition =
      "Condition failed: `self.inner.ein_ops.as_ref().is_some_and(|ein_ops|\n"
      "{ ein_ops.reduce.mode.is_dpe_supported_mode() })`";
  const std::string one_binary = "Interleaving TacticKernel: there should be exactly one binary instruction";
  const std::string no_filter =
      "FilterCompaction TacticKernel: the tensor kernel should include a filter compaction expression.";
  const std::string not_elementwise = "all non-reduce instructions should be elementwise instruction";

  // (n:8, d:4) data and condition.
  auto nd = [] { return read(desc<S>({ax<S>("n", 8), ax<S>("d", 4)})); };

  // A compaction program; the symbolic form needs a symbolic maximum size.
  const bool sym = std::is_same_v<S, SymExpr>;
  auto compaction = [&](const char* axes, const char* max_size, const char* sym_max_size, const char* rest = "") {
    return std::string("inputs: [%0, %1]\n%2 = filter_compaction(%1 >= f0.0, ") + axes +
           ", max_size: " + (sym ? sym_max_size : max_size) + ") %0" + rest;
  };
  auto with_text = [&](K k, const std::string& text) { return with_program(std::move(k), text.c_str()); };

  std::vector<TacticVerifyCase<S>> c = {
      // Sparse axes.
      {"no sparsity ignores paddings", finish(one_read(strided(padded(mn(), "m"), "m")), TO), ""},
      {"nonzero pattern declares nothing",
       finish(one_read(padded(mn(), "m")), TO, sparse({ValidPattern<AxisTagLabel, uint64_t>::NonZero{}})), ""},
      {"linear axis not delivered", finish(one_read(mn()), TO, linear("s")), subset},
      {"batch key not delivered",
       finish(one_read(mn()), TO, sparse({ValidPattern<AxisTagLabel, uint64_t>::NonZero{}}, {batch_axis("b")})),
       subset},
      {"full square over delivered axes",
       finish(one_read(mn()), TO,
              sparse({ValidPattern<AxisTagLabel, uint64_t>::FullSquare{pattern_axis("m"), pattern_axis("n")}},
                     {batch_axis("m")})),
       ""},
      {"padding before stride", finish(one_read(strided(padded(mn(), "m"), "m")), TO, linear("m")),
       "sparse axis should not be padded"},
      {"stride only", finish(one_read(strided(mn(), "m")), TO, linear("m")), "sparse axis should not be strided"},
      {"padding of another axis", finish(one_read(padded(mn(), "n")), TO, linear("m")), ""},
      {"second read strides", finish(two_reads(mn(), strided(mn(), "m")), TO, linear("m")),
       "sparse axis should not be strided"},
      {"first read slides before second pads", finish(two_reads(slid(mn(), "m"), padded(mn(), "m")), TO, linear("m")),
       "sparse axis should not be slided"},
      {"broadcasts are not examined",
       finish(one_read(broadcast(read(desc<S>({ax<S>("n", 8)})), "m", 4)), TO, linear("m")), ""},

      // TensorOperation.
      {"tensor operation", finish(one_read(mn()), TO), ""},
      {"tensor operation with both parts", finish(with_program(f32_einsum(), "inputs: [%0]\n%1 = exp %0"), TO),
       "TensorOperation should not have ein_ops"},
      {"tensor operation with a program", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = exp %0"), TO),
       "TensorOperation should not have vector_ops"},

      // EinsumByDpe.
      {"dpe with one read", finish(one_read(mn()), DPE), "EinsumByDpe requires at least two inputs"},
      {"dpe f32", finish(f32_einsum(), DPE), ""},
      {"dpe int8 input, raw_i9 filter", finish(einsum_kernel(ElementType::Int8{}, ElementType::RawInt9{}), DPE), ""},
      {"dpe raw_i9 input swapped", finish(einsum_kernel(ElementType::RawInt9{}, ElementType::Int8{}), DPE), ""},
      {"dpe int8 with float", finish(einsum_kernel(ElementType::Int8{}, F32, true), DPE), ""},
      {"dpe raw_i5 twice", finish(einsum_kernel(ElementType::RawInt5{}, ElementType::RawInt5{}), DPE),
       "unsupported input/filter element types for EinsumByDpe"},
      {"dpe f16 twice", finish(einsum_kernel(ElementType::Float16{}, ElementType::Float16{}), DPE),
       "unsupported input/filter element types for EinsumByDpe"},
      {"dpe unsupported types win over missing einsum",
       finish(two_reads(read(desc<S>({ax<S>("m", 4)}, ElementType::Uint8{})), read(desc<S>({ax<S>("m", 4)}))), DPE),
       "unsupported input/filter element types for EinsumByDpe"},
      {"dpe without einsum", finish(two_reads(mn(), mn()), DPE), dpe_condition},
      {"dpe max without program", [&] {
         K k = f32_einsum();
         k.ein_ops->reduce.mode = ReduceMode::Max;
         return finish(k, DPE);
       }(),
       ""},
      {"dpe reduce last", finish(with_program(f32_einsum(), "inputs: [%0]\n%1 = exp %0\n%2 = + t[n] %1"), DPE), ""},
      {"dpe program without reduce", finish(with_program(f32_einsum(), "inputs: [%0]\n%1 = exp %0"), DPE), ""},
      {"dpe reduce first", finish(with_program(f32_einsum(), "inputs: [%0]\n%1 = + t[n] %0\n%2 = exp %1"), DPE),
       "EinsumByDpe should have at most one Reduce instruction at last position in VectorOps"},
      {"dpe two reduces",
       finish(with_program(f32_einsum(), "inputs: [%0]\n%1 = + t[n] %0\n%2 = + t[m] %1"), DPE),
       "EinsumByDpe should have at most one Reduce instruction at last position in VectorOps"},

      // ReduceByVe and EinsumByVe.
      {"reduce", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = + t[n] %0"), RVE), ""},
      {"reduce with broadcasting first read",
       finish(with_program(one_read(broadcast(read(desc<S>({ax<S>("m", 4)})), "n", 8)), "inputs: [%0]\n%1 = + t[n] %0"),
              RVE),
       "ReduceByVe should not have broadcast"},
      {"reduce with broadcasting second read",
       finish(with_program(two_reads(mn(), broadcast(read(desc<S>({ax<S>("m", 4)})), "n", 8)),
                           "inputs: [%0, %1]\n%2 = %0 + %1\n%3 = + t[n] %2"),
              RVE),
       ""},
      {"reduce with einsum", finish(f32_einsum(), RVE), "ReduceByVe should not have ein_ops"},
      {"reduce without program", finish(one_read(mn()), RVE), "ReduceByVe should have vector_ops"},
      {"reduce by running sum", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = cumsum t[n] %0"), RVE), ""},
      {"reduce without reduction", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = exp %0"), RVE),
       "there should be at least one reduce instruction in reduce_by_ve"},
      {"reduces agree",
       finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = + t[n] %0\n%2 = max_f t[n] %0"), RVE), ""},
      {"reduces disagree",
       finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = + t[n] %0\n%2 = + t[m] %0"), RVE),
       "all reduce instructions should have same input shape and output shape"},
      {"reduce after compaction",
       finish(with_text(two_reads(nd(), nd()), compaction("t[n]", "8", "L", "\n%3 = + t[L] %2")),
              RVE),
       not_elementwise},
      {"einsum by ve without reduction",
       finish(with_program(one_read(broadcast(read(desc<S>({ax<S>("m", 4)})), "n", 8)), "inputs: [%0]\n%1 = exp %0"),
              EVE),
       ""},
      {"einsum by ve without broadcast",
       finish(with_program(two_reads(mn(), broadcast(read(desc<S>({ax<S>("m", 4)})), "n", 8)),
                           "inputs: [%0, %1]\n%2 = %0 * %1"),
              EVE),
       "EinsumByVe should have broadcast"},

      // Interleaving.
      {"interleaving", finish(with_program(two_reads(mn(), mn()), "inputs: [%0, %1]\n%2 = %0 + %1"), IL), ""},
      {"interleaving then unary",
       finish(with_program(two_reads(mn(), mn()), "inputs: [%0, %1]\n%2 = %0 + %1\n%3 = exp %2"), IL), ""},
      {"interleaving with einsum", finish(f32_einsum(), IL), "Interleaving should not have ein_ops"},
      {"interleaving without program", finish(two_reads(mn(), mn()), IL), "Interleaving should have vector_ops"},
      {"interleaving with reduce",
       finish(with_program(two_reads(mn(), mn()), "inputs: [%0, %1]\n%2 = %0 + %1\n%3 = %2 + %1\n%4 = + t[n] %3"),
              IL),
       "Interleaving TacticKernel: there should be no reduce instruction"},
      {"interleaving of a value with itself", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = %0 + %0"), IL),
       one_binary},
      {"interleaving with a constant", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = %0 + f1.0"), IL),
       one_binary},
      {"interleaving twice",
       finish(with_program(two_reads(mn(), mn()), "inputs: [%0, %1]\n%2 = %0 + %1\n%3 = %2 * %1"), IL), one_binary},
      {"interleaving with a broadcasting read",
       finish(with_program(two_reads(mn(), broadcast(read(desc<S>({ax<S>("m", 4)})), "n", 8)),
                           "inputs: [%0, %1]\n%2 = %0 + %1"),
              IL),
       "Interleaving TacticKernel: reads should not have broadcasts"},

      // Elementwise.
      {"elementwise", finish(one_read(mn()), EW), ""},
      {"elementwise with program", finish(with_program(one_read(mn()), "inputs: [%0]\n%1 = exp %0"), EW), ""},
      {"elementwise ignores unit axes and order", [&] {
         GenericTacticKernel<S> k = finish(one_read(read(desc<S>({ax<S>("h", 4), ax<S>("w", 1)}))), EW);
         k.inner.write.output = desc<S>({ax<S>("w", 1), ax<S>("h", 4), ax<S>("c", 1)});
         return k;
       }(),
       ""},
      {"elementwise with a strided read", finish(one_read(strided(mn(), "n")), EW),
       "Elementwise TacticKernel: input and output shapes should be same: "
       "self.input_tensors()[0].shape.iter().filter(|x| x.size !=\nT::one()).cloned().sorted().collect::<Vec<_>>() "
       "([m_1=4, n_1=8]) != self.output_tensor().shape.iter().filter(|x| x.size !=\nT::one()).cloned().sorted()"
       ".collect::<Vec<_>>() ([m_1=4, n_1=4])"},

      // FilterCompaction.
      {"compaction without program", finish(two_reads(nd(), nd()), FC), no_filter},
      {"compaction without compaction", finish(with_program(one_read(nd()), "inputs: [%0]\n%1 = exp %0"), FC),
       no_filter},
      {"compaction", finish(with_text(two_reads(nd(), nd()), compaction("t[n]", "8", "L")), FC),
       ""},
      {"compaction with a named axis",
       finish(with_text(two_reads(nd(), nd()), compaction("t[n]", "M_1 = 8", "M")), FC),
       ""},
      {"compaction by position counts in sorted axes",
       finish(with_text(two_reads(nd(), nd()), compaction("p[0]", "8", "L")), FC),
       "FilterCompaction TacticKernel: input and output shape should match.: input_axes ([n_1=8]) != output_axes "
       "([d_1=4])"},
      {"compaction with three inputs skips the condition shapes",
       finish(with_text([&] {
                K k = two_reads(nd(), read(desc<S>({ax<S>("d", 4), ax<S>("n", 8)})));
                k.reads.push_back(read(desc<S>({ax<S>("n", 8)})));
                return k;
              }(),
                        std::string("inputs: [%0, %1, %2]\n%3 = %0 + %2\n%4 = filter_compaction(%1 >= f0.0, t[n], max_size: ") +
                            (sym ? "L" : "8") + ") %3"),
              FC),
       ""},
      {"compaction with a reordered condition",
       finish(with_text(two_reads(nd(), read(desc<S>({ax<S>("d", 4), ax<S>("n", 8)}))),
                        compaction("t[n]", "8", "L")),
              FC),
       "FilterCompaction TacticKernel: the shapes of input and condition should be the same.: "
       "self.input_tensors()[0].shape ([n_1=8, d_1=4]) != self.input_tensors()[1].shape ([d_1=4, n_1=8])"},
  };
  return c;
}

template <class S>
class TacticKernelVerify : public ::testing::Test {};
using SizeTypes = ::testing::Types<uint64_t, SymExpr>;
TYPED_TEST_SUITE(TacticKernelVerify, SizeTypes);

TYPED_TEST(TacticKernelVerify, FirstBrokenRule) {
  for (const TacticVerifyCase<TypeParam>& c : cases<TypeParam>()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.kernel.inner.verify().has_value()) << c.kernel.inner.verify().error().chain();
    const Result<void> result = c.kernel.verify();
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().chain();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(result.error().cause(), nullptr);
    }
  }
}

// A broken inner kernel is reported under its table, before any other rule.
TYPED_TEST(TacticKernelVerify, InnerFailureComesFirstUnderTheKernelTable) {
  using S = TypeParam;
  GenericTacticKernel<S> k;
  k.kind = TacticKind::Interleaving;
  k.sparsity = linear("s");
  k.inner.write = {desc<S>({ax<S>("m", 4)}), desc<S>({ax<S>("m", 4)}), false};
  const Result<void> result = k.verify();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kernel_text(k.inner));
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "At least one input should be given");
}

// Only the constant one is a unit size: an axis of variable size takes part
// in the elementwise comparison.
TEST(TacticKernelVerifySymbolic, VariableSizesAreNotUnits) {
  using S = SymExpr;
  GenericTensorKernel<S> k;
  k.reads.push_back(read(desc<S>({ax<S>("h", 4), {tag("w"), SymExpr::var("n")}})));
  GenericTacticKernel<S> kernel = finish(k, TacticKind::Elementwise);
  kernel.inner.write.output = desc<S>({{tag("w"), SymExpr::var("n")}, ax<S>("c", 1), ax<S>("h", 4)});
  EXPECT_TRUE(kernel.verify().has_value());

  kernel.inner.write.output = desc<S>({ax<S>("h", 4), {tag("w"), SymExpr::var("m")}});
  kernel.inner.write.input = kernel.inner.write.output;
  kernel.inner.reads[0].input = kernel.inner.write.output;
  kernel.inner.reads[0].input.shape.inner[1].size = SymExpr::var("n");
  const Result<void> result = kernel.verify();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Elementwise TacticKernel: input and output shapes should be same: "
            "self.input_tensors()[0].shape.iter().filter(|x| x.size !=\nT::one()).cloned().sorted()"
            ".collect::<Vec<_>>() ([h_1=4, w_1=n]) != self.output_tensor().shape.iter().filter(|x| x.size "
            "!=\nT::one()).cloned().sorted().collect::<Vec<_>>() ([h_1=4, w_1=m])");
}

}  // namespace
}  // namespace korvane::ir

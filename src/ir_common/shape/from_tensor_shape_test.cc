#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/shape/dram_shape.h"
#include "ir_common/shape/shape_test_util.h"
#include "ir_common/shape/strided_shape.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {
namespace {

using shape_test::ls;
using shape_test::lss;

SymExpr c(int64_t v) { return SymExpr::const_int(v); }
DynamicAxisTagSize dyn(const char* label, SymExpr size) {
  return DynamicAxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), std::move(size)};
}
BufferShape some_buffer_shape() {
  BufferShape b;
  b.in_slice_shape = {ls("a", 1, 4)};
  return b;
}
SplitUnlabeledShape split_unlabeled() { return SplitUnlabeledShape{{{1, 2}}, UnlabeledShape{{3, 4}}}; }

// Converting into an original shape, with integer sizes and with symbolic
// sizes; a case without expectation expects an error with that text prefix.
struct OriginalCase {
  std::string name;
  TensorShape shape;
  std::optional<std::vector<AxisTagSize>> concrete;
  std::string concrete_error;
  std::optional<std::vector<DynamicAxisTagSize>> symbolic;
  std::string symbolic_error;
};

TEST(ShapeFromTensorShape, OriginalShapeByKind) {
  const std::string refused = "cannot convert into OriginalShape from ";
  const std::vector<OriginalCase> cases = {
      {"unlabeled", UnlabeledShape{{2, 3}}, std::vector{ls("0", 1, 2), ls("1", 1, 3)}, "",
       std::vector{dyn("0", c(2)), dyn("1", c(3))}, ""},
      {"scalar unlabeled", UnlabeledShape{}, std::vector<AxisTagSize>{}, "", std::vector<DynamicAxisTagSize>{}, ""},
      {"dynamic unlabeled", DynamicUnlabeledShape{{SymExpr::var("n"), c(4)}}, std::nullopt,
       refused + "DynamicUnlabeledShape", std::vector{dyn("0", SymExpr::var("n")), dyn("1", c(4))}, ""},
      {"tagged", TaggedShape({ls("x", 2, 5)}), std::vector{ls("x", 2, 5)}, "",
       std::vector{DynamicAxisTagSize{ls("x", 2, 5).tag, c(5)}}, ""},
      {"tagged too large for a constant", TaggedShape({ls("x", 1, uint64_t{1} << 63)}),
       std::vector{ls("x", 1, uint64_t{1} << 63)}, "", std::nullopt, "out of range"},
      {"dynamic tagged constant", DynamicTaggedShape{{dyn("y", c(7))}}, std::vector{ls("y", 1, 7)}, "",
       std::vector{dyn("y", c(7))}, ""},
      {"dynamic tagged variable", DynamicTaggedShape{{dyn("y", SymExpr::var("n"))}}, std::nullopt,
       "SymExpr is not a constant integer", std::vector{dyn("y", SymExpr::var("n"))}, ""},
      {"strided", StridedShape{{lss("s", 1, 4, 9)}, 3}, std::vector{ls("s", 1, 4)}, "", std::nullopt,
       refused + "StridedShape"},
      {"split unlabeled", split_unlabeled(), std::vector{ls("0", 1, 3), ls("1", 1, 8)}, "", std::nullopt,
       refused + "SplitUnlabeledShape"},
      {"buffer", some_buffer_shape(), std::nullopt, refused + "BufferShape", std::nullopt, refused + "BufferShape"},
      {"scalar", TensorShape(), std::nullopt, refused + "WrappedScalarShape", std::nullopt,
       refused + "WrappedScalarShape"},
  };
  for (const OriginalCase& k : cases) {
    SCOPED_TRACE(k.name);
    Result<TaggedShape> concrete = k.shape.to_original_shape();
    if (k.concrete) {
      ASSERT_TRUE(concrete) << concrete.error().message();
      EXPECT_EQ(concrete->inner, *k.concrete);
    } else {
      ASSERT_FALSE(concrete);
      EXPECT_TRUE(concrete.error().message().starts_with(k.concrete_error)) << concrete.error().message();
    }
    Result<OriginalShape> symbolic = OriginalShape::try_from_tensor_shape(k.shape);
    if (k.symbolic) {
      ASSERT_TRUE(symbolic) << symbolic.error().message();
      EXPECT_EQ(symbolic->inner, *k.symbolic);
    } else {
      ASSERT_FALSE(symbolic);
      EXPECT_TRUE(symbolic.error().message().starts_with(k.symbolic_error)) << symbolic.error().message();
    }
  }
}

TEST(ShapeFromTensorShape, RefusalShowsTheDebugForm) {
  const TensorShape shape = some_buffer_shape();
  EXPECT_EQ(shape.to_original_shape().error().message(),
            "cannot convert into OriginalShape from " + shape.debug_string());
  EXPECT_EQ(OriginalShape::try_from_tensor_shape(shape).error().message(),
            "cannot convert into OriginalShape from " + shape.debug_string());
}

struct StridedCase {
  std::string name;
  TensorShape shape;
  std::optional<StridedShape> expected;
  std::string error;
};

TEST(ShapeFromTensorShape, StridedFormByKind) {
  const StridedShape intra{{lss("a", 1, 4, 8), lss("b", 1, 8, 1)}, 2};
  BufferShape buffer;
  buffer.partitioning_shape = {ls("p", 1, 2)};
  buffer.in_slice_shape = {ls("a", 1, 3)};
  SpmShape spm{TaggedShape({ls("c", 1, 2)}), TaggedShape(), TaggedShape({ls("p", 1, 3)}), TaggedShape({ls("i", 1, 5)})};
  const std::vector<StridedCase> cases = {
      {"unlabeled", UnlabeledShape{{2, 3}}, StridedShape{{lss("0", 1, 2, 3), lss("1", 1, 3, 1)}, 0}, ""},
      {"dynamic unlabeled", DynamicUnlabeledShape{{c(2), c(3)}},
       StridedShape{{lss("0", 1, 2, 3), lss("1", 1, 3, 1)}, 0}, ""},
      {"dynamic unlabeled variable", DynamicUnlabeledShape{{c(2), SymExpr::var("n")}}, std::nullopt,
       "SymExpr is not a constant integer"},
      {"buffer", buffer, StridedShape{buffer.strided_axes(), 0}, ""},
      {"tagged", TaggedShape({ls("x", 1, 2), ls("y", 1, 5)}), StridedShape{{lss("x", 1, 2, 5), lss("y", 1, 5, 1)}, 0},
       ""},
      {"dynamic tagged", DynamicTaggedShape{{dyn("x", c(2)), dyn("y", c(5))}},
       StridedShape{{lss("x", 1, 2, 5), lss("y", 1, 5, 1)}, 0}, ""},
      {"dynamic tagged variable", DynamicTaggedShape{{dyn("x", SymExpr::var("n"))}}, std::nullopt,
       "SymExpr is not a constant integer"},
      {"strided", intra, intra, ""},
      {"dynamic strided", DynamicStridedShape{{DynamicAxisTagSizeStride{ls("a", 1, 4).tag, c(4), c(8)}}, 2},
       StridedShape{{lss("a", 1, 4, 8)}, 2}, ""},
      {"dram on dummy chips", DramShape{TaggedShape({AxisTagSize{AxisTag::dummy(), 4}}), intra}, intra, ""},
      {"dram on one labelled chip", DramShape{TaggedShape({ls("b", 1, 1)}), intra}, intra, ""},
      {"dram spread over chips", DramShape{TaggedShape({ls("b", 1, 2)}), intra}, std::nullopt,
       "Given shape ([b_1=2]|2:[a_1=4:8, b_1=8:1]) has non-dummy inter-chip axes"},
      {"spm", spm, StridedShape{{lss("c", 1, 2, 15), lss("p", 1, 3, 5), lss("i", 1, 5, 1)}, 0}, ""},
      {"split unlabeled", split_unlabeled(), StridedShape{{lss("0", 1, 3, 8), lss("1", 1, 8, 1)}, 0}, ""},
      {"split", SplitShape{TaggedShape({ls("s", 1, 2)}), buffer}, std::nullopt, "shape ("},
      {"scalar", TensorShape(), std::nullopt, "shape (WrappedScalarShape) has no strided form"},
  };
  for (const StridedCase& k : cases) {
    SCOPED_TRACE(k.name);
    Result<StridedShape> got = StridedShape::try_from_tensor_shape(k.shape);
    if (k.expected) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *k.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(k.error)) << got.error().message();
    }
  }
}

TEST(ShapeFromTensorShape, DramShapeByKindAndChipCount) {
  const DramShape dram{TaggedShape({ls("b", 1, 2)}), StridedShape{{lss("a", 1, 4, 1)}, 3}};
  const SplitDramShape split{StridedShape{{lss("s", 4, 2, 16)}, 0},
                             DramShape{TaggedShape({ls("b", 1, 2)}), StridedShape{{lss("a", 1, 4, 1)}, 0}},
                             {}};
  const DramShape merged{TaggedShape({ls("b", 1, 2)}), StridedShape{{lss("s", 4, 2, 16), lss("a", 1, 4, 1)}, 0}};
  const DramShape legacy{TaggedShape({AxisTagSize{AxisTag::dummy(), 1}}),
                         StridedShape{{lss("0", 1, 2, 3), lss("1", 1, 3, 1)}, 0}};
  const std::string multichip = "legacy dram shapes should not be exist in multichip compilation";
  struct Case {
    std::string name;
    uint32_t chips;
    TensorShape shape;
    std::optional<DramShape> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dram is copied", 2, dram, dram, ""},
      {"split dram is merged", 2, split, merged, ""},
      {"legacy on one chip", 1, UnlabeledShape{{2, 3}}, legacy, ""},
      {"legacy on two chips", 2, UnlabeledShape{{2, 3}}, std::nullopt, multichip},
      {"legacy without strided form", 1, TensorShape(), std::nullopt, "shape (WrappedScalarShape) has no strided form"},
      {"chip count checked first", 2, TensorShape(), std::nullopt, multichip},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    config::ScopedGlobalConfig config(shape_test::config_with(k.chips, 1, 64));
    Result<DramShape> got = DramShape::try_from_tensor_shape(k.shape);
    if (k.expected) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *k.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), k.error);
    }
  }
}

TEST(TensorShapeFromSymSizes, DynamicOrConstant) {
  const std::vector<SymExpr> constants = {c(2), c(0), c(5)};
  EXPECT_EQ(TensorShape::from_sym_sizes(constants, false).value(), TensorShape(UnlabeledShape{{2, 0, 5}}));
  EXPECT_EQ(TensorShape::from_sym_sizes(constants, true).value(), TensorShape(DynamicUnlabeledShape{constants}));
  const std::vector<SymExpr> symbolic = {c(2), SymExpr::var("n")};
  EXPECT_EQ(TensorShape::from_sym_sizes(symbolic, true).value(), TensorShape(DynamicUnlabeledShape{symbolic}));
  EXPECT_FALSE(TensorShape::from_sym_sizes(symbolic, false));
  EXPECT_FALSE(TensorShape::from_sym_sizes(std::vector<SymExpr>{c(-1)}, false));
  EXPECT_EQ(TensorShape::from_sym_sizes({}, false).value(), TensorShape(UnlabeledShape{}));
}

}  // namespace
}  // namespace korvane

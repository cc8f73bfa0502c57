#include "ir_common/shape/unlabeled_shape.h"

#include <gtest/gtest.h>

#include "ir_common/shape/shape_test_util.h"
#include "ir_common/shape/tagged_shape.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {
namespace {

using shape_test::ls;
using shape_test::panic_text;
using Sizes = std::vector<uint64_t>;

SymExpr c(int64_t v) { return SymExpr::const_int(v); }

TEST(ShapeUnlabeled, TextForms) {
  EXPECT_EQ(UnlabeledShape{}.to_string(), "[]");
  EXPECT_EQ(fmt::format("{}", UnlabeledShape{{2, 3, 4}}), "[2, 3, 4]");
  EXPECT_EQ(DynamicUnlabeledShape{}.to_string(), "Dynamic[]");
  EXPECT_EQ(fmt::format("{}", DynamicUnlabeledShape{{SymExpr::var("N"), c(64)}}), "Dynamic[N, 64]");
}

TEST(ShapeUnlabeled, TryFromDynamic) {
  Result<UnlabeledShape> ok = UnlabeledShape::try_from_dynamic(DynamicUnlabeledShape{{c(3), c(0)}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sizes, (Sizes{3, 0}));
  Result<UnlabeledShape> var = UnlabeledShape::try_from_dynamic(DynamicUnlabeledShape{{c(3), SymExpr::var("n")}});
  ASSERT_FALSE(var);
  EXPECT_EQ(var.error().message(), "SymExpr is not a constant integer: n");
  Result<UnlabeledShape> negative = UnlabeledShape::try_from_dynamic(DynamicUnlabeledShape{{c(-1)}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "out of range integral type conversion attempted");
}

TEST(ShapeUnlabeled, Permute) {
  const SymExpr a = SymExpr::var("a"), b = SymExpr::var("b"), cc = SymExpr::var("c");
  DynamicUnlabeledShape shape{{a, b, cc}};
  shape.permute(std::vector<uint64_t>{2, 0, 1});
  EXPECT_EQ(shape.sizes, (std::vector<SymExpr>{cc, a, b}));
  // Repeated positions copy.
  DynamicUnlabeledShape twice{{a, b}};
  twice.permute(std::vector<uint64_t>{0, 0});
  EXPECT_EQ(twice.sizes, (std::vector<SymExpr>{a, a}));

  DynamicUnlabeledShape short_by_one{{a, b, cc}};
  EXPECT_EQ(panic_text([&] {
              short_by_one.permute(std::vector<uint64_t>{1, 0});
            }),
            "assertion `left == right` failed: Dynamic[a, b, c]: [1, 0]\n  left: 3\n right: 2");
  EXPECT_EQ(short_by_one.sizes, (std::vector<SymExpr>{a, b, cc}));
  EXPECT_EQ(panic_text([&] {
              short_by_one.permute(std::vector<uint64_t>{0, 3, 1});
            }),
            "index out of bounds: the len is 3 but the index is 3");
  EXPECT_EQ(short_by_one.sizes, (std::vector<SymExpr>{a, b, cc}));
}

TEST(ShapeUnlabeled, SetSizes) {
  DynamicUnlabeledShape shape{{SymExpr::var("n"), c(4)}};
  shape.set_sizes(std::vector<uint64_t>{7, 5});
  EXPECT_EQ(shape.sizes, (std::vector<SymExpr>{c(7), c(5)}));
  EXPECT_EQ(panic_text([&] { shape.set_sizes(std::vector<uint64_t>{1}); }),
            "assertion `left == right` failed\n  left: 2\n right: 1");
  EXPECT_EQ(shape.sizes, (std::vector<SymExpr>{c(7), c(5)}));
}

TEST(ShapeUnlabeled, TryFromTaggedShape) {
  struct Case {
    std::string name;
    std::vector<AxisTagSize> axes;
    Result<Sizes> expected;
  };
  const AxisTagSize symbolic{AxisTag::label_symbolic_stride(AxisTagLabel::owned("0"), c(1)), 4};
  const std::vector<Case> cases = {
      {"Empty", {}, Sizes{}},
      {"InOrder", {ls("0", 1, 2), ls("1", 1, 3), ls("2", 1, 4)}, Sizes{2, 3, 4}},
      {"GapFilled", {ls("0", 1, 5), ls("2", 1, 7)}, Sizes{5, 1, 7}},
      {"OnlyLast", {ls("3", 1, 9)}, Sizes{1, 1, 1, 9}},
      // The label "+0" parses as position 0 but does not name it.
      {"PlusSign",
       {ls("+0", 1, 6)},
       std::unexpected(Error("TaggedShape length does not match limit: tagged.len() (2) != limit (1)"))},
      {"Reversed",
       {ls("1", 1, 2), ls("0", 1, 3)},
       std::unexpected(Error("TaggedShape length does not match limit: tagged.len() (2) != limit (1)"))},
      {"Duplicate",
       {ls("0", 1, 2), ls("0", 1, 3)},
       std::unexpected(Error("TaggedShape length does not match limit: tagged.len() (2) != limit (1)"))},
      {"StrideTwo", {ls("0", 2, 4)}, std::unexpected(Error("incompatible with UnlabeledShape"))},
      {"Symbolic", {symbolic}, std::unexpected(Error("incompatible with UnlabeledShape"))},
      {"Broadcast", {ls("0", 1, 2), AxisTagSize{AxisTag::broadcast(), 3}}, std::unexpected(Error("No label"))},
      {"NotANumber", {ls("x", 1, 2)}, std::unexpected(Error("invalid digit found in string"))},
      {"TooLarge",
       {ls("18446744073709551616", 1, 2)},
       std::unexpected(Error("number too large to fit in target type"))},
  };
  for (const Case& k : cases) {
    Result<UnlabeledShape> got = UnlabeledShape::try_from_tagged_shape(TaggedShape(k.axes));
    ASSERT_EQ(got.has_value(), k.expected.has_value()) << k.name;
    if (got)
      EXPECT_EQ(got->sizes, *k.expected) << k.name;
    else
      EXPECT_EQ(got.error().message(), k.expected.error().message()) << k.name;
  }
}

TEST(ShapeUnlabeled, TryFromTensorShape) {
  Result<DynamicUnlabeledShape> from_static =
      DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(UnlabeledShape{{2, 3}}));
  ASSERT_TRUE(from_static);
  EXPECT_EQ(from_static->sizes, (std::vector<SymExpr>{c(2), c(3)}));

  const DynamicUnlabeledShape dynamic{{SymExpr::var("n")}};
  EXPECT_EQ(DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(dynamic)).value(), dynamic);

  Result<DynamicUnlabeledShape> from_tagged =
      DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(TaggedShape({ls("1", 1, 4)})));
  ASSERT_TRUE(from_tagged);
  EXPECT_EQ(from_tagged->sizes, (std::vector<SymExpr>{c(1), c(4)}));
  Result<DynamicUnlabeledShape> bad_tagged =
      DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(TaggedShape({ls("a", 1, 4)})));
  ASSERT_FALSE(bad_tagged);
  EXPECT_EQ(bad_tagged.error().message(), "invalid digit found in string");

  Result<DynamicUnlabeledShape> too_big =
      DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(UnlabeledShape{{uint64_t{1} << 63}}));
  EXPECT_FALSE(too_big);

  const BufferShape buffer{{}, {}, {ls("p", 1, 4)}, {}, {ls("w", 1, 8)}, 8};
  Result<DynamicUnlabeledShape> other = DynamicUnlabeledShape::try_from_tensor_shape(TensorShape(buffer));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "cannot convert [] | [] | [p_1=4] | [] | [w_1=8](8) into DynamicUnlabeledShape");
}

TEST(ShapeUnlabeled, ConvOutputShape) {
  using Pads = std::vector<std::pair<uint64_t, uint64_t>>;
  struct Case {
    std::string name;
    Sizes stride;
    Pads padding;
    Sizes dilation;
    Sizes expected;
  };
  const std::vector<Case> cases = {
      {"Same", {1, 1}, {{1, 1}, {1, 1}}, {1, 1}, {1, 16, 32, 32}},
      {"Strided", {2, 2}, {{1, 1}, {1, 1}}, {1, 1}, {1, 16, 16, 16}},
      {"Dilated", {1, 1}, {{0, 0}, {0, 0}}, {2, 2}, {1, 16, 28, 28}},
      {"ExtraEntriesIgnored", {1, 1, 9}, {{1, 1}, {1, 1}, {5, 5}}, {1, 1, 3}, {1, 16, 32, 32}},
  };
  const UnlabeledShape input{{1, 3, 32, 32}};
  for (const Case& k : cases)
    EXPECT_EQ(input.conv_output_shape(Sizes{3, 3}, 16, k.stride, k.padding, k.dilation).sizes, k.expected) << k.name;

  const Pads none{{0, 0}};
  const UnlabeledShape small{{1, 1, 4}};
  EXPECT_EQ(panic_text([&] { small.conv_output_shape(Sizes{0}, 1, Sizes{1}, none, Sizes{1}); }), "kernel(0) > 0");
  EXPECT_EQ(panic_text([&] { small.conv_output_shape(Sizes{3}, 1, Sizes{1}, none, Sizes{2}); }),
            "input(4) >= kernel(5)");
  EXPECT_EQ(panic_text([&] { small.conv_output_shape(Sizes{3}, 1, Sizes{0}, none, Sizes{1}); }),
            "attempt to divide by zero");
}

}  // namespace
}  // namespace korvane

#include "ir_common/tensor_shape/named_axes.h"

#include <gtest/gtest.h>

#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane {
namespace {

TEST(NamedAxes, ByRank) {
  using N = NamedAxis;
  auto r2 = activation_named_axes(TensorShape(UnlabeledShape{{128, 64}}));
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, (std::vector<NamedAxis>{{N::Sequence{}}, {N::Embedding{}}}));
  auto r3 = activation_named_axes(TensorShape(UnlabeledShape{{2, 128, 64}}));
  ASSERT_TRUE(r3);
  EXPECT_EQ(*r3, (std::vector<NamedAxis>{{N::Batch{}}, {N::Sequence{}}, {N::Embedding{}}}));
  EXPECT_NE(NamedAxis{N::Named{"heads"}}, NamedAxis{N::Named{"head"}});
}

TEST(NamedAxes, OtherRanksFail) {
  struct Case {
    TensorShape shape;
    std::string error;
  };
  const Case cases[] = {
      {TensorShape(UnlabeledShape{{2, 3, 4, 5}}), "Unexpected activation shape: [2, 3, 4, 5]"},
      {TensorShape(UnlabeledShape{{7}}), "Unexpected activation shape: [7]"},
      {TensorShape(), "Unexpected activation shape: WrappedScalarShape"},
  };
  for (const Case& c : cases) {
    auto r = activation_named_axes(c.shape);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace korvane

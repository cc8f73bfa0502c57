#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;
constexpr AxisClass P = AxisClass::Partitioning;

TEST(MultiStridedParts, Table) {
  struct Case {
    const char* name;
    MultiShape shape;
    std::string want;  // "sizes / strides / offset" or the error
  };
  MultiShape sliced = one_class(H, list({ax("a", 2), ax("b", 8)}));
  sliced.offset_shape.add_offset(AxisTag::from_label("b"), 3);
  // A skewed axis reads through a table, which has no strided form.
  const AxisTagSize skew{AxisTag::label_stride(AxisTagLabel::owned("k"), 1), 4};
  const MultiShape skewed = one_class(
      H, list({ax("k", 4), AxisProj::new_axis(BaseAxis::orig(), AxisTag::mod_skewed(AxisTagLabel::owned("w"), 1, skew), 4)}));
  const Case cases[] = {
      {"one class", one_class(H, list({ax("a", 4), ax("b", 8)})), "[4, 8] / [8, 1] / 0"},
      {"two classes", MultiShape::new_shape({{P, list({ax("p", 2)})}, {H, list({ax("a", 4)})}}), "[2, 4] / [4, 1] / 0"},
      {"packed", one_class(H, list({pk({ax("a", 4), ax("b", 2)}), ax("c", 3)})), "[4, 2, 3] / [6, 3, 1] / 0"},
      {"with an offset", sliced, "[2, 8] / [8, 1] / 0"},
      {"skewed", skewed, "indirect_map is not empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool unpack : {false, true}) {
      auto r = c.shape.to_strided_parts(unpack);
      EXPECT_EQ(r ? fmt::format("{} / {} / {}", r->sizes, r->strides, r->offset) : r.error().message(), c.want)
          << "unpack " << unpack;
    }
  }
}

}  // namespace
}  // namespace korvane

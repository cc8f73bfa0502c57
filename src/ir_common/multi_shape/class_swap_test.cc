#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

TEST(MultiSwapClassLayout, Table) {
  struct Case {
    const char* name;
    MultiShape shape;
    MultiShape target;
    std::string want;  // tiles, then the shape; or the error
  };
  const Case cases[] = {
      {"same layout", one_class(H, list({ax("a", 4), ax("b", 8)})), one_class(H, list({ax("a", 4), ax("b", 8)})),
       "[[]=1, []=1] [ H: [a_1=4, b_1=8] ] (8)"},
      {"outer tile", one_class(H, list({ax("t", 2), ax("a", 4), ax("b", 8)})),
       one_class(H, list({ax("a", 4), ax("b", 8)})), "[[t_1=2]=2, []=1] [ H: [a_1=4, b_1=8] ] (8)"},
      {"inner tile", one_class(H, list({ax("a", 4), ax("b", 8), ax("t", 2)})),
       one_class(H, list({ax("a", 4), ax("b", 8)})), "[[]=1, []=1, [t_1=2]=2] [ H: [a_1=4, b_1=8] ] (8)"},
      {"transposed", one_class(H, list({ax("a", 4), ax("b", 8)})), one_class(H, list({ax("b", 8), ax("a", 4)})),
       "swap_target [ H: [b_1=8, a_1=4] ] (8) should not be transposed shape of self [ H: [[a_1=4]=4<o:tile,i:tile>, b_1=8] ] (8)"},
      {"tile axes are left out", one_class(H, list({tile("u", 2), ax("a", 4)})), one_class(H, list({ax("a", 4)})),
       "[[u_1=2@T]=2] [ H: [a_1=4] ] (8)"},
      {"class missing in the target", one_class(H, list({ax("a", 4)})), one_class(AxisClass::Partitioning, list({ax("a", 4)})),
       "[[a_1=4]=4] [ H: [] ] (8)"},
      {"class missing here", one_class(AxisClass::Partitioning, list({ax("a", 4)})), one_class(H, list({ax("a", 4)})),
       "axis_class InSlice is not member of shape [ Partitioning: [a_1=4] ] (8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape s = c.shape;
    auto r = s.swap_class_layout(H, c.target);
    EXPECT_EQ(r ? fmt::format("[{}] {}", fmt::join(*r, ", "), s) : r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvane

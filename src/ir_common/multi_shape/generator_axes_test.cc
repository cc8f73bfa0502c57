#include "ir_common/multi_shape/generator_axes.h"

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
constexpr AxisClass P = AxisClass::Partitioning;

ProjectionOptions config() { return ProjectionOptions::for_class(false, H, false); }

TEST(MultiGeneratorAxes, CarveGeneratorAxes) {
  struct Case {
    const char* name;
    MultiShape common;
    std::vector<MultiShape> rams;
    size_t configs;
    std::string want;  // the shapes afterwards, or the error
  };
  const Case cases[] = {
      {"split axis carved in the common shape", one_class(H, list({ax("a", 4), ax("b", 8)})),
       {one_class(H, list({ax("a", 4), ax("b", 4, 2), ax("b", 4)}))}, 1, "[ H: [a_1=4, b_4=2<o:,i:>, b_1=4<i:>] ] (8) ; [ H: [a_1=4, b_4=2, b_1=4] ] (8)"},
      {"nothing to carve", one_class(H, list({ax("a", 4), ax("b", 8)})),
       {one_class(H, list({ax("b", 8), ax("a", 4)})), one_class(H, list({ax("a", 4), ax("b", 8)}))}, 2, "[ H: [a_1=4, b_1=8] ] (8) ; [ H: [b_1=8, a_1=4] ] (8) ; [ H: [a_1=4, b_1=8] ] (8)"},
      {"count mismatch", one_class(H, list({ax("a", 4)})),
       {one_class(H, list({ax("a", 4)})), one_class(H, list({ax("a", 4)}))}, 3,
       "ram_shapes.len() (2) != gen_configs_for_ram.len() (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape common = c.common;
    std::vector<MultiShape> rams = c.rams;
    std::vector<MultiShape*> refs;
    for (auto& r : rams) refs.push_back(&r);
    auto r = carve_generator_axes(common, refs, std::vector<ProjectionOptions>(c.configs, config()));
    std::string got = fmt::format("{}", common);
    for (const auto& s : rams) got += fmt::format(" ; {}", s);
    EXPECT_EQ(r ? got : r.error().message(), c.want);
  }
}

TEST(MultiGeneratorAxes, CarveAxesInClasses) {
  struct Case {
    const char* name;
    MultiShape shape;
    std::vector<AxisClass> classes;
    std::vector<AxisTagSize> axes;
    std::string want;
  };
  const AxisTagSize b2{AxisTag::label_stride("b", 4), 2};
  const Case cases[] = {
      {"carved in the first class that holds the tag",
       MultiShape::new_shape({{P, list({ax("b", 8)})}, {H, list({ax("b", 8)})}}), {H, P}, {b2}, "[ P: [b_1=8] | H: [b_4=2<o:,i:>, b_1=4] ] (8)"},
      {"already present", one_class(H, list({ax("b", 4, 2), ax("b", 4)})), {H}, {b2}, "[ H: [b_4=2, b_1=4] ] (8)"},
      {"no class holds the tag", one_class(H, list({ax("a", 8)})), {H}, {b2}, "[ H: [a_1=8] ] (8)"},
      {"class not listed", one_class(H, list({ax("b", 8)})), {P}, {b2}, "[ H: [b_1=8] ] (8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape s = c.shape;
    auto r = carve_axes_in_classes(c.classes, s, c.axes);
    EXPECT_EQ(r ? fmt::format("{}", s) : r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvane

#include "tu/lane_shape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/global.h"
#include "tu/ve_pass.h"

namespace korvane::tu {
namespace {

constexpr AxisClass H = AxisClass::InSlice;
constexpr AxisClass P = AxisClass::Partitioning;

uint64_t width() { return global_config().ve_max_access_width(); }

AxisProj axis(std::string_view label, uint64_t size) {
  return AxisProj::from_axis(AxisTagSize::from_label_stride(AxisTagLabel::owned(label), 1, size));
}

// A stream of `outer` rows of `lanes` elements over the partitioning axis
// "p", with the engine's "ve_way" lanes packed in.
MultiShape stream(uint64_t outer, uint64_t lanes, uint64_t parts = 2) {
  MultiShape s = MultiShape::new_shape({{P, {axis("p", parts)}}, {H, {axis("n", outer), axis("h", lanes)}}});
  EXPECT_TRUE(lane::insert_axis(s, H, 1, width(), "ve_way").has_value());
  return s;
}

std::string shown(const Result<MultiShape>& r) { return r ? fmt::format("{}", *r) : "error: " + r.error().message(); }

TEST(VePassShapeRules, LaneRules) {
  ASSERT_EQ(width(), 8u);
  struct Case {
    std::string name;
    MultiShape input;
    VePassOp op;
    bool has_original;
    std::string expected;
  };
  const Case cases[] = {
      {"split buffering", stream(2, 8), VePassOp{VePassOp::Split{SplitConcatMode::Buffering}}, false,
       "[ P: [p_1=2] | H: [n_1=2, [h_4=2]=2<o:ve_way>, [h_1=4<i:ve_way>]=4<o:ve_fp_way,i:ve_fp_way>] ] (8)"},
      {"split bypass", stream(2, 8), VePassOp{VePassOp::Split{SplitConcatMode::Bypass}}, false,
       "[ P: [p_1=2] | H: [n_1=2, [h_1=4]=4<o:ve_fp_way,i:ve_fp_way>] ] (8)"},
      {"concat bypass without fp lanes", stream(2, 8), VePassOp{VePassOp::Concat{SplitConcatMode::Bypass}}, false,
       "error: cannot find ve_fp_way"},
      {"global reduce", stream(2, 8, 8), VePassOp{VePassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 4, {}}},
       false,
       "[ P: [p_4=2, [p_1=4]=4<o:global_reduce,i:global_reduce>] | H: [n_1=2, [h_1=8]=8<o:ve_way,i:ve_way>] ] (8)"},
      {"global reduce over too few parts", stream(2, 8),
       VePassOp{VePassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 4, {}}}, false,
       "error: align_up_required (true) != false (false)"},
      {"global reduce promoting", stream(2, 8),
       VePassOp{VePassOp::GlobalReduce{
           GlobalReduceOp::GlobalReduceAddF, 4,
           std::vector<AxisTagSize>{AxisTagSize::from_label_stride(AxisTagLabel::owned("n"), 1, 2)}}},
       false, "[ P: [n_1=2] | H: [[h_1=8]=8<o:ve_way,i:ve_way>] ] (8)"},
      {"local reduce of the lanes", stream(8, 8),
       VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"ve_way"}, true, StoreMode::Blocking}}, false,
       "[ P: [p_1=2] | H: [n_4=2, [n_1=4]=4<o:ve_fp_way,i:ve_fp_way>] ] (8)"},
      {"local reduce over the accumulator", stream(16, 8),
       VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"ve_way"}, true, StoreMode::Blocking}}, false,
       "error: non_reduce_volume_before_pop(16) <= acc_max_size(8)"},
      {"local reduce by tensor label", stream(2, 8),
       VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"n"}, true, StoreMode::Blocking}}, true,
       "[ P: [p_1=2] | H: [[h_4=2]=2<o:ve_way>, [h_1=4<i:ve_way>]=4<o:ve_fp_way,i:ve_fp_way>] ] (8)"},
      {"local reduce of a missing lane label", stream(2, 8),
       VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"ve_fp_way"}, true, StoreMode::Blocking}},
       false, "[ P: [p_1=2] | H: [n_1=2, [h_4=2]=2<o:ve_way>, [h_1=4<i:ve_way>]=4<o:ve_fp_way,i:ve_fp_way>] ] (8)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(output_shape(c.op, c.input, c.has_original)), c.expected) << c.name;
}

TEST(VePassShapeRules, SplitThenConcat) {
  for (SplitConcatMode mode : {SplitConcatMode::Bypass, SplitConcatMode::Buffering}) {
    const MultiShape input = stream(2, 8);
    const Result<MultiShape> split = output_shape(VePassOp{VePassOp::Split{mode}}, input, false);
    ASSERT_TRUE(split.has_value()) << split.error().message();
    EXPECT_EQ(shown(output_shape(VePassOp{VePassOp::Concat{mode}}, *split, false)),
              mode == SplitConcatMode::Bypass ? "[ P: [p_1=2] | H: [[n_1=2, h_1=4]=8<o:ve_way,i:ve_way>] ] (8)"
                                              : "[ P: [p_1=2] | H: [n_1=2, [h_1=8]=8<o:ve_way,i:ve_way>] ] (8)")
        << enum_name(mode);
  }
}

}  // namespace
}  // namespace korvane::tu

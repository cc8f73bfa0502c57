#include "ir_common/multi_shape/array_view.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

AxisTagSizeStride axs(std::string_view label, uint64_t label_stride, uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(label), label_stride), size, stride};
}

std::string text(const std::vector<AxisTagSizeStride>& axes) { return fmt::format("{}", Projection{axes, 0}); }

using korvane::testkit::panic_text;

TEST(MultiArrayView, RelabelTileAxes) {
  const AxisTagSizeStride none_tag{AxisTag::none(), 3, 7};
  struct Case {
    const char* name;
    std::vector<AxisTagSizeStride> axes;
    std::string want;
  };
  const Case cases[] = {
      {"all tiles get row-major strides",
       {axs("tile-a", 1, 2, 9), axs("tile_b", 1, 3, 9), axs("tilec", 1, 4, 9)},
       "0+[#_12=2:9, #_4=3:9, #_1=4:9]"},
      {"# is relabelled like a tile", {axs("#", 5, 2, 1), axs("x", 1, 3, 1)}, "0+[#_3=2:1, x_1=3:1]"},
      {"exactly tile", {axs("tile", 1, 2, 1)}, "0+[#_1=2:1]"},
      {"short and capital labels stay",
       {axs("til", 1, 2, 1), axs("ti", 1, 2, 1), axs("Tile", 1, 2, 1), axs("##", 1, 2, 1)},
       "0+[til_1=2:1, ti_1=2:1, Tile_1=2:1, ##_1=2:1]"},
      {"other tag kinds stay", {none_tag, axs("tile", 1, 2, 1)}, "0+[None=3:7, #_1=2:1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Projection p{c.axes, 0};
    relabel_tile_axes(p);
    EXPECT_EQ(fmt::format("{}", p), c.want);
  }
  Projection zero{{axs("a", 1, 0, 1)}, 0};
  EXPECT_EQ(panic_text([&] { relabel_tile_axes(zero); }), "attempt to divide by zero");
}

TEST(MultiArrayView, DropZeroStrideAxes) {
  struct Case {
    ShapeWithStride in;
    ShapeWithStride want;
  };
  const Case cases[] = {
      {{{4, 1, 8}, {8, 0, 1}}, {{4, 8}, {8, 1}}},
      {{{}, {}}, {{}, {}}},
      {{{2, 3}, {0, 0}}, {{}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_zero_stride_axes(c.in), c.want);
  EXPECT_EQ(panic_text([] { drop_zero_stride_axes({{1, 2}, {1}}); }),
            "itertools: .zip_eq() reached end of one iterator before the other");
}

MultiShapeArrayView direct_view() {
  MultiShapeArrayView v;
  v.compact_axes = {AxisTagSize{AxisTag::from_label("a"), 2}, AxisTagSize{AxisTag::from_label("b"), 3},
                    AxisTagSize{AxisTag::from_label("c"), 4}};
  ExtProjection p;
  p.projection = Projection{{axs("a", 1, 2, 0), axs("b", 1, 3, 0), axs("c", 1, 4, 0)}, 0};
  v.projections.push_back(p);
  p.projection = Projection{{axs("a", 1, 2, 1), axs("b", 1, 3, 2), axs("c", 1, 4, 6)}, 5};
  v.projections.push_back(p);
  return v;
}

TEST(MultiArrayView, LayoutsAndTags) {
  const MultiShapeArrayView v = direct_view();
  const ProjectionLayout compact = v.projection_layout(std::nullopt);
  EXPECT_EQ(compact, (ProjectionLayout{{{2, 3, 4}, {12, 4, 1}}, {0}}));
  EXPECT_EQ(v.projection_layout(std::nullopt), compact);
  EXPECT_EQ(v.projection_layout(1), (ProjectionLayout{{{2, 3, 4}, {1, 2, 6}}, {5}}));

  EXPECT_TRUE(v.axis_tags(0).empty());
  EXPECT_EQ(v.axis_tags(std::nullopt).size(), 3u);
  EXPECT_EQ(v.axis_tags(1).size(), 3u);

  MultiShapeArrayView chunked = v;
  chunked.outer_axis_count = 1;
  EXPECT_EQ(chunked.projection_layout(std::nullopt), (ProjectionLayout{{{3, 4}, {4, 1}}, {0, 12}}));
  EXPECT_EQ(chunked.projection_layout(1), (ProjectionLayout{{{3, 4}, {2, 6}}, {5, 6}}));

  EXPECT_EQ(panic_text([&] { v.projection_layout(2); }), "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(panic_text([&] { v.axis_tags(2); }), "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(panic_text([&] { chunked.axis_tags(std::nullopt); }),
            "assertion `left == right` failed\n  left: 1\n right: 0");
  EXPECT_EQ(panic_text([&] { v.get_element_type(); }), "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(MultiShapeArrayView(v).with_element_type(ElementType(ElementType::Bfloat16{})).get_element_type(),
            ElementType(ElementType::Bfloat16{}));
}

TEST(MultiArrayView, CarveUnitAxis) {
  struct Case {
    const char* name;
    std::vector<AxisTagSizeStride> axes;
    AxisTagSize unit;
    std::string want;  // the axes or the error
  };
  const Case cases[] = {
      {"split below and above", {axs("h", 1, 8, 1)}, AxisTagSize{AxisTag::label_stride("h", 2), 2},
       "0+[h_4=2:4, h_2=2:2, h_1=2:1]"},
      {"not a multiple", {axs("h", 2, 6, 1)}, AxisTagSize{AxisTag::label_stride("h", 3), 2}, "cannot exactly div 3 / 2"},
      {"unlabelled unit axis", {axs("h", 1, 8, 1)}, AxisTagSize{AxisTag::none(), 2}, "unit_axis should be LabelStride"},
      {"no axis of the label", {axs("w", 1, 8, 1)}, AxisTagSize{AxisTag::label_stride("h", 1), 2}, "0+[w_1=8:1]"},
      {"unit at the inner end", {axs("h", 1, 8, 1)}, AxisTagSize{AxisTag::label_stride("h", 1), 4},
       "0+[h_4=2:4, h_1=4:1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto axes = c.axes;
    auto r = carve_unit_axis(axes, c.unit);
    EXPECT_EQ(r ? text(axes) : r.error().message(), c.want);
  }
}

TEST(MultiArrayView, FactorizeProjections) {
  struct Case {
    const char* name;
    std::vector<std::vector<AxisTagSizeStride>> lists;
    std::string want;  // the lists joined by " | " or the error
  };
  const Case cases[] = {
      {"one list", {{axs("h", 1, 4, 1)}}, "0+[h_1=4:1]"},
      {"none", {}, ""},
      {"different volumes", {{axs("h", 1, 12, 1)}, {axs("h", 1, 24, 1)}}, "is_same_counts (false) != true (true)"},
      {"second pass", {{axs("h", 1, 4, 1)}, {axs("h", 2, 2, 2), axs("h", 1, 2, 1)}},
       "0+[h_2=2:2, h_1=2:1] | 0+[h_2=2:2, h_1=2:1]"},
      {"already equal", {{axs("a", 1, 2, 3)}, {axs("a", 1, 2, 1)}}, "0+[a_1=2:3] | 0+[a_1=2:1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lists = c.lists;
    std::vector<std::vector<AxisTagSizeStride>*> refs;
    for (auto& l : lists) refs.push_back(&l);
    auto r = factorize_projections(refs);
    std::string got;
    for (const auto& l : lists) got += (got.empty() ? "" : " | ") + text(l);
    EXPECT_EQ(r ? got : r.error().message(), c.want);
  }
}

TEST(MultiArrayView, SplitIndirectTags) {
  auto x = [](uint64_t s) { return AxisTag::label_stride("x", s); };
  struct Case {
    const char* name;
    AxisTagSize axis;
    // (tag stride, id, position stride) of the map afterwards.
    std::vector<std::array<uint64_t, 3>> tags;
    PositionExtents extents;
  };
  const Case cases[] = {
      {"outer, axis and inner", AxisTagSize{x(2), 3}, {{1, 0, 1}, {2, 0, 2}, {6, 0, 6}},
       {{{0, 1}, 2}, {{0, 2}, 3}, {{0, 6}, 2}}},
      {"no outer part", AxisTagSize{x(6), 2}, {{1, 0, 1}, {6, 0, 6}}, {{{0, 1}, 6}, {{0, 6}, 2}}},
      {"outside the span", AxisTagSize{x(12), 2}, {{1, 0, 1}}, {{{0, 1}, 12}}},
      {"the axis itself", AxisTagSize{x(1), 12}, {{1, 0, 1}}, {{{0, 1}, 12}}},
      {"other label", AxisTagSize{AxisTag::label_stride("y", 2), 3}, {{1, 0, 1}}, {{{0, 1}, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndirectMap map;
    map.tag_to_indirect_tag.emplace(x(1), IndirectTag{0, 1});
    PositionExtents extents{{{0, 1}, 12}};
    split_indirect_tags(map, c.axis, extents);
    std::vector<std::array<uint64_t, 3>> got;
    for (const auto& [t, ind] : map.tag_to_indirect_tag) got.push_back({t.stride(), ind.id, ind.stride});
    EXPECT_EQ(got, c.tags);
    EXPECT_EQ(extents, c.extents);
  }
  IndirectMap map;
  map.tag_to_indirect_tag.emplace(x(1), IndirectTag{0, 1});
  PositionExtents extents{{{0, 1}, 12}};
  EXPECT_THROW(split_indirect_tags(map, AxisTagSize{x(5), 2}, extents), Panic);
}

TEST(MultiArrayView, NewView) {
  const MultiShape base = one_class(H, list({ax("a", 4), ax("b", 8)}));
  auto request = [](MultiShape ram) { return ArrayViewRequest{std::move(ram), ProjectionOptions::for_class(false, H, false)}; };

  std::vector<ArrayViewRequest> one;
  one.push_back(request(one_class(H, list({ax("b", 8), ax("a", 4)}))));
  auto v = MultiShapeArrayView::new_view(base, std::move(one));
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_FALSE(v->element_type);
  EXPECT_EQ(v->outer_axis_count, 0u);
  ASSERT_EQ(v->projections.size(), 1u);
  EXPECT_EQ(fmt::format("{}", v->projections[0].projection), "0+[a_1=4:1, b_1=8:4]");
  EXPECT_EQ(v->compact_axes, (std::vector<AxisTagSize>{{AxisTag::from_label("a"), 4}, {AxisTag::from_label("b"), 8}}));
  EXPECT_EQ(v->projection_layout(0), (ProjectionLayout{{{4, 8}, {1, 4}}, {0}}));

  std::vector<ArrayViewRequest> two;
  two.push_back(request(one_class(H, list({ax("a", 4), ax("b", 8)}))));
  two.push_back(request(one_class(H, list({ax("b", 8), ax("a", 4)}))));
  v = MultiShapeArrayView::new_view(base, std::move(two));
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->projections.size(), 2u);
  EXPECT_EQ(v->projection_layout(1), (ProjectionLayout{{{4, 8}, {1, 4}}, {0}}));
  EXPECT_EQ(v->axis_tags(0).size(), 2u);

  std::vector<ArrayViewRequest> bad;
  bad.push_back(request(one_class(H, list({ax("a", 4), ax("b", 8)}))));
  MultiShape late = one_class(H, list({ax("a", 2), ax("b", 8)}));
  late.offset_shape.add_offset(AxisTag::from_label("a"), 2);
  bad.push_back(request(std::move(late)));
  MultiShape sliced_base = base;
  sliced_base.offset_shape.add_offset(AxisTag::from_label("a"), 1);
  v = MultiShapeArrayView::new_view(sliced_base, std::move(bad));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "Condition failed: `s_offset >= r_offset`");

  EXPECT_EQ(panic_text([&] { (void)MultiShapeArrayView::new_view(base, {}); }),
            "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace korvane

#include "ir_common/dma/korvops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/panic_text.h"
#include "ir_common/shape/buffer_shape.h"

namespace korvane {
namespace {

using korvops::DEFAULT_MERGE_LIMIT;

AxisTag L(const char* label, uint64_t stride = 1) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }
AxisTagSizeStride ax(AxisTag tag, uint64_t size, int64_t stride) { return AxisTagSizeStride{std::move(tag), size, stride}; }
AxisTagSizeStride nx(uint64_t size, int64_t stride) { return ax(AxisTag::none(), size, stride); }
StridedShape shape(std::vector<AxisTagSizeStride> axes, uint64_t offset = 0) { return StridedShape{std::move(axes), offset}; }

std::vector<std::pair<uint64_t, int64_t>> sizes_strides(const std::vector<AxisTagSizeStride>& axes) {
  std::vector<std::pair<uint64_t, int64_t>> out;
  for (const auto& a : axes) out.emplace_back(a.size, a.stride);
  return out;
}

using korvane::testkit::panic_text;

TEST(KorvopsVocabulary, ContiguousAndWithTags) {
  const std::vector<AxisTagSize> axes{{L("a"), 2}, {L("b"), 3}, {L("c"), 4}};
  const StridedShape s = korvops::contiguous(axes);
  EXPECT_EQ(s, shape({ax(L("a"), 2, 12), ax(L("b"), 3, 4), ax(L("c"), 4, 1)}));
  EXPECT_EQ(korvops::contiguous({}), StridedShape{});

  Result<StridedShape> bad = korvops::with_tags(s, std::vector<AxisTag>{L("x"), L("y")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "expected 3 tag(s) but got 2 tag(s)");
  Result<StridedShape> good = korvops::with_tags(s, std::vector<AxisTag>{L("x"), L("y"), AxisTag::none()});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, shape({ax(L("x"), 2, 12), ax(L("y"), 3, 4), nx(4, 1)}));
}

TEST(KorvopsVocabulary, AlignedOuter) {
  struct Case {
    std::vector<AxisTagSize> tail;
    uint64_t alignment;
    std::vector<std::pair<uint64_t, int64_t>> expected;
  };
  const std::vector<Case> cases{
      {{{L("y"), 3}, {L("z"), 5}}, 8, {{2, 16}, {3, 5}, {5, 1}}},
      {{{L("y"), 3}, {L("z"), 5}}, 5, {{2, 15}, {3, 5}, {5, 1}}},
      {{}, 8, {{2, 8}}},
  };
  for (const Case& c : cases) {
    BufferShape b;
    b.in_slice_shape = {{L("x"), 2}};
    b.tail_shape = c.tail;
    b.tail_shape_alignment = c.alignment;
    const StridedShape s = korvops::strided_shape_with_aligned_outer(b);
    EXPECT_EQ(sizes_strides(s.axes), c.expected) << c.alignment;
    EXPECT_EQ(s.axes[0].tag, L("x"));
    EXPECT_EQ(s.offset, 0u);
  }
  BufferShape zero;
  zero.tail_shape_alignment = 0;
  EXPECT_EQ(panic_text([&] { korvops::strided_shape_with_aligned_outer(zero); }),
            "assertion `left != right` failed\n  left: 0\n right: 0");
}

TEST(KorvopsVocabulary, ExtentOffsetAndPositions) {
  const StridedShape s = shape({nx(4, 3), nx(2, 1)}, 10);
  EXPECT_EQ(korvops::extent(s), 11u);
  EXPECT_EQ(korvops::extent(StridedShape{}), 1u);
  EXPECT_EQ(panic_text([] { korvops::extent(shape({nx(2, -1)})); }), "stride shouldn't be negative");

  const std::vector<uint64_t> idx{2, 1};
  EXPECT_EQ(korvops::offset_of(s, idx), 17u);
  const std::vector<uint64_t> too_big{4, 0};
  EXPECT_EQ(panic_text([&] { korvops::offset_of(s, too_big); }), "assertion failed: i < axis.size");
  const std::vector<uint64_t> one{1};
  EXPECT_NE(panic_text([&] { korvops::offset_of(s, one); }), "<no panic>");

  struct Case {
    StridedShape shape;
    uint64_t position;
    std::vector<uint64_t> indices;
    std::string error;
  };
  const std::vector<Case> cases{
      {s, 17, {2, 1}, ""},
      {s, 18, {2, 2}, ""},
      {shape({nx(4, 3)}), 5, {}, "position: 5, self: 0+[None=4:3]: pos (2) != 0 (0)"},
      {shape({nx(2, 1), nx(4, 3)}), 0, {}, "Condition failed: `self.is_standard_layout()`"},
  };
  for (const Case& c : cases) {
    Result<std::vector<uint64_t>> r = korvops::position_to_index(c.shape, c.position);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.indices);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(panic_text([] { (void)korvops::position_to_index(shape({nx(1, 0)}), 3); }), "attempt to divide by zero");
  EXPECT_TRUE(korvops::is_standard_layout(shape({nx(2, -8), nx(4, 2)})));
  EXPECT_FALSE(korvops::is_standard_layout(shape({nx(2, 7), nx(4, 2)})));
}

TEST(KorvopsVocabulary, SelectorsAndRetainTag) {
  const std::vector<AxisTagSizeStride> empty;
  EXPECT_EQ(korvops::find_axis(AxisSelector::Last{}, std::span<const AxisTagSizeStride>(empty)), std::nullopt);
  const std::vector<AxisTagSizeStride> three{ax(L("a"), 2, 1), ax(L("t"), 2, 1), ax(L("t"), 2, 1)};
  const std::span<const AxisTagSizeStride> view(three);
  EXPECT_EQ(korvops::find_axis(AxisSelector::LastIndex{0}, view), 2u);
  EXPECT_EQ(korvops::find_axis(AxisSelector::LastIndex{3}, view), std::nullopt);
  EXPECT_EQ(korvops::find_axis(AxisSelector(L("t")), view), 1u);
  EXPECT_EQ(korvops::find_axis(AxisSelector::AfterLast{}, view), 3u);

  StridedShape s{three, 0};
  korvops::retain_tag(s, std::optional<AxisTag>(L("t")));
  EXPECT_EQ(s.axes[0].tag, AxisTag::none());
  EXPECT_EQ(s.axes[1].tag, L("t"));
  EXPECT_EQ(s.axes[2].tag, AxisTag::none());

  StridedShape ends{three, 0};
  const std::vector<AxisSelector> outer_and_last{AxisSelector::Index{0}, AxisSelector::Last{}};
  korvops::retain_tag(ends, outer_and_last);
  EXPECT_EQ(ends.axes[0].tag, L("a"));
  EXPECT_EQ(ends.axes[1].tag, AxisTag::none());
  EXPECT_EQ(ends.axes[2].tag, L("t"));

  StridedShape after{three, 0};
  const std::vector<AxisSelector> after_last{AxisSelector::AfterLast{}};
  korvops::retain_tag(after, after_last);
  for (const auto& a : after.axes) EXPECT_EQ(a.tag, AxisTag::none());

  StridedShape missing{three, 0};
  EXPECT_NE(panic_text([&] { korvops::retain_tag(missing, std::optional<AxisTag>(L("zz"))); }), "<no panic>");
}

TEST(KorvopsVocabulary, AxisTable) {
  const std::vector<AxisTagSizeStride> axes{ax(L("a"), 2, 12), nx(3, 1)};
  EXPECT_EQ(korvops::axis_table(axes),
            "┌─────┬──────┐\n"
            "│ a_1 │ None │\n"
            "├─────┼──────┤\n"
            "│ 2   │ 3    │\n"
            "├─────┼──────┤\n"
            "│ 12  │ 1    │\n"
            "└─────┴──────┘\n");
  EXPECT_EQ(korvops::axis_table({}), "");
}

TEST(KorvopsSingleAxisEdits, SplitAxis) {
  StridedShape s = shape({ax(L("a"), 6, 1)});
  auto parts = korvops::split_axis(s, AxisSelector::Index{0}, 3);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(*parts->first, ax(L("a", 3), 2, 3));
  EXPECT_EQ(*parts->second, ax(L("a"), 3, 1));
  EXPECT_EQ(s.axes.size(), 2u);

  StridedShape t = shape({ax(L("a"), 6, 1)});
  EXPECT_FALSE(korvops::split_axis(t, AxisSelector::Index{0}, 4).has_value());
  EXPECT_EQ(t, shape({ax(L("a"), 6, 1)}));
  StridedShape three = shape({nx(2, 1), nx(2, 1), nx(2, 1)});
  EXPECT_FALSE(korvops::split_axis(three, AxisSelector::Index{5}, 2).has_value());
  EXPECT_EQ(panic_text([&] { korvops::split_axis(three, AxisSelector::AfterLast{}, 2); }),
            "internal error: entered unreachable code");
  StridedShape empty_axis = shape({nx(0, 1)});
  EXPECT_NE(panic_text([&] { korvops::split_axis(empty_axis, AxisSelector::Last{}, 2); }), "<no panic>");
  EXPECT_EQ(panic_text([&] { korvops::split_axis(three, AxisSelector::Last{}, 0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(KorvopsSingleAxisEdits, InsertStridePadRemove) {
  StridedShape s = shape({nx(2, 4), nx(4, 1)});
  korvops::insert_axis(s, AxisSelector::AfterLast{}, ax(L("x"), 1, 0));
  EXPECT_EQ(s.axes.back(), ax(L("x"), 1, 0));
  korvops::insert_axis(s, AxisSelector::Index{0}, ax(L("y"), 3, 8));
  EXPECT_EQ(s.axes.front(), ax(L("y"), 3, 8));
  EXPECT_EQ(s.axes.size(), 4u);
  EXPECT_NE(panic_text([&] { korvops::insert_axis(s, AxisSelector::Index{4}, nx(1, 1)); }), "<no panic>");

  StridedShape c = shape({nx(5, 3)});
  korvops::stride_axis(c, AxisSelector::Last{}, 2);
  EXPECT_EQ(c.axes[0], nx(3, 6));
  StridedShape e = shape({nx(5, 3)});
  Result<StridedShape*> r = korvops::stride_axis_exact(e, AxisSelector::Last{}, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to stride_exact");
  EXPECT_EQ(e.axes[0], nx(5, 6));  // the stride is multiplied first
  StridedShape ok = shape({nx(6, 3)});
  ASSERT_TRUE(korvops::stride_axis_exact(ok, AxisSelector::Last{}, 2).has_value());
  EXPECT_EQ(ok.axes[0], nx(3, 6));
  EXPECT_NE(panic_text([&] { korvops::stride_axis(ok, AxisSelector::AfterLast{}, 2); }), "<no panic>");
  EXPECT_EQ(panic_text([&] { korvops::stride_axis(ok, AxisSelector::Last{}, 0); }), "attempt to divide by zero");

  for (auto [size, padded] : std::vector<std::pair<uint64_t, uint64_t>>{{1, 4}, {4, 4}, {5, 8}}) {
    StridedShape p = shape({nx(size, 1)});
    korvops::pad_axis(p, AxisSelector::Index{0}, 4);
    EXPECT_EQ(p.axes[0].size, padded) << size;
  }
  EXPECT_EQ(panic_text([&] { korvops::pad_axis(ok, AxisSelector::Last{}, 0); }),
            "attempt to calculate the remainder with a divisor of zero");

  StridedShape three = shape({nx(2, 1), nx(3, 1), nx(4, 1)}, 7);
  korvops::remove_axis(three, 3);
  EXPECT_EQ(three.axes.size(), 3u);
  korvops::remove_axis(three, 1);
  EXPECT_EQ(sizes_strides(three.axes), (std::vector<std::pair<uint64_t, int64_t>>{{2, 1}, {4, 1}}));
  EXPECT_EQ(three.offset, 7u);
}

TEST(KorvopsCoalescing, Ranges) {
  struct Case {
    std::string name;
    std::vector<AxisTagSizeStride> axes;
    bool merge;
    bool keep;
    std::optional<uint64_t> limit;
    std::vector<std::pair<uint64_t, int64_t>> expected;
  };
  const std::vector<Case> cases{
      {"unit dropped, merged", {nx(4, 8), nx(1, 100), nx(8, 1)}, true, false, {}, {{32, 1}}},
      {"three merge", {nx(4, 8), nx(2, 4), nx(4, 1)}, true, false, {}, {{32, 1}}},
      {"limit stops", {nx(256, 256), nx(256, 1)}, true, false, {}, {{256, 256}, {256, 1}}},
      {"larger limit", {nx(256, 256), nx(256, 1)}, true, false, 65536, {{65536, 1}}},
      {"300 x 300", {nx(300, 300), nx(300, 1)}, true, false, {}, {{300, 300}, {300, 1}}},
      {"not contiguous", {nx(4, 9), nx(8, 1)}, true, false, {}, {{4, 9}, {8, 1}}},
      {"no merge drops units", {nx(4, 8), nx(1, 3), nx(0, 5), nx(8, 1)}, false, false, {}, {{4, 8}, {8, 1}}},
      {"merge drops empty", {nx(4, 8), nx(0, 3), nx(8, 1)}, true, false, {}, {{32, 1}}},
      {"keep units", {nx(4, 8), nx(1, 8), nx(8, 1)}, true, true, {}, {{32, 1}}},
      {"keep units apart", {nx(4, 8), nx(1, 3), nx(8, 1)}, true, true, {}, {{4, 8}, {1, 3}, {8, 1}}},
      {"keep units merge", {nx(4, 8), nx(8, 1), nx(1, 1)}, true, true, {}, {{32, 1}}},
  };
  for (const Case& c : cases) {
    StridedShape s{c.axes, 3};
    korvops::coalesce_range(s, 0, c.axes.size(), c.merge, c.keep, c.limit);
    EXPECT_EQ(sizes_strides(s.axes), c.expected) << c.name;
    EXPECT_EQ(s.offset, 3u);
  }
  StridedShape s = shape({nx(4, 8), nx(8, 1)});
  korvops::coalesce_range(s, 1, 1, true, false);
  EXPECT_EQ(s.axes.size(), 2u);
  EXPECT_EQ(panic_text([&] { korvops::coalesce_range(s, 0, 3, true, false); }),
            "range end index 3 out of range for slice of length 2");

  // Labels merge only when their label strides continue each other.
  StridedShape labelled = shape({ax(L("h", 4), 2, 4), ax(L("h"), 4, 1), ax(L("w"), 3, 1)});
  korvops::coalesce_range(labelled, 0, 2, true, false);
  EXPECT_EQ(labelled.axes[0], ax(L("h"), 8, 1));
  StridedShape clash = shape({ax(L("h", 8), 2, 4), ax(L("h"), 4, 1)});
  korvops::coalesce_range(clash, 0, 2, true, false);
  EXPECT_EQ(clash.axes.size(), 2u);
}

TEST(KorvopsCoalescing, Between) {
  const std::vector<AxisTagSizeStride> axes{nx(2, 8), nx(1, 4), nx(4, 1)};
  StridedShape none{axes, 0};
  const std::vector<AxisSelector> nothing{AxisSelector::Tag{L("zz")}};
  korvops::coalesce_between(none, nothing, true);
  EXPECT_EQ(sizes_strides(none.axes), (std::vector<std::pair<uint64_t, int64_t>>{{2, 8}, {4, 1}}));

  StridedShape kept{{nx(2, 4), nx(1, 4), nx(4, 1)}, 0};
  const std::vector<AxisSelector> middle{AxisSelector::Index{1}};
  korvops::coalesce_between(kept, middle, true);
  EXPECT_EQ(sizes_strides(kept.axes), (std::vector<std::pair<uint64_t, int64_t>>{{2, 4}, {1, 4}, {4, 1}}));

  std::vector<AxisTagSizeStride> list{nx(2, 8), nx(4, 2), nx(2, 1), nx(1, 1)};
  korvops::merge_axes_except(list, true, AxisSelector(AxisSelector::Last{}));
  EXPECT_EQ(sizes_strides(list), (std::vector<std::pair<uint64_t, int64_t>>{{16, 1}, {1, 1}}));
  std::vector<AxisTagSizeStride> empty;
  korvops::merge_axes_except(empty, true, AxisSelector(AxisSelector::Last{}));
  EXPECT_TRUE(empty.empty());
}

TEST(KorvopsAxisListEdits, UnfoldClearRemove) {
  std::vector<AxisTagSizeStride> axes{ax(L("h"), 10, 4), nx(5, 1)};
  korvops::unfold_axis(axes, 0, 3);
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_EQ(axes[0], ax(L("h/f"), 8, 4));
  EXPECT_EQ(axes[1], ax(L("h/w"), 3, 4));
  korvops::unfold_axis_by_tag(axes, AxisTag::none(), 5);
  EXPECT_EQ(axes[2], nx(1, 1));
  EXPECT_EQ(axes[3], nx(5, 1));
  EXPECT_NE(panic_text([&] { korvops::unfold_axis(axes, 9, 1); }), "<no panic>");
  EXPECT_NE(panic_text([&] { korvops::unfold_axis_by_tag(axes, L("q"), 1); }), "<no panic>");

  std::vector<AxisTagSizeStride> tagged{ax(L("a"), 2, 1), ax(AxisTag::broadcast(), 2, 0), nx(2, 1),
                                        ax(L("c"), 2, 1)};
  std::vector<AxisTagSizeStride> cleared = tagged;
  const std::vector<AxisSelector> last{AxisSelector::Last{}};
  korvops::clear_tags_except(cleared, last);
  EXPECT_EQ(cleared[0].tag, AxisTag::none());
  EXPECT_EQ(cleared[1].tag, AxisTag::none());
  EXPECT_EQ(cleared[3].tag, L("c"));

  std::vector<AxisTagSizeStride> removing = tagged;
  EXPECT_EQ(korvops::remove_axis_by_label(removing, "B"), ax(AxisTag::broadcast(), 2, 0));
  EXPECT_EQ(korvops::remove_axis_by_label(removing, ""), nx(2, 1));
  EXPECT_EQ(korvops::remove_axis_by_label(removing, "zz"), std::nullopt);
  EXPECT_EQ(removing.size(), 2u);
}

}  // namespace
}  // namespace korvane

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/error.h"
#include "base/panic_text.h"
#include "config/global.h"
#include "ir_common/axis/axis_tag.h"

namespace korvane {
namespace {

AxisTag ls(std::string label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel(std::move(label)), stride); }
AxisTagSize ts(std::string label, uint64_t stride, uint64_t size) { return AxisTagSize{ls(std::move(label), stride), size}; }
AxisTagSizeStride tss(AxisTag tag, uint64_t size, int64_t stride) { return AxisTagSizeStride{std::move(tag), size, stride}; }
AxisTagSizeStride k(uint64_t tag_stride, uint64_t size, int64_t stride) { return tss(ls("k", tag_stride), size, stride); }
AxisTag sparse_tag(std::string label, uint64_t stride) {
  return AxisTag::sparse(SparseAxis{"s", 8, 1}, AxisTagLabel(std::move(label)), stride);
}

using korvane::testkit::panic_text;

constexpr const char* kRemZero = "attempt to calculate the remainder with a divisor of zero";
constexpr const char* kDivZero = "attempt to divide by zero";
constexpr const char* kTryFrom = "called `Result::unwrap()` on an `Err` value: TryFromIntError(())";

std::string texts(const std::vector<AxisTagSize>& axes) { return fmt::format("{}", fmt::join(axes, ", ")); }
std::string texts(const std::vector<AxisTagSizeStride>& axes) { return fmt::format("{}", fmt::join(axes, ", ")); }

TEST(AxisTagSize, Split) {
  struct Case {
    AxisTagSize axis;
    uint64_t k;
    std::string inner;
    std::string outer;  // "" when the split fails
  };
  const Case cases[] = {
      {ts("C", 2, 12), 4, "C_2=4", "C_8=3"},
      {ts("C", 2, 12), 5, "C_2=12", ""},
      {AxisTagSize{AxisTag::broadcast(), 6}, 3, "Broadcast=3", "Broadcast=2"},
      {AxisTagSize{AxisTag::none(), 6}, 3, "None=3", "None=2"},
      {AxisTagSize{sparse_tag("k", 2), 6}, 3, "s$k_2=3", "s$k_6=2"},
  };
  for (const Case& c : cases) {
    AxisTagSize axis = c.axis;
    std::optional<AxisTagSize> outer = axis.split(c.k);
    EXPECT_EQ(axis.to_string(), c.inner);
    EXPECT_EQ(outer ? outer->to_string() : "", c.outer);
  }
  AxisTagSize axis = ts("C", 1, 4);
  EXPECT_EQ(panic_text([&] { (void)axis.split(0); }), kRemZero);
}

TEST(AxisTagSize, Factorize) {
  struct Case {
    uint64_t size;
    uint64_t limit;
    bool ascending;
    std::string expected;
  };
  const Case cases[] = {
      {12, 3, true, "k_1=2, k_2=2, k_4=3"},
      {12, 100, false, "k_1=3, k_3=2, k_6=2"},
      {30, 3, true, "k_1=2, k_2=3, k_6=5"},
      {30, 1, true, "k_1=30"},
      {1, 10, true, ""},
      {0, 10, true, ""},
      {7, 10, true, "k_1=7"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(texts(ts("k", 1, c.size).factorize(c.limit, c.ascending)), c.expected) << c.size;
}

TEST(AxisTagSize, Overlap) {
  struct Case {
    AxisTagSize a, b;
    std::string expected;
  };
  const Case cases[] = {
      {ts("H", 1, 8), ts("H", 4, 4), "H_4=2"},
      {ts("H", 4, 4), ts("H", 1, 8), "H_4=2"},
      {ts("H", 1, 4), ts("H", 4, 4), ""},
      {ts("H", 1, 8), ts("W", 4, 4), ""},
      {AxisTagSize{AxisTag::mod_skewed("H", 1, ts("h", 1, 2)), 8}, ts("H", 4, 4), ""},
  };
  for (const Case& c : cases) {
    std::optional<AxisTagSize> o = AxisTagSize::overlap(c.a, c.b);
    EXPECT_EQ(o ? o->to_string() : "", c.expected) << c.a.to_string() << " " << c.b.to_string();
  }
}

TEST(AxisTagSize, Subtract) {
  struct Case {
    AxisTagSize a, b;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {ts("W", 1, 16), ts("W", 4, 2), "W_8=2, W_1=4"},
      {ts("W", 1, 16), ts("W", 1, 4), "W_4=4"},
      {ts("W", 1, 16), ts("W", 2, 8), "W_1=2"},
      {ts("W", 1, 16), ts("W", 1, 16), ""},
      {ts("W", 1, 16), ts("W", 3, 2), std::nullopt},
      {ts("W", 1, 16), ts("H", 4, 2), std::nullopt},
      {ts("W", 1, 16), ts("W", 4, 0), std::nullopt},
      {AxisTagSize{AxisTag::broadcast(), 16}, ts("W", 4, 2), std::nullopt},
      {ts("W", uint64_t{1} << 63, 16), ts("W", 4, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = AxisTagSize::subtract(c.a, c.b);
    EXPECT_EQ(r ? std::optional<std::string>(texts(*r)) : std::nullopt, c.expected)
        << c.a.to_string() << " " << c.b.to_string();
  }
}

TEST(AxisTagSize, SplitAround) {
  std::optional<std::vector<AxisTagSize>> r = ts("k", 1, 12).split_around(ts("k", 4, 3));
  ASSERT_TRUE(r);
  EXPECT_EQ(texts(*r), "k_12=1, k_1=4");
  EXPECT_FALSE(ts("k", 2, 12).split_around(ts("k", 3, 3)));
  EXPECT_FALSE(ts("k", 1, 12).split_around(ts("j", 4, 3)));
  EXPECT_EQ(panic_text([] { (void)ts("k", 0, 12).split_around(ts("k", 4, 3)); }), kRemZero);
  EXPECT_EQ(panic_text([] { (void)ts("k", 1, 12).split_around(ts("k", 4, 0)); }), kRemZero);
}

TEST(AxisTagSize, DynamicAxes) {
  EXPECT_EQ(ts("k", 2, 5).to_dynamic(), (DynamicAxisTagSize{ls("k", 2), SymExpr(5)}));
  EXPECT_EQ(panic_text([] { (void)ts("k", 2, uint64_t{1} << 63).to_dynamic(); }),
            "called `Result::unwrap()` on an `Err` value: out of range integral type conversion attempted");

  const IntBindings bindings = {{"n", 3}, {"m", -1}};
  DynamicAxisTagSize axis{AxisTag::label_symbolic_stride("k", SymExpr::mul(SymExpr::var("n"), SymExpr(2))),
                          SymExpr::var("n")};
  axis.substitute(bindings);
  EXPECT_EQ(axis, (DynamicAxisTagSize{ls("k", 6), SymExpr(3)}));
  DynamicAxisTagSize open{AxisTag::label_symbolic_stride("k", SymExpr::var("q")), SymExpr::var("q")};
  open.substitute(bindings);
  EXPECT_EQ(open, (DynamicAxisTagSize{AxisTag::label_symbolic_stride("k", SymExpr::var("q")), SymExpr::var("q")}));
  DynamicAxisTagSize negative{AxisTag::label_symbolic_stride("k", SymExpr::var("m")), SymExpr(1)};
  EXPECT_NE(panic_text([&] { negative.substitute(bindings); }), "<no panic>");

  std::vector<AxisTagSize> axes = {ts("a", 2, 1)};
  const std::pair<std::string_view, uint64_t> labels[] = {{"h", 4}, {"w", 8}};
  axis_tag_sizes_from_labels(axes, labels);
  EXPECT_EQ(texts(axes), "a_2=1, h_1=4, w_1=8");
}

TEST(AxisTagSizeStride, StrideChanges) {
  AxisTagSizeStride a = k(1, 12, 2);
  a.stride_exact(4);
  EXPECT_EQ(a, k(1, 3, 8));
  AxisTagSizeStride b = k(1, 10, 2);
  b.stride_ceil(4);
  EXPECT_EQ(b, k(1, 3, 8));
  AxisTagSizeStride d = k(1, 4, 8);
  d.dilate(2);
  EXPECT_EQ(d, k(1, 7, 4));
  AxisTagSizeStride e = k(1, 4, 8);
  e.broadcast_at(3, 9);
  EXPECT_EQ(e, k(1, 9, 0));

  struct Stop {
    std::string name;
    std::function<void(AxisTagSizeStride&)> op;
    std::string text;
  };
  const std::vector<Stop> stops = {
      {"ExactNotDividing", [](auto& x) { x.stride_exact(5); }, "failed to stride_exact"},
      {"ExactZero", [](auto& x) { x.stride_exact(0); }, kRemZero},
      {"ExactTooLarge", [](auto& x) { x.stride_exact(uint64_t{1} << 63); }, kTryFrom},
      {"CeilZero", [](auto& x) { x.stride_ceil(0); }, kDivZero},
      {"CeilTooLarge", [](auto& x) { x.stride_ceil(uint64_t{1} << 63); }, kTryFrom},
      {"DilateZero", [](auto& x) { x.dilate(0); }, kDivZero},
      {"DilateEmpty", [](auto& x) { x.size = 0; x.dilate(2); }, "kernel(0) > 0"},
      {"DilateOverflow", [](auto& x) { x.stride = INT64_MIN; x.dilate(~uint64_t{0}); }, "attempt to divide with overflow"},
      {"BroadcastOutside", [](auto& x) { x.broadcast_at(12, 1); }, "assertion failed: elem_index < self.size()"},
      {"SplitEmpty", [](auto& x) { x.size = 0; (void)x.split(2); }, "assertion `left != right` failed\n  left: 0\n right: 0"},
      {"SplitZero", [](auto& x) { (void)x.split(0); }, kRemZero},
      {"SplitCeilZero", [](auto& x) { (void)x.split_ceil(0); }, kDivZero},
      {"SplitCeilTooLarge", [](auto& x) { (void)x.split_ceil(uint64_t{1} << 63); }, kTryFrom},
      {"SplitPaddedNoStride", [](auto& x) { x.tag = AxisTag::broadcast(); (void)x.split_padded(2); },
       "called `Option::unwrap()` on a `None` value"},
      {"SplitPaddedZero", [](auto& x) { (void)x.split_padded(0); }, kDivZero},
  };
  for (const Stop& s : stops) {
    AxisTagSizeStride x = k(1, 12, 2);
    EXPECT_EQ(panic_text([&] { s.op(x); }), s.text) << s.name;
  }
}

TEST(AxisTagSizeStride, Splits) {
  AxisTagSizeStride a = k(1, 12, 2);
  std::optional<AxisTagSizeStride> outer = a.split(4);
  EXPECT_EQ(a, k(1, 4, 2));
  EXPECT_EQ(outer, k(4, 3, 8));
  AxisTagSizeStride unchanged = k(1, 12, 2);
  EXPECT_EQ(unchanged.split(5), std::nullopt);
  EXPECT_EQ(unchanged, k(1, 12, 2));

  AxisTagSizeStride c = k(1, 10, 1);
  EXPECT_EQ(c.split_ceil(4), k(4, 3, 4));
  EXPECT_EQ(c, k(1, 4, 1));
  AxisTagSizeStride small = k(1, 3, 1);
  EXPECT_EQ(small.split_ceil(8), k(8, 1, 8));
  EXPECT_EQ(small.size, 8u);

  auto [o, i] = k(1, 10, 3).split_padded(4);
  EXPECT_EQ(o, k(4, 3, 12));
  EXPECT_EQ(i, k(1, 4, 3));
}

TEST(AxisTagSizeStride, Merging) {
  struct Case {
    AxisTagSizeStride inner, outer;
    bool can_merge;
  };
  const Case cases[] = {
      {k(1, 4, 1), k(4, 3, 4), true},
      {k(1, 4, 1), k(4, 3, 5), false},
      {k(1, 4, 1), k(8, 3, 4), false},
      {tss(AxisTag::broadcast(), 4, 1), tss(AxisTag::broadcast(), 3, 4), true},
      {tss(AxisTag::broadcast(), 4, 1), k(4, 3, 4), false},
      {tss(sparse_tag("k", 1), 4, 1), tss(sparse_tag("k", 4), 3, 4), true},
      {k(1, 4, 1), tss(ls("j", 4), 3, 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inner.can_merge(c.outer), c.can_merge) << c.inner.to_string() << " " << c.outer.to_string();

  AxisTagSizeStride a = k(1, 4, 1);
  EXPECT_FALSE(a.absorb_outer(k(4, 3, 4), 11));
  EXPECT_TRUE(a.absorb_outer(k(4, 3, 4), 12));
  EXPECT_EQ(a, k(1, 12, 1));

  AxisTagSizeStride f = tss(ls("x/f", 1), 3, 2);
  EXPECT_FALSE(f.absorb_fw(tss(ls("x/w", 1), 4, 3)));
  EXPECT_TRUE(f.absorb_fw(tss(ls("x/w", 1), 4, 2)));
  EXPECT_EQ(f, tss(ls("x/f+x/w", 1), 6, 2));
  AxisTagSizeStride g = tss(ls("x/f", 1), 3, 2);
  EXPECT_EQ(panic_text([&] { g.absorb_fw(tss(ls("x/w", 1), 0, 2)); }), "kernel(0) > 0");
  AxisTagSizeStride z = tss(ls("x/f", 1), 0, 2);
  EXPECT_EQ(panic_text([&] { z.absorb_fw(tss(ls("x/w", 1), 2, 2)); }),
            "assertion `left != right` failed: output should be greater than 0\n  left: 0\n right: 0");
  AxisTagSizeStride s = tss(AxisTag::sparse(SparseAxis{"s", 8, 1}, "x/f", 1), 3, 2);
  EXPECT_EQ(panic_text([&] { s.absorb_fw(tss(AxisTag::sparse(SparseAxis{"s", 8, 1}, "x/w", 1), 2, 2)); }),
            "called `Option::unwrap()` on a `None` value");
}

TEST(AxisTagSizeStride, MergeAxisRange) {
  struct Case {
    std::string name;
    std::vector<AxisTagSizeStride> axes;
    size_t start, end;
    bool merge, keep_unit;
    std::optional<uint64_t> limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Merges", {k(4, 3, 4), k(1, 4, 1)}, 0, 2, true, false, std::nullopt, "k_1=12:1"},
      {"OverLimit", {k(4, 3, 4), k(1, 4, 1)}, 0, 2, true, false, 10, "k_4=3:4, k_1=4:1"},
      {"DropsUnit", {k(4, 3, 4), k(9, 1, 0), k(1, 4, 1)}, 0, 3, true, false, std::nullopt, "k_1=12:1"},
      {"KeepsUnit", {k(4, 3, 4), k(9, 1, 0), k(1, 4, 1)}, 0, 3, true, true, std::nullopt, "k_4=3:4, k_9=1:0, k_1=4:1"},
      {"NoMergeDropsUnit", {k(4, 3, 4), k(9, 1, 0), k(1, 4, 1)}, 0, 3, false, false, std::nullopt, "k_4=3:4, k_1=4:1"},
      {"NoMergeKeepUnit", {k(9, 1, 0)}, 0, 1, false, true, std::nullopt, "k_9=1:0"},
      {"SubRange", {k(8, 2, 8), k(4, 3, 4), k(1, 4, 1)}, 1, 3, true, false, std::nullopt, "k_8=2:8, k_1=12:1"},
      {"EmptyRange", {k(8, 2, 8)}, 1, 1, true, false, std::nullopt, "k_8=2:8"},
  };
  for (const Case& c : cases) {
    std::vector<AxisTagSizeStride> axes = c.axes;
    merge_axis_range(axes, c.start, c.end, c.merge, c.keep_unit, c.limit);
    EXPECT_EQ(texts(axes), c.expected) << c.name;
  }
  std::vector<AxisTagSizeStride> axes = {k(1, 4, 1)};
  EXPECT_EQ(panic_text([&] { merge_axis_range(axes, 1, 0, true, false); }), "slice index starts at 1 but ends at 0");
  EXPECT_EQ(panic_text([&] { merge_axis_range(axes, 0, 2, true, false); }),
            "range end index 2 out of range for slice of length 1");
}

TEST(AxisTagSizeStride, AlignAndSplitAround) {
  EXPECT_EQ(tss(AxisTag::none(), 8, 2).align_to(tss(AxisTag::none(), 4, 4)), tss(AxisTag::none(), 4, 4));
  EXPECT_EQ(tss(AxisTag::none(), 8, 4).align_to(tss(AxisTag::none(), 3, 3)), std::nullopt);
  EXPECT_EQ(panic_text([] { (void)tss(AxisTag::none(), 8, -2).align_to(tss(AxisTag::none(), 4, 4)); }), kTryFrom);
  EXPECT_EQ(panic_text([] { (void)tss(AxisTag::none(), 8, 0).align_to(tss(AxisTag::none(), 4, 0)); }), kDivZero);

  auto around = k(1, 12, 1).split_around(ts("k", 4, 3), true);
  ASSERT_TRUE(around);
  EXPECT_EQ(texts(*around), "k_12=1:12, k_1=4:1");
  auto three = k(1, 12, 1).split_around(ts("k", 4, 3), false);
  ASSERT_TRUE(three);
  EXPECT_EQ(texts(*three), "k_12=1:12, k_4=3:4, k_1=4:1");
  auto sparse_around = tss(sparse_tag("k", 1), 12, 1).split_around(ts("k", 2, 2), true);
  ASSERT_TRUE(sparse_around);
  EXPECT_EQ(texts(*sparse_around), "k_4=3:4, k_1=2:1");
  EXPECT_FALSE(tss(AxisTag::broadcast(), 12, 1).split_around(AxisTagSize{AxisTag::broadcast(), 3}, true));
  EXPECT_FALSE(k(2, 12, 1).split_around(ts("k", 3, 3), true));
  EXPECT_FALSE(k(1, 12, 1).split_around(ts("k", 5, 3), true));
  EXPECT_EQ(panic_text([] { (void)k(0, 12, 1).split_around(ts("k", 4, 3), true); }), kRemZero);
}

TEST(AxisTagSizeStride, SramAccessAlignment) {
  const uint64_t width = config::sram_access_width();
  ASSERT_GT(width, 1u);
  EXPECT_TRUE(k(1, 4, static_cast<int64_t>(width) * 3).is_sram_access_aligned());
  EXPECT_FALSE(k(1, 4, static_cast<int64_t>(width) + 1).is_sram_access_aligned());
}

}  // namespace
}  // namespace korvane

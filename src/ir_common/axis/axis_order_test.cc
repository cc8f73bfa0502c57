#include "ir_common/axis/axis_order.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/panic_text.h"
#include "ir_common/axis/axis_selector.h"

namespace korvane {
namespace {

AxisTag ls(std::string label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel(std::move(label)), stride); }

using korvane::testkit::panic_text;

template <class T>
std::string texts(const std::vector<T>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(fmt::format("{}", axis_order::deref(x)));
  return fmt::format("{}", fmt::join(out, ", "));
}

TEST(AxisOrder, TaggedAxisOrders) {
  const std::vector<AxisTagSize> axes = {
      {AxisTag::dummy(), 4}, {ls("H", 1), 2}, {ls("W", 8), 3}, {AxisTag::none(), 5}, {ls("C", 8), 1}};
  struct Case {
    std::string name;
    std::function<void(std::vector<AxisTagSize>&)> sort;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"StrideOrOneDesc", [](auto& v) { axis_order::by_stride_or_one_desc(v); },
       "W_8=3, C_8=1, Dummy=4, H_1=2, None=5"},
      {"ByTag", [](auto& v) { axis_order::by_tag(v); }, "None=5, C_8=1, H_1=2, W_8=3, Dummy=4"},
      {"LabelThenStride", [](auto& v) { axis_order::by_label_then_stride(v); },
       "Dummy=4, None=5, C_8=1, H_1=2, W_8=3"},
  };
  for (const Case& c : cases) {
    std::vector<AxisTagSize> v = axes;
    c.sort(v);
    EXPECT_EQ(texts(v), c.expected) << c.name;
  }
  std::vector<AxisTagSize> labelled = {{ls("W", 8), 3}, {ls("H", 1), 2}, {ls("H", 4), 2}, {ls("Ha", 1), 1}};
  axis_order::by_label_asc(labelled);
  EXPECT_EQ(texts(labelled), "H_1=2, H_4=2, Ha_1=1, W_8=3");
  axis_order::by_stride_desc(labelled);
  EXPECT_EQ(texts(labelled), "W_8=3, H_4=2, H_1=2, Ha_1=1");

  std::vector<AxisTagSize> with_broadcast = {{ls("W", 8), 3}, {AxisTag::broadcast(), 2}};
  EXPECT_EQ(panic_text([&] { axis_order::by_stride_desc(with_broadcast); }),
            "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(texts(with_broadcast), "W_8=3, Broadcast=2");
  EXPECT_EQ(panic_text([&] { axis_order::by_label_asc(with_broadcast); }),
            "called `Option::unwrap()` on a `None` value");
  std::vector<AxisTagSize> single = {{AxisTag::broadcast(), 2}};
  axis_order::by_stride_desc(single);
}

TEST(AxisOrder, TagReferenceOrders) {
  const AxisTag a = ls("a", 4), b = AxisTag::broadcast(), c = ls("c", 2), d = AxisTag::sparse(SparseAxis{"s", 1, 1}, "d", 0);
  std::vector<const AxisTag*> refs = {&a, &b, &c, &d};
  axis_order::by_stride_or_zero_asc(refs);
  EXPECT_EQ(texts(refs), "Broadcast, s$d_0, c_2, a_4");
  refs = {&a, &b, &c, &d};
  axis_order::by_stride_or_one_asc(refs);
  EXPECT_EQ(texts(refs), "s$d_0, Broadcast, c_2, a_4");
  refs = {&d, &a, &b, &c};
  axis_order::by_label_then_stride(refs);
  EXPECT_EQ(texts(refs), "Broadcast, a_4, c_2, s$d_0");

  std::vector<AxisTagSizeStride> strided = {{ls("a", 1), 2, -8}, {ls("b", 1), 2, 4}, {ls("c", 1), 2, 4}, {ls("d", 1), 2, 16}};
  axis_order::by_memory_stride_desc(strided);
  EXPECT_EQ(texts(strided), "d_1=2:16, b_1=2:4, c_1=2:4, a_1=2:-8");
  std::vector<const AxisTagSizeStride*> strided_refs = {&strided[0], &strided[1], &strided[2], &strided[3]};
  axis_order::by_abs_memory_stride_asc(strided_refs);
  EXPECT_EQ(texts(strided_refs), "b_1=2:4, c_1=2:4, a_1=2:-8, d_1=2:16");

  std::vector<std::vector<int64_t>> entries = {{1, 2}, {5}, {0, 7}, {3, 5}};
  auto list = [](const std::vector<int64_t>& e) -> const std::vector<int64_t>& { return e; };
  axis_order::by_last_index_desc(entries, list);
  EXPECT_EQ(entries, (std::vector<std::vector<int64_t>>{{0, 7}, {5}, {3, 5}, {1, 2}}));
  std::vector<std::vector<int64_t>> with_empty = {{1}, {}};
  EXPECT_EQ(panic_text([&] { axis_order::by_last_index_desc(with_empty, list); }),
            "called `Option::unwrap()` on a `None` value");
}

TEST(AxisSelector, FindsAxes) {
  const std::vector<AxisTagSizeStride> axes = {{ls("a", 1), 2, 4}, {ls("b", 1), 2, 2}, {ls("a", 1), 2, 1}};
  struct Case {
    AxisSelector selector;
    std::optional<size_t> position;
    std::string text;
  };
  const Case cases[] = {
      {AxisSelector::Index{1}, 1, "Index(1)"},
      {AxisSelector::Index{3}, std::nullopt, "Index(3)"},
      {ls("a", 1), 0, "Tag(a_1)"},
      {ls("c", 1), std::nullopt, "Tag(c_1)"},
      {AxisSelector::Last{}, 2, "Last"},
      {AxisSelector::LastIndex{2}, 0, "LastIndex(2)"},
      {AxisSelector::LastIndex{3}, std::nullopt, "LastIndex(3)"},
      {AxisSelector::AfterLast{}, std::nullopt, "AfterLast"},
      {uint64_t{2}, 2, "Index(2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.selector.find_in(std::span<const AxisTagSizeStride>(axes)), c.position) << c.text;
    EXPECT_EQ(c.selector.to_string(), c.text);
  }
  EXPECT_EQ(AxisSelector(AxisSelector::Last{}).find(std::vector<AxisTag>{}), std::nullopt);
  EXPECT_EQ(panic_text([&] { (void)AxisSelector(AxisSelector::AfterLast{}).resolve(std::span<const AxisTagSizeStride>(axes)); }),
            "axis selector AfterLast names no axis of 3 axes");
}

}  // namespace
}  // namespace korvane

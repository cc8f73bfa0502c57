#include "ir_common/projection/projection.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"

namespace korvane {
namespace {

AxisTag ls(const char* label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }

using korvane::testkit::panic_text;

ExtProjection abc(int64_t base) {
  ExtProjection p;
  p.projection = Projection{{{ls("a", 1), 2, 10}, {ls("b", 1), 3, 1}, {ls("c", 1), 4, 100}}, base};
  return p;
}

TEST(ProjProjection, TextVolumeAndOptions) {
  Projection p{{{ls("a", 1), 4, 2}}, 3};
  EXPECT_EQ(fmt::format("{}", p), "3+[a_1=4:2]");
  EXPECT_EQ(p.volume(), 7u);
  EXPECT_EQ(Projection{}.volume(), 1u);
  EXPECT_EQ(panic_text([] { (void)Projection{{{ls("a", 1), 2, -1}}, 0}.volume(); }), "stride shouldn't be negative");

  ProjectionOptions o = ProjectionOptions::for_class(false, AxisClass::InSlice, true);
  EXPECT_EQ(o.ram_classes, (std::vector<std::pair<AxisClass, uint64_t>>{{AxisClass::InSlice, 1}}));
  EXPECT_EQ(o.stream_classes, std::vector<AxisClass>{AxisClass::InSlice});
  EXPECT_TRUE(o.keep_unit_entries);
  EXPECT_FALSE(o.is_write);
  ProjectionOptions w = ProjectionOptions::for_write(AxisClass::Split);
  EXPECT_TRUE(w.is_write);
  EXPECT_FALSE(w.keep_unit_entries);
  EXPECT_EQ(axis_class_short_name(AxisClass::TrfMacRows), "MR");
}

TEST(ProjIndirectMap, InsertAndFold) {
  IndirectMap m;
  m.insert_indirect_vec({}, {1, 2});
  EXPECT_EQ(m.indirect_vecs.id_to_ind_access.begin()->first, 0u);
  m.indirect_vecs.id_to_ind_access.emplace(3, IndirectAccess{});
  m.insert_indirect_vec({{ls("a", 1), 2}, {ls("a", 1), 5}}, {0});
  EXPECT_TRUE(m.indirect_vecs.id_to_ind_access.contains(4));
  EXPECT_EQ(m.tag_to_indirect_tag.at(ls("a", 1)), (IndirectTag{4, 5}));

  IndirectMap f;
  f.insert_indirect_vec({}, std::vector<int64_t>(8, 0));
  ASSERT_TRUE(f.fold_strided_axis("k", 1, 8, 10, 3, 2, 0));
  EXPECT_EQ(f.indirect_vecs.id_to_ind_access.at(0).indirect_vec, (std::vector<int64_t>{0, 0, 10, 10, 20, 20, 0, 0}));
  EXPECT_EQ(f.tag_to_indirect_tag.at(ls("k", 1)), (IndirectTag{0, 2}));
  const IndirectMap before = f;
  auto missing = f.fold_strided_axis("k", 1, 8, 10, 3, 2, 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to find indirect vec for id: 7");
  EXPECT_EQ(f.fold_strided_axis("k", 1, std::nullopt, 10, 3, 2, 0).error().message(),
            "failed to find indirect vec for id: 0");
  EXPECT_EQ(f, before);
  IndirectVecs v;
  EXPECT_EQ(v.push({}), 0u);
  EXPECT_EQ(v.push({}), 1u);
}

TEST(ProjExtProjection, OffsetsOfIndexTuples) {
  ExtProjection p;
  p.projection = Projection{{{ls("a", 1), 2, 100}, {ls("b", 1), 3, 1}}, 5};
  p.indirect_map.insert_indirect_vec({{ls("b", 1), 1}}, {0, 7, 9});
  EXPECT_EQ(p.offset_of({1, 2}), 114);
  EXPECT_FALSE(p.is_direct());

  ExtProjection shared;
  shared.projection = Projection{{{ls("a", 1), 2, 0}, {ls("b", 1), 3, 0}}, 0};
  shared.indirect_map.insert_indirect_vec({{ls("a", 1), 3}, {ls("b", 1), 1}}, {10, 11, 12, 13, 14, 15});
  std::vector<int64_t> seen;
  for (uint64_t i = 0; i < 2; ++i)
    for (uint64_t j = 0; j < 3; ++j) seen.push_back(shared.offset_of({i, j}));
  EXPECT_EQ(seen, (std::vector<int64_t>{10, 11, 12, 13, 14, 15}));
}

TEST(ProjExtProjection, GatheredViews) {
  struct Case {
    const char* name;
    ExtProjection proj;
    std::optional<uint64_t> dim;
    uint64_t used;
    std::vector<int64_t> flat;
    GatheredView view;
  };
  ExtProjection indirect = abc(5);
  indirect.indirect_map.insert_indirect_vec({{ls("b", 1), 1}}, {0, 7, 9});
  std::vector<Case> cases = {
      {"no indirect axis", abc(5), std::nullopt, 0, {0}, {{2, 3, 4}, {10, 1, 100}, {5}}},
      {"two leading axes", abc(5), 2, 2, {0, 1, 2, 10, 11, 12}, {{4}, {100}, {5, 6, 7, 15, 16, 17}}},
      {"indirect axis", indirect, std::nullopt, 2, {0, 7, 9, 10, 17, 19}, {{4}, {100}, {5, 12, 14, 15, 22, 24}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [used, flat] = c.proj.flatten_leading_axes(c.dim);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(flat.indirect_vecs.id_to_ind_access.at(0).indirect_vec, c.flat);
    EXPECT_EQ(c.proj.to_gathered_view(c.dim), c.view);
  }
  auto [used, flat] = abc(5).flatten_leading_axes(2);
  EXPECT_EQ(flat.tag_to_indirect_tag.at(ls("b", 1)), (IndirectTag{0, 1}));
  EXPECT_EQ(flat.tag_to_indirect_tag.at(ls("a", 1)), (IndirectTag{0, 3}));

  GatheredView all = abc(0).to_gathered_view(9);
  EXPECT_TRUE(all.trailing_sizes.empty());
  EXPECT_EQ(all.start_offsets.size(), 24u);

  EXPECT_EQ(panic_text([&] { (void)indirect.flatten_leading_axes(1); }), "assertion failed: dim >= min_dim");
  ExtProjection negative = abc(0);
  negative.projection.axes[2].stride = -1;
  EXPECT_NE(panic_text([&] { (void)negative.to_gathered_view(2); }), "<no panic>");
  ExtProjection lead_negative = abc(20);
  lead_negative.projection.axes[0].stride = -10;
  EXPECT_EQ(lead_negative.to_gathered_view(2).start_offsets, (std::vector<uint64_t>{20, 21, 22, 10, 11, 12}));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(ProjSkewedAxes, Vectors) {
  const AxisTagSize skew{AxisTag::label_stride(AxisTagLabel::owned("k"), 1), 4};
  const AxisTag w = AxisTag::mod_skewed(AxisTagLabel::owned("w"), 1, skew);
  struct Case {
    const char* name;
    std::vector<AxisDesc> axes;
    int64_t f;
    uint64_t g;
    std::vector<int64_t> want;
    std::vector<std::pair<AxisTag, IndirectTag>> tags;
  };
  const Case cases[] = {
      {"no sub-axis", {{w, 4, 8}}, 8, 1, {8, 16, 24, 0}, {{w, {0, 1}}}},
      {"pure rotation", {{w, 4, 8}}, 8, 0, {0, 8, 16, 24}, {{w, {0, 1}}}},
      {"rotating part of the stride", {{w, 3, 10}}, 4, 3, {12, 6, 16}, {{w, {0, 1}}}},
      {"one sub-axis", {{ls("k", 1), 2, 100}, {w, 4, 8}}, 8, 1, {8, 16, 24, 0, 16, 24, 0, 8},
       {{ls("k", 1), {0, 4}}, {w, {0, 1}}}},
      {"sub-axis of twice the skew stride", {{ls("k", 2), 2, 100}, {w, 2, 8}}, 8, 0, {0, 8, 16, 24},
       {{ls("k", 2), {0, 2}}, {w, {0, 1}}}},
      {"stride past the span is no sub-axis", {{ls("k", 4), 2, 100}, {w, 4, 8}}, 8, 1, {8, 16, 24, 0},
       {{w, {0, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndirectMap map;
    ModuloValues values;
    values.emplace(w, ModuloValue::from_skewing_parts({AxisDesc{skew.tag, 4, c.f}}, c.g));
    ASSERT_TRUE(map.add_modulo_skewed_axes(values, c.axes).has_value());
    ASSERT_EQ(map.indirect_vecs.id_to_ind_access.size(), 1u);
    EXPECT_EQ(map.indirect_vecs.id_to_ind_access.at(0).indirect_vec, c.want);
    EXPECT_EQ(map.tag_to_indirect_tag, (std::map<AxisTag, IndirectTag>(c.tags.begin(), c.tags.end())));
  }
}

TEST(ProjSkewedAxes, FailuresAndStops) {
  const AxisTagSize skew{ls("k", 1), 4};
  const AxisTag w = AxisTag::mod_skewed(AxisTagLabel::owned("w"), 1, skew);
  const AxisTag v = AxisTag::mod_skewed(AxisTagLabel::owned("v"), 1, skew);
  ModuloValues values;
  values.emplace(w, ModuloValue{AxisDesc{skew.tag, 4, 8}, 0});

  IndirectMap plain;
  const std::vector<AxisDesc> direct = {{ls("a", 1), 3, 1}};
  ASSERT_TRUE(plain.add_modulo_skewed_axes(values, direct).has_value());
  EXPECT_EQ(plain, IndirectMap{});

  IndirectMap split;
  const std::vector<AxisDesc> two_subs = {{ls("k", 2), 2, 100}, {ls("k", 1), 2, 50}, {w, 4, 8}};
  EXPECT_EQ(split.add_modulo_skewed_axes(values, two_subs).error().message(),
            "split skewing axis is not supported yet. it requires elaborate design");

  // The first skewed axis's vector stays when the second has no value.
  IndirectMap missing;
  const std::vector<AxisDesc> both = {{w, 4, 8}, {v, 4, 8}};
  EXPECT_EQ(missing.add_modulo_skewed_axes(values, both).error().message(),
            fmt::format("failed to find modulo value for axis: {}", v));
  EXPECT_EQ(missing.indirect_vecs.id_to_ind_access.size(), 1u);

  const AxisTag zero = AxisTag::mod_skewed(AxisTagLabel::owned("z"), 1, AxisTagSize{ls("k", 1), 0});
  ModuloValues zero_values;
  zero_values.emplace(zero, ModuloValue{AxisDesc{ls("k", 1), 0, 8}, 0});
  const std::vector<AxisDesc> zero_axes = {{zero, 2, 8}};
  EXPECT_EQ(panic_text([&] { (void)IndirectMap{}.add_modulo_skewed_axes(zero_values, zero_axes); }),
            "attempt to calculate the remainder with a divisor of zero");
  const std::vector<AxisDesc> unlabelled = {{AxisTag::broadcast(), 2, 0}, {w, 4, 8}};
  EXPECT_EQ(panic_text([&] { (void)IndirectMap{}.add_modulo_skewed_axes(values, unlabelled); }),
            "called `Option::unwrap()` on a `None` value");

  EXPECT_EQ(panic_text([] { (void)ModuloValue::from_skewing_parts({}, 0); }),
            "called `Option::unwrap()` on a `None` value");
  EXPECT_EQ(panic_text([] {
              (void)ModuloValue::from_skewing_parts({AxisDesc{ls("k", 1), 2, 8}, AxisDesc{ls("k", 2), 2, 16}}, 0);
            }),
            "TODO: split skewing_axis is not supported yet");
}

}  // namespace
}  // namespace korvane

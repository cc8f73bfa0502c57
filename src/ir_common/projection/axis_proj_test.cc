#include "ir_common/projection/axis_proj.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic_text.h"


namespace korvane {

void PrintTo(const AxisProj& p, std::ostream* os) { *os << fmt::format("{}", p); }

namespace {

AxisTag ls(const char* label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }

AxisProj ax(const char* label, uint64_t stride, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::orig(), ls(label, stride), size);
}

AxisProj pk(uint64_t lpad, std::vector<AxisProj> axes, uint64_t rpad) {
  AxisProj p = AxisProj::pack(std::move(axes));
  p.as_pack()->sub_shape.lpad = lpad;
  p.as_pack()->sub_shape.rpad = rpad;
  return p;
}

AxisProj unslide(std::vector<AxisProj> axes, std::vector<uint64_t> strides) {
  return AxisProj::UnSlide{Windows{std::move(axes), std::move(strides)}, {}};
}

using korvane::testkit::panic_text;

constexpr const char* kNone = "called `Option::unwrap()` on a `None` value";

TEST(ProjAxisProjSizes, SizesOfEveryKind) {
  struct Case {
    const char* name;
    AxisProj proj;
    uint64_t size, packed, unpadded, start, end;
  };
  std::vector<Case> cases;
  cases.push_back({"axis", ax("a", 1, 5), 5, 5, 5, 0, 0});
  cases.push_back({"empty pack", AxisProj::pack({}), 1, 1, 1, 0, 0});
  cases.push_back({"padded pack", pk(1, {ax("a", 1, 4)}, 2), 4, 7, 4, 1, 2});
  cases.push_back({"inner padding is valid", pk(0, {ax("a", 1, 3), pk(1, {ax("b", 1, 4)}, 1)}, 0), 18, 18, 18, 0, 0});
  cases.push_back({"inner trailing padding is valid", pk(0, {ax("a", 1, 4), pk(0, {ax("b", 1, 6)}, 2)}, 0), 32, 32, 32, 0, 0});
  cases.push_back({"leading unit axis", pk(0, {ax("a", 1, 1), pk(1, {ax("b", 1, 4)}, 1)}, 0), 4, 6, 6, 1, 1});
  cases.push_back({"unslide", unslide({ax("o", 1, 5), ax("k", 1, 3)}, {1, 2}), 9, 9, 9, 0, 0});
  cases.push_back({"unslide without windows", unslide({}, {}), 1, 1, 1, 0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.proj.size(), c.size);
    EXPECT_EQ(c.proj.packed_size(), c.packed);
    EXPECT_EQ(c.proj.unpadded_size(), c.unpadded);
    EXPECT_EQ(c.proj.start_offset(), c.start);
    EXPECT_EQ(c.proj.end_offset(), c.end);
    EXPECT_EQ(c.proj.symbolic_size(), SymExpr(static_cast<int64_t>(c.size)));
    EXPECT_EQ(c.proj.symbolic_packed_size(), SymExpr(static_cast<int64_t>(c.size + c.start + c.end)));
  }
  EXPECT_EQ(ax("a", 1, 5).valid_size(), 5u);
}

TEST(ProjAxisProjSizes, Stops) {
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string text;
  };
  std::vector<Case> cases = {
      {"windows of different lengths", [] { (void)unslide({ax("a", 1, 2), ax("b", 1, 2)}, {1}).size(); },
       "assertion `left == right` failed\n  left: 2\n right: 1"},
      {"empty window", [] { (void)unslide({AxisProj(AxisProj::Axis{BaseAxis::orig(), {ls("a", 1), 0}, {}})}, {1}).size(); },
       "kernel(0) > 0"},
      {"mutable valid size of a pack of two",
       [] {
         AxisProj p = pk(0, {ax("a", 1, 2), ax("b", 1, 2)}, 0);
         (void)p.valid_size_mut();
       },
       "cannot get mutable valid_size"},
      {"valid size of an unslide", [] { (void)unslide({}, {}).valid_size(); }, "cannot get ref valid_size"},
      {"label of a broadcast axis",
       [] { (void)AxisProj(AxisProj::Axis{BaseAxis::orig(), {AxisTag::broadcast(), 3}, {}}).label(); }, kNone},
      {"symbolic size not constant",
       [] { (void)AxisProj::sym_axis(ls("n", 1), SymExpr::var("n")).size(); },
       "called `Result::unwrap()` on an `Err` value: SymExpr is not a constant integer: n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panic_text(c.f), c.text);
  }
  AxisProj one = pk(0, {ax("a", 1, 4)}, 0);
  one.valid_size_mut() = 3;
  EXPECT_EQ(one.as_pack()->sub_shape.axes[0].as_axis()->axis.size, 3u);
}

TEST(ProjAxisProjViews, TagsAndLabels) {
  EXPECT_EQ(fmt::format("{}", pk(0, {pk(0, {ax("m", 2, 3)}, 0)}, 0).merged_tag()), "m_2");
  EXPECT_EQ(fmt::format("{}", unslide({ax("k", 1, 3), ax("k", 2, 3)}, {1, 1}).merged_tag()), "k_1");
  EXPECT_EQ(fmt::format("{}", pk(0, {ax("a", 1, 3), ax("b", 1, 4)}, 0).tag_size()), "[a_1:4,b_1:1]_1=12");
  EXPECT_EQ(fmt::format("{}", pk(0, {AxisProj::empty_pack(2), ax("b", 1, 4)}, 0).tag_size()), "b_1=8");
  EXPECT_EQ(fmt::format("{}", pk(0, {AxisProj::empty_pack(2)}, 0).tag_size()), "dummy_1=2");
  EXPECT_EQ(fmt::format("{}", unslide({ax("o", 2, 5), ax("k", 4, 3)}, {1, 2}).tag_size()), "o+k_2=9");
  EXPECT_EQ(pk(0, {ax("a", 3, 2)}, 0).label().text(), "a");
  EXPECT_EQ(pk(0, {ax("a", 3, 2)}, 0).tag_stride(), 3u);
  EXPECT_EQ(panic_text([] { (void)unslide({}, {}).merged_tag(); }),
            "index out of bounds: the len is 0 but the index is 0");

  EXPECT_TRUE(AxisProj::pack({}).is_empty_pack());
  EXPECT_TRUE(pk(0, {AxisProj::pack({})}, 3).is_empty_pack());
  EXPECT_FALSE(pk(0, {ax("a", 1, 2)}, 0).is_empty_pack());
  EXPECT_FALSE(ax("a", 1, 2).is_empty_pack());
}

TEST(ProjAxisProjViews, Markers) {
  AxisProj p = ax("a", 1, 2).set_inner_marker(true).set_inner_marker(true);
  EXPECT_EQ(p.aliases(), Aliases{AliasKind::inner_marker()});
  p.aliases().push_back(AliasKind::inner("x"));
  p = std::move(p).set_inner_marker(false);
  EXPECT_EQ(p.aliases(), Aliases{AliasKind::inner("x")});
  p = std::move(p).set_markers(true);
  EXPECT_EQ(p.aliases(), (Aliases{AliasKind::inner("x"), AliasKind::outer_marker(), AliasKind::inner_marker()}));
  p.clear_named_aliases();
  EXPECT_EQ(p.aliases(), (Aliases{AliasKind::outer_marker(), AliasKind::inner_marker()}));
  p = std::move(p).set_markers(false);
  EXPECT_TRUE(p.aliases().empty());

  AxisProj q = pk(0, {ax("a", 1, 2)}, 0);
  q.aliases() = {AliasKind::outer("x"), AliasKind::outer("")};
  q.as_pack()->sub_shape.axes[0].aliases() = {AliasKind::inner("x")};
  q.remove_alias("");
  EXPECT_EQ(q.aliases().size(), 2u);
  q.remove_alias("x");
  EXPECT_EQ(q.aliases(), Aliases{AliasKind::outer_marker()});
  EXPECT_TRUE(q.as_pack()->sub_shape.axes[0].aliases().empty());
  EXPECT_EQ(combine_aliases({AliasKind::inner("b"), AliasKind::outer("z")}, {AliasKind::inner("a"), AliasKind::outer("z")}),
            (Aliases{AliasKind::outer("z"), AliasKind::inner("a"), AliasKind::inner("b")}));
}

TEST(ProjAxisProjConstruct, Constructors) {
  EXPECT_EQ(fmt::format("{}", AxisProj::anonymous(AnonymousAxisKind::Chip, 3, 16)), "anonymCHIP(3)_1=16");
  AxisProj seven = AxisProj::numbered(7, 2, 5);
  EXPECT_TRUE(seven.as_axis()->axis.tag.get_label()->is_static());
  EXPECT_EQ(fmt::format("{}", seven), "7_2=5");
  AxisProj twelve = AxisProj::numbered(12, 2, 5);
  EXPECT_FALSE(twelve.as_axis()->axis.tag.get_label()->is_static());
  EXPECT_EQ(fmt::format("{}", AxisProj::from_axis_tag_size(AnonymousAxisKind::Split, 2, {AxisTag::none(), 4})),
            "anonymSPLIT(2)_1=4");
  AxisProj tile = AxisProj::from_axis({AxisTag::broadcast(), 8});
  EXPECT_TRUE(tile.as_axis()->kind.is_tile());
  EXPECT_EQ(fmt::format("{}", tile.as_axis()->axis), "#_1=8");
  EXPECT_EQ(AxisProj::from_axis({AxisTag::dummy(), 6}), AxisProj(AxisProj::Pack{SubShape{0, {}, 5}, {}}));
  auto bad = AxisProj::try_from_axis_tag_size({AxisTag::dummy(), 4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot convert dummy axis: Dummy=4");
  EXPECT_EQ(*AxisProj::try_from_axis_tag_size({ls("a", 2), 4}), ax("a", 2, 4));

  AxisProj padded = ax("a", 1, 3);
  padded.pad(0, 0);
  EXPECT_TRUE(padded.is_axis());
  padded.pad(1, 0);
  EXPECT_EQ(padded, pk(1, {ax("a", 1, 3)}, 0));

  auto from_tagged = AxisProj::from_tagged_axes(
      std::vector<AxisTagSizeStride>{{ls("h", 2), 3, 8}, {AxisTag::label_symbolic_stride("w", SymExpr::var("s")), 4, 0}},
      true);
  ASSERT_EQ(from_tagged.size(), 2u);
  EXPECT_TRUE(from_tagged[0].as_axis()->kind.is_orig());
  EXPECT_TRUE(from_tagged[1].as_axis()->kind.is_tile());
  EXPECT_EQ(fmt::format("{}", from_tagged[1].as_axis()->axis), "w_1=4");
  EXPECT_EQ(from_tagged[0].aliases(), (Aliases{AliasKind::outer_marker(), AliasKind::inner_marker()}));

  AxisProj sym = AxisProj::sym_axis_from_stride("n", SymExpr(4), SymExpr::var("n"));
  EXPECT_EQ(fmt::format("{}", sym.as_sym_axis()->axis.tag), "n_4");
  AxisProj sym2 = AxisProj::sym_axis_from_stride("n", SymExpr::var("s"), SymExpr(3));
  EXPECT_TRUE(sym2.as_sym_axis()->axis.tag.is_label_symbolic_stride());

  AxisProj collapsed = pk(1, {pk(0, {ax("a", 1, 3)}, 2)}, 0);
  collapsed.aliases() = {AliasKind::outer("x")};
  collapsed.collapse();
  AxisProj want = pk(1, {ax("a", 1, 3)}, 2);
  want.aliases() = {AliasKind::outer("x")};
  EXPECT_EQ(collapsed, want);

  struct Stop {
    const char* name;
    std::function<void()> f;
    std::string text;
  };
  std::vector<Stop> stops = {
      {"numbered stride 0", [] { (void)AxisProj::numbered(0, 0, 5); }, "assertion `left != right` failed\n  left: 0\n right: 0"},
      {"none without origin", [] { (void)AxisProj::from_axis({AxisTag::none(), 3}); }, kNone},
      {"dummy of size 0", [] { (void)AxisProj::from_axis({AxisTag::dummy(), 0}); }, kNone},
      {"sym axis of broadcast", [] { (void)AxisProj::sym_axis(AxisTag::broadcast(), SymExpr(3)); },
       "assertion failed: tag.has_label_stride()"},
      {"new axis stride 0", [] { (void)AxisProj::new_axis(BaseAxis::orig(), ls("a", 0), 3); },
       "assertion `left != right` failed\n  left: 0\n right: 0"},
      {"tagged axis without label",
       [] { (void)AxisProj::from_tagged_axes(std::vector<AxisTagSizeStride>{{AxisTag::dummy(), 3, 1}}, false); }, kNone},
  };
  for (const auto& s : stops) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(panic_text(s.f), s.text);
  }
}

TEST(ProjAxisProjSlice, Slices) {
  OffsetShape offsets;
  AxisProj a = ax("a", 1, 10);
  ASSERT_TRUE(a.slice(nullptr, &offsets, 2, 5));
  EXPECT_EQ(a, ax("a", 1, 5));
  EXPECT_EQ(offsets.offset_of("a"), 2u);

  AxisProj b = ax("a", 1, 10);
  EXPECT_EQ(b.slice(nullptr, nullptr, 2, 5).error().message(), "offset_shape is None");
  ASSERT_TRUE(b.slice(nullptr, nullptr, 0, 5));
  EXPECT_EQ(b, ax("a", 1, 5));

  AxisProj c = ax("a", 1, 4);
  EXPECT_EQ(c.slice(nullptr, &offsets, 4, 1).error().message(), "valid_size(4) > offset_diff(4) + right_offset_diff(0)");
  EXPECT_EQ(unslide({ax("a", 1, 2)}, {1}).slice(nullptr, nullptr, 0, 1).error().message(), "do not slice unslide");

  AxisProj p = pk(0, {ax("a", 4, 3), ax("b", 1, 4)}, 0);
  ASSERT_TRUE(p.slice(nullptr, nullptr, 0, 12));
  EXPECT_EQ(p, pk(0, {ax("a", 4, 3), ax("b", 1, 4)}, 0));
  OffsetShape pack_offsets;
  ASSERT_TRUE(p.slice(nullptr, &pack_offsets, 4, 8));
  EXPECT_EQ(p, pk(0, {ax("a", 4, 2), ax("b", 1, 4)}, 0));
  EXPECT_EQ(pack_offsets.offset_of("a"), 4u);  // offset 1 of stride 4

  AxisProj unit = pk(0, {ax("a", 1, 1)}, 0);
  ASSERT_TRUE(unit.slice(nullptr, nullptr, 0, 6));
  EXPECT_EQ(unit, pk(0, {ax("a", 1, 1)}, 5));

  // A cut that crosses axes needs the packing table.
  AxisProj cross = pk(0, {ax("a", 1, 3), ax("b", 1, 4)}, 0);
  EXPECT_EQ(cross.slice(nullptr, nullptr, 0, 6).error().message(), "packing.is_some() (false) != true (true)");
  Packing packing;
  AxisProj cross2 = pk(0, {ax("a", 1, 3), ax("b", 1, 4)}, 0);
  ASSERT_TRUE(cross2.slice(&packing, nullptr, 0, 6));
  EXPECT_EQ(cross2.packed_size(), 6u);
  ASSERT_EQ(packing.map.size(), 1u);
  EXPECT_EQ(fmt::format("{}", cross2), "[[a_1:4,b_1:1]_1=6@P1]=6");
}

TEST(ProjAxisProjSlice, StridedPack) {
  // Slicing cuts the excess of the members or pads up to the window.
  AxisProj cut = AxisProj::strided_pack(std::vector<AxisProj>{ax("a", 4, 3), ax("b", 1, 4)}, nullptr, 1, 8);
  EXPECT_EQ(cut, pk(0, {ax("a", 4, 2), ax("b", 1, 4)}, 0));
  AxisProj padded = AxisProj::strided_pack(std::vector<AxisProj>{ax("a", 3, 2), ax("b", 1, 3)}, nullptr, 1, 8);
  EXPECT_EQ(padded, pk(0, {ax("a", 3, 2), ax("b", 1, 3)}, 2));
  AxisProj single = AxisProj::strided_pack(std::vector<AxisProj>{ax("a", 1, 6)}, nullptr, 2, 3);
  EXPECT_EQ(single, ax("a", 2, 3));
  AxisProj with_last = AxisProj::strided_pack(std::vector<AxisTagSize>{{ls("a", 1), 2}}, ax("b", 1, 3), nullptr, 1, 6);
  EXPECT_EQ(with_last, pk(0, {ax("a", 1, 2), ax("b", 1, 3)}, 0));
  AxisProj owned = AxisProj::strided_pack(std::vector<AxisTagSize>{{ls("a", 1), 2}}, nullptr, 1, 2);
  EXPECT_EQ(owned, ax("a", 1, 2));
  EXPECT_EQ(panic_text([] { (void)AxisProj::strided_pack(std::vector<AxisProj>{ax("a", 1, 2)}, nullptr, 1, 0); }),
            "called `Result::unwrap()` on an `Err` value: valid_size(2) > offset_diff(0) + right_offset_diff(2)");
  EXPECT_EQ(AxisProj::sync_pack_axes({}, nullptr, 1, 1), AxisProj::pack({}));
  EXPECT_EQ(AxisProj::sync_pack(AxisProj::pack({}), nullptr, 1, 4), AxisProj::empty_pack(4));
  EXPECT_EQ(AxisProj::pack_to_size({ax("a", 1, 3)}, nullptr, 4), pk(0, {ax("a", 1, 3)}, 1));
}

TEST(ProjAxisProjStride, Strides) {
  AxisProj a = ax("a", 1, 6);
  EXPECT_TRUE(a.stride(nullptr, 1, false)->empty());
  EXPECT_EQ(a, ax("a", 1, 6));
  auto parts = a.stride(nullptr, 2, false);
  ASSERT_TRUE(parts);
  EXPECT_EQ(a, ax("a", 2, 3));
  EXPECT_EQ(*parts, std::vector<AxisProj>{ax("a", 1, 2)});

  EXPECT_EQ(unslide({}, {}).stride(nullptr, 2, false).error().message(), "cannot stride UnSlide");
  EXPECT_EQ(panic_text([] { (void)AxisProj::sym_axis(ls("n", 1), SymExpr(4)).stride(nullptr, 2, false); }),
            "not implemented: stride SymAxis doesnt implemented yet");

  // A factor the axis cannot take alone needs the packing table ...
  AxisProj odd = ax("a", 1, 3);
  EXPECT_EQ(odd.stride(nullptr, 2, false).error().message(), "packing.is_some() (false) != true (true)");
  // ... unless strict, which strides the base axis and cuts it.
  AxisProj strict = ax("a", 1, 3);
  ASSERT_TRUE(strict.stride(nullptr, 2, true));
  EXPECT_EQ(strict, ax("a", 2, 2));

  // A pack whose inner axis is covered by the stride gives that axis away.
  AxisProj p = pk(0, {ax("a", 2, 3), ax("b", 1, 2)}, 0);
  auto pparts = p.stride(nullptr, 2, false);
  ASSERT_TRUE(pparts);
  EXPECT_EQ(p, pk(0, {ax("a", 2, 3)}, 0));
  EXPECT_EQ(*pparts, std::vector<AxisProj>{ax("b", 1, 2)});

  // A "#" tile keeps stride 1.
  AxisProj tile = AxisProj::from_axis({AxisTag::broadcast(), 4});
  ASSERT_TRUE(tile.stride(nullptr, 2, false));
  EXPECT_EQ(fmt::format("{}", tile), "#_1=2@T");
}

TEST(ProjAxisProjSplit, Splits) {
  AxisProj a = ax("a", 1, 12);
  a.aliases() = {AliasKind::outer("o"), AliasKind::inner("i")};
  AxisProj unit_inner = a;
  auto outer = unit_inner.split(1, nullptr, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(outer);
  AxisProj want_outer = ax("a", 1, 12);
  want_outer.aliases() = {AliasKind::outer("o")};
  EXPECT_EQ(*outer, want_outer);
  AxisProj want_inner = AxisProj::pack({});
  want_inner.aliases() = {AliasKind::inner("i")};
  EXPECT_EQ(unit_inner, want_inner);

  AxisProj whole = a;
  auto unit_outer = whole.split(12, nullptr, {}, AxisTagLabel("in"), AxisTagLabel("out"));
  ASSERT_TRUE(unit_outer);
  AxisProj want_unit = AxisProj::pack({});
  want_unit.aliases() = {AliasKind::outer("o"), AliasKind::inner("in")};
  EXPECT_EQ(*unit_outer, want_unit);
  AxisProj want_whole = ax("a", 1, 12);
  want_whole.aliases() = {AliasKind::outer("out"), AliasKind::inner("i")};
  EXPECT_EQ(whole, want_whole);

  AxisProj mid = ax("a", 1, 12);
  auto mid_outer = mid.split(4, nullptr, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(mid_outer);
  EXPECT_EQ(*mid_outer, ax("a", 4, 3));
  EXPECT_EQ(mid, pk(0, {ax("a", 1, 4)}, 0));

  AxisProj bad = ax("a", 1, 12);
  EXPECT_EQ(bad.split(5, nullptr, {}, std::nullopt, std::nullopt).error().message(), "self.size(12) % inner_size(5) == 0");
  EXPECT_EQ(unslide({}, {}).split(1, nullptr, {}, std::nullopt, std::nullopt).error().message(), "cannot split unslide");

  // The cut in the trailing padding leaves the body inside.
  AxisProj padded = pk(0, {ax("a", 1, 3)}, 3);
  auto pad_outer = padded.split(3, nullptr, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(pad_outer);
  EXPECT_EQ(*pad_outer, AxisProj::empty_pack(2));
  EXPECT_EQ(padded, ax("a", 1, 3));
  auto offs = AxisProj::split_off_padding(pk(0, {ax("a", 1, 3)}, 3), nullptr);
  ASSERT_TRUE(offs);
  EXPECT_EQ(*offs, (std::vector<AxisProj>{AxisProj::empty_pack(2), ax("a", 1, 3)}));
}

// A cut inside the valid run of a padded pack at a step that does not divide
// it: the outer part can only be written as the alias of the padded pack,
// stepping over its words; the inner part is the start of each word.
TEST(ProjAxisProjSplit, PaddedPackAtARaggedStep) {
  const AxisProj padded = pk(0, {ax("c", 1, 10)}, 6);
  Packing packing;
  AxisProj cols = padded;
  auto outer = cols.split(8, &packing, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(outer) << outer.error().chain();
  EXPECT_EQ(*outer, AxisProj::pack_alias_axis(ls("c", 1), 8, 2));
  EXPECT_EQ(fmt::format("{}", *outer), "c_8=2@P1");
  EXPECT_EQ(cols, pk(0, {ax("c", 1, 8)}, 0));
  ASSERT_EQ(packing.map.size(), 1u);
  EXPECT_EQ(packing.map.at(ls("c", 1)), padded);

  // The names of the two parts go to their sides.
  AxisProj named = padded;
  Packing again;
  auto named_outer = named.split(8, &again, {}, AxisTagLabel("in"), AxisTagLabel("out"));
  ASSERT_TRUE(named_outer) << named_outer.error().chain();
  EXPECT_EQ(fmt::format("{}", *named_outer), "c_8=2@P1<i:in>");
  EXPECT_EQ(fmt::format("{}", named), "[c_1=8]=8<o:out>");

  // Without a packing table the alias cannot be made.
  AxisProj bare = padded;
  EXPECT_EQ(bare.split(8, nullptr, {}, std::nullopt, std::nullopt).error().message(),
            "packing.is_some() (false) != true (true)");
}

TEST(ProjAxisProjNormalize, UnpackMergeNormalize) {
  EXPECT_EQ(AxisProj::unpack(pk(0, {ax("a", 4, 3), ax("b", 1, 4)}, 0)),
            (std::vector<AxisProj>{ax("a", 4, 3), ax("b", 1, 4)}));
  auto marked = AxisProj::unpack(pk(0, {ax("a", 4, 3), ax("b", 1, 4)}, 0).set_inner_marker(true));
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_TRUE(marked[0].aliases().empty());
  EXPECT_EQ(marked[1].aliases(), Aliases{AliasKind::inner_marker()});
  EXPECT_TRUE(AxisProj::unpack(AxisProj::pack({})).empty());
  EXPECT_EQ(AxisProj::unpack(pk(1, {ax("a", 1, 3)}, 0)).size(), 1u);

  AxisProj prev = ax("a", 4, 3);
  EXPECT_FALSE(prev.merge_next(ax("a", 1, 4)));
  EXPECT_EQ(prev, ax("a", 1, 12));
  AxisProj other = ax("a", 4, 3);
  EXPECT_TRUE(other.merge_next(ax("b", 1, 4)));

  AxisProj nested = pk(0, {pk(0, {ax("a", 4, 3)}, 0), ax("a", 1, 4), ax("c", 1, 1)}, 0);
  nested.normalize(nullptr);
  EXPECT_EQ(nested, pk(0, {ax("a", 1, 12)}, 0));

  Packing packing;
  const AxisTag key = *packing.register_pack(pk(0, {ax("a", 2, 3), ax("b", 1, 2)}, 0));
  AxisProj alias = AxisProj::pack_alias_axis(key, 1, 6);
  alias.normalize(&packing);
  EXPECT_EQ(alias, pk(0, {ax("a", 2, 3), ax("b", 1, 2)}, 0));
}

// An alias walks every factor-th position of its registered projection; it
// is replaced by that walk where the walk can be written with the pack's
// axes and stays an alias where it cannot.
TEST(ProjAxisProjNormalize, PackAliases) {
  Packing packing;
  const AxisTag key = *packing.register_pack(pk(0, {ax("a", 1, 6), ax("b", 1, 4)}, 0));
  auto alias = [&](uint64_t factor, uint64_t size) { return AxisProj::pack_alias_axis(key, factor, size); };
  auto outer_x = [](AxisProj p) {
    p.aliases() = {AliasKind::outer("x")};
    return p;
  };
  struct Case {
    const char* name;
    AxisProj in;
    AxisProj want;
  };
  const Case cases[] = {
      {"whole", alias(1, 24), pk(0, {ax("a", 1, 6), ax("b", 1, 4)}, 0)},
      {"outer axis", alias(4, 6), ax("a", 1, 6)},
      {"inner axis", alias(1, 4), pk(0, {ax("b", 1, 4)}, 0)},
      {"aliases kept", outer_x(alias(4, 6)), outer_x(ax("a", 1, 6))},
      // No axis of the pack divides 3 or 10: only the alias can say it.
      {"stride across axes", alias(3, 8), alias(3, 8)},
      {"prefix across axes", alias(1, 10), alias(1, 10)},
      {"in a pack", pk(0, {alias(3, 8)}, 0), pk(0, {alias(3, 8)}, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AxisProj p = c.in;
    p.normalize(&packing);
    EXPECT_EQ(p, c.want);
    EXPECT_EQ(packing.map.size(), 1u);
  }
}

// The walk of an alias over a padded pack at a step that does not divide its
// valid run would wrap the pack (and pad it further) and register it under
// its own key again: such an alias stays an alias.
TEST(ProjAxisProjNormalize, AliasesOfPaddedPacks) {
  struct Case {
    const char* name;
    AxisProj registered;
    uint64_t factor, size;
    std::string want;
  };
  const Case cases[] = {
      {"steps over words", pk(0, {ax("c", 1, 10)}, 6), 8, 2, "c_8=2@P1"},
      {"steps over a ragged end", pk(0, {ax("c", 1, 10)}, 2), 8, 2, "c_8=2@P1"},
      {"start of the valid run", pk(0, {ax("c", 1, 10)}, 6), 1, 8, "c_1=8"},
      {"whole", pk(0, {ax("c", 1, 10)}, 6), 1, 16, "[[c_1=10]+6]=16"},
      {"a step the valid run takes", pk(0, {ax("c", 1, 10)}, 6), 2, 8, "[[c_2=5]+3]=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packing packing;
    const AxisTag key = *packing.register_pack(c.registered);
    AxisProj p = AxisProj::pack_alias_axis(key, c.factor, c.size);
    p.normalize(&packing);
    EXPECT_EQ(fmt::format("{}", p), c.want);
    ASSERT_EQ(packing.map.size(), 1u);
    EXPECT_EQ(packing.map.at(key), c.registered);
  }
}

TEST(ProjAxisProjPacking, AliasesOffsetsAndRegistry) {
  OffsetShape o;
  o.add_offset(ls("k", 4), 3);
  EXPECT_EQ(o.map.inner, (std::vector<AxisTagSize>{{ls("k", 1), 12}}));
  o.add_offset(ls("k", 1), 1);
  o.add_offset(ls("j", 1), 2);
  EXPECT_EQ(o.map.inner, (std::vector<AxisTagSize>{{ls("j", 1), 2}, {ls("k", 1), 13}}));

  Packing packing;
  for (uint64_t s : {2, 4, 8}) packing.map.emplace(ls("k", s), ax("x", 1, s));
  EXPECT_EQ(*best_pack_alias(packing, ls("k", 6)), ls("k", 4));
  EXPECT_EQ(best_pack_alias(packing, ls("k", 1)), nullptr);
  EXPECT_EQ(best_pack_alias(Packing{}, ls("k", 1)), nullptr);

  AxisProj alias = AxisProj::pack_alias_axis(ls("p", 3), 2, 5);
  EXPECT_EQ(alias, AxisProj(AxisProj::Axis{BaseAxis::pack_alias(3), {ls("p", 6), 5}, {}}));
  EXPECT_TRUE(pk(0, {ax("a", 1, 2), alias}, 0).is_pack_alias_of(ls("p", 3)));
  EXPECT_FALSE(pk(0, {ax("a", 1, 2), alias}, 0).is_pack_alias_of(ls("p", 6)));

  Packing reg;
  AxisProj two = pk(0, {ax("a", 2, 3), ax("b", 1, 2)}, 0);
  auto k1 = reg.register_pack(two);
  auto k2 = reg.register_pack(two);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(*k1, *k2);
  EXPECT_EQ(reg.map.size(), 1u);
  auto clash = reg.register_pack(pk(0, {ax("a", 2, 4), ax("b", 1, 2)}, 0));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "prev ([a_2=3, b_1=2]=6) != &sub_shape ([a_2=4, b_1=2]=8)");

  auto [tags, size] = AxisProj::pack_alias_axis(*k1, 1, 6).tags_and_size(&reg);
  EXPECT_EQ(tags, (std::vector<AxisTag>{ls("a", 2), ls("b", 1)}));
  EXPECT_EQ(size, 6u);
}

TEST(ProjAxisProjText, PrintedForms) {
  SubShape s{1, {ax("a", 1, 4), ax("b", 1, 8)}, 2};
  EXPECT_EQ(fmt::format("{}", s), "[1+[a_1=4, b_1=8]+2]=35");
  EXPECT_EQ(fmt::format("{}", SubShape{0, {ax("a", 1, 4)}, 0}), "[a_1=4]=4");
  EXPECT_EQ(fmt::format("{}", Windows{{ax("o", 1, 5), ax("k", 1, 3)}, {1, 2}}), "(o_1=5:1)+(k_1=3:2)");
  EXPECT_EQ(fmt::format("{}", IndirectTag{2, 3}), "I2_3");
}

}  // namespace
}  // namespace korvane

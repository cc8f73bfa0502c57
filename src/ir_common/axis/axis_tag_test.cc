#include "ir_common/axis/axis_tag.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/error.h"
#include "base/panic_text.h"

namespace korvane {
namespace {

AxisTag ls(std::string label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel(std::move(label)), stride); }

AxisTag sparse_tag(std::string label, uint64_t stride, std::string symbol = "s", uint64_t valid = 8,
                   uint64_t sparse_stride = 1) {
  return AxisTag::sparse(SparseAxis{SparseAxisSymbol(std::move(symbol)), valid, sparse_stride},
                         AxisTagLabel(std::move(label)), stride);
}

AxisTag skewed(std::string label, uint64_t stride) {
  return AxisTag::mod_skewed(AxisTagLabel(std::move(label)), stride, AxisTagSize{ls("h", 1), 3});
}

AxisTag symbolic(std::string label, SymExpr stride) {
  return AxisTag::label_symbolic_stride(AxisTagLabel(std::move(label)), std::move(stride));
}

using korvane::testkit::panic_text;

constexpr const char* kNone = "called `Option::unwrap()` on a `None` value";

TEST(AxisTagLabel, HeldStaticOrOwnedComparedByText) {
  const AxisTagLabel fixed = "h";
  const AxisTagLabel owned(std::string("h"));
  EXPECT_TRUE(fixed.is_static());
  EXPECT_FALSE(owned.is_static());
  EXPECT_EQ(fixed, owned);
  const AxisTagLabel copy = fixed;
  EXPECT_TRUE(copy.is_static());
  AxisTagLabel owned_copy = owned;
  EXPECT_FALSE(owned_copy.is_static());
  EXPECT_NE(owned_copy.text().data(), owned.text().data());

  EXPECT_TRUE(AxisTagLabel::from_index(9).is_static());
  EXPECT_EQ(AxisTagLabel::from_index(9).text(), "9");
  EXPECT_FALSE(AxisTagLabel::from_index(10).is_static());
  EXPECT_EQ(AxisTagLabel::from_index(10).text(), "10");

  EXPECT_LT(AxisTagLabel("a"), AxisTagLabel("ab"));
  EXPECT_LT(AxisTagLabel("ab"), AxisTagLabel("b"));
}

TEST(AxisTagLabel, BaseFwPairAndJoin) {
  EXPECT_EQ(AxisTagLabel("x/f").base(), "x");
  EXPECT_EQ(AxisTagLabel("x").base(), "x");
  EXPECT_EQ(AxisTagLabel("x/a/b").base(), "x");
  struct Case {
    const char* a;
    const char* b;
    bool pair;
  };
  for (const Case& c : {Case{"x/f", "x/w", true}, Case{"x/w", "x/f", true}, Case{"x/f", "y/w", false},
                        Case{"x/f", "x/f", false}, Case{"/f", "/w", true}, Case{"f", "/w", false}})
    EXPECT_EQ(AxisTagLabel::is_fw_pair(AxisTagLabel(std::string(c.a)), AxisTagLabel(std::string(c.b))), c.pair)
        << c.a << " " << c.b;
  EXPECT_EQ(AxisTagLabel::join("x/f", "x/w"), "x/f+x/w");
}

TEST(AxisTag, FromLabelStride) {
  EXPECT_EQ(AxisTag::from_label_stride("k", uint64_t{0}), ls("k", 0));
  EXPECT_EQ(AxisTag::from_label_stride("k", uint64_t{9223372036854775807ULL}), ls("k", 9223372036854775807ULL));
  EXPECT_EQ(panic_text([] { AxisTag::from_label_stride("k", uint64_t{9223372036854775808ULL}); }),
            "called `Result::unwrap()` on an `Err` value: out of range integral type conversion attempted");
  EXPECT_EQ(AxisTag::from_label_stride("k", SymExpr(6)), ls("k", 6));
  EXPECT_EQ(AxisTag::from_label_stride("k", SymExpr(-1)), symbolic("k", SymExpr(-1)));
  EXPECT_EQ(AxisTag::from_label_stride("k", SymExpr::var("n")), symbolic("k", SymExpr::var("n")));

  const AxisTag seven = AxisTag::from_index(7, 1);
  EXPECT_TRUE(seven.get_label()->is_static());
  EXPECT_EQ(seven, ls("7", 1));
  const AxisTag twelve = AxisTag::from_index(12, 2);
  EXPECT_FALSE(twelve.get_label()->is_static());
  EXPECT_EQ(twelve, ls("12", 2));

  const AxisTagSize axis = AxisTagSize::from_label_stride("k", uint64_t{3}, 0);
  EXPECT_EQ(axis.tag, ls("k", 3));
  EXPECT_EQ(axis.size, 0u);
  EXPECT_EQ(AxisTag::from_label("h").to_string(), "h_1");
}

TEST(AxisTag, Anonymous) {
  EXPECT_EQ(AxisTag::anonymous(AnonymousAxisKind::Reshape, 3), ls("anonymreshape(3)", 1));
  EXPECT_TRUE(AxisTag::anonymous(AnonymousAxisKind::FillPaddingLastAxisValidCountAxis, 0)
                  .label()
                  .text()
                  .starts_with("anonymfill_padding_last_axis_valid_count_axis("));
  EXPECT_EQ(AxisTag::anonymous(AnonymousAxisKind::Split, 1).label().text(), "anonymSPLIT(1)");
  EXPECT_EQ(anonymous_axis_kind_text(AnonymousAxisKind::Trivial), "trivial");
  EXPECT_EQ(enum_count<AnonymousAxisKind>(), 23u);
}

TEST(AxisTag, Text) {
  struct Case {
    AxisTag tag;
    const char* text;
  };
  const Case cases[] = {
      {AxisTag::none(), "None"},
      {AxisTag::broadcast(), "Broadcast"},
      {AxisTag::dummy(), "Dummy"},
      {ls("c", 16), "c_16"},
      {ls("c", 1), "c_1"},
      {skewed("w", 2), "w_2(+%h_1=3)"},
      {skewed("#", 2), "(+%h_1=3)"},
      {symbolic("n", SymExpr::var("x")), "sym_n_x"},
      {sparse_tag("k", 4, "s", 8, 1), "s$k_4"},
      {sparse_tag("k", 4, "s", 8, 2), "s/2$k_4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tag.to_string(), c.text);
  EXPECT_EQ(fmt::format("{}", AxisTagSize{ls("h", 1), 4}), "h_1=4");
  EXPECT_EQ(fmt::format("{}", AxisTagSizeStride{ls("h", 1), 4, -2}), "h_1=4:-2");
  EXPECT_EQ(fmt::format("{}", DynamicAxisTagSizeStride{ls("h", 1), SymExpr(4), SymExpr::var("n")}),
            "h_1=(size: 4, stride: n)");
  EXPECT_EQ((DynamicAxisTagSize{ls("#", 1), SymExpr(4)}.to_dyn_string()), "dyn_=4");
  EXPECT_EQ((DynamicAxisTagSize{ls("h", 2), SymExpr(4)}.to_dyn_string()), "dyn_h_2=4");
  EXPECT_EQ(panic_text([] { (void)DynamicAxisTagSize{AxisTag::broadcast(), SymExpr(4)}.to_dyn_string(); }), kNone);
  EXPECT_EQ(fmt_tag_entry(ls("k", 4), "v"), "*k{_4} -> v");
}

TEST(AxisTag, Accessors) {
  const AxisTag unlabelled[] = {AxisTag::none(), AxisTag::broadcast(), AxisTag::dummy()};
  for (const AxisTag& t : unlabelled) {
    EXPECT_EQ(t.get_label(), nullptr);
    EXPECT_FALSE(t.has_label("None"));
    EXPECT_FALSE(t.is_partial_sum());
    EXPECT_EQ(t.stride_or_one(), 1u);
    EXPECT_EQ(t.stride_or_zero(), 0u);
    EXPECT_EQ(panic_text([&] { (void)t.label(); }), kNone);
    EXPECT_EQ(panic_text([&] { (void)t.stride(); }), kNone);
  }
  const AxisTag sym = symbolic("n", SymExpr::var("x"));
  EXPECT_EQ(panic_text([&] { (void)sym.stride(); }), kNone);
  EXPECT_EQ(sym.get_stride(), std::nullopt);
  EXPECT_EQ(sym.stride_or_one(), 1u);
  EXPECT_EQ(sym.label().text(), "n");
  EXPECT_EQ(sym.symbolic_stride(), SymExpr::var("x"));
  EXPECT_EQ(ls("k", 4).symbolic_stride(), SymExpr(4));
  EXPECT_EQ(sparse_tag("k", 5).stride(), 5u);
  EXPECT_EQ(skewed("w", 2).stride(), 2u);
  EXPECT_EQ(AxisTag::broadcast().symbolic_stride(), std::nullopt);

  AxisTag t = sparse_tag("k", 5);
  t.stride_mut() = 7;
  EXPECT_EQ(t, sparse_tag("k", 7));

  EXPECT_TRUE(ls("PartialSum", 1).is_partial_sum());
  EXPECT_TRUE(ls("PartialSum_3", 1).is_partial_sum());
  EXPECT_FALSE(ls("PartialSu", 1).is_partial_sum());
  EXPECT_TRUE(ls("k", 1).has_label("k"));
}

TEST(AxisTag, EqualityAndOrder) {
  // Ascending in the total order of tags.
  const std::vector<AxisTag> ordered = {
      AxisTag::none(),
      ls("a", 2),
      ls("a", 4),
      ls("ab", 1),
      ls("b", 1),
      skewed("a", 1),
      AxisTag::mod_skewed("a", 1, AxisTagSize{ls("h", 1), 4}),
      symbolic("a", SymExpr(1)),
      symbolic("b", SymExpr(0)),
      sparse_tag("z", 1, "a"),
      sparse_tag("a", 1, "b"),
      AxisTag::broadcast(),
      AxisTag::dummy(),
  };
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(ordered[i] <=> ordered[j], i <=> j) << ordered[i].to_string() << " " << ordered[j].to_string();
      EXPECT_EQ(ordered[i] == ordered[j], i == j);
    }
  const AxisTag s = skewed("w", 2);
  const AxisTag copy = s;
  EXPECT_EQ(copy, s);
  EXPECT_EQ(FxHash{}(copy), FxHash{}(s));
  EXPECT_EQ(FxHash{}(ls("k", 1)), FxHash{}(AxisTag::label_stride(AxisTagLabel(std::string("k")), 1)));
}

TEST(AxisTag, LabelComparisons) {
  struct Case {
    AxisTag a;
    AxisTag b;
    bool label_eq;
    bool base_label_eq;
  };
  const Case cases[] = {
      {ls("k", 1), ls("k", 8), true, true},
      {ls("k", 1), sparse_tag("k", 3), true, true},
      {ls("k", 1), symbolic("k", SymExpr::var("n")), false, false},
      {skewed("k", 1), skewed("k", 2), false, false},
      {skewed("k", 1), skewed("k", 1), true, true},
      {AxisTag::broadcast(), AxisTag::broadcast(), true, true},
      {AxisTag::broadcast(), AxisTag::dummy(), false, false},
      {ls("x/f", 1), ls("x/w", 2), false, true},
      {sparse_tag("x/f", 1), ls("x", 2), false, true},
      {ls("x/f", 1), ls("y/f", 1), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AxisTag::label_eq(c.a, c.b), c.label_eq) << c.a.to_string() << " " << c.b.to_string();
    EXPECT_EQ(AxisTag::base_label_eq(c.a, c.b), c.base_label_eq) << c.a.to_string() << " " << c.b.to_string();
  }
}

TEST(AxisTag, WithStrideAndBaseLabel) {
  EXPECT_EQ(ls("k", 1).with_stride(4), ls("k", 4));
  EXPECT_EQ(skewed("w", 1).with_stride(3), skewed("w", 3));
  EXPECT_EQ(symbolic("n", SymExpr::var("x")).with_stride(3), symbolic("n", SymExpr(3)));
  EXPECT_EQ(sparse_tag("k", 1).with_stride(3), sparse_tag("k", 3));
  EXPECT_EQ(AxisTag::dummy().with_stride(3), std::nullopt);
  EXPECT_EQ(panic_text([] { (void)symbolic("n", SymExpr::var("x")).with_stride(uint64_t{1} << 63); }),
            "called `Result::unwrap()` on an `Err` value: out of range integral type conversion attempted");

  EXPECT_EQ(ls("x/f", 4).base_label_tag(), ls("x", 1));
  EXPECT_EQ(ls("xy", 4).base_label_tag(), ls("xy", 1));
  EXPECT_EQ(symbolic("x/i", SymExpr::var("n")).base_label_tag(), symbolic("x", SymExpr(1)));
  EXPECT_EQ(sparse_tag("x/o", 4).base_label_tag(), sparse_tag("x", 1));
  EXPECT_EQ(skewed("x/f", 4).base_label_tag(), skewed("x/f", 4));
  EXPECT_EQ(AxisTag::none().base_label_tag(), AxisTag::none());
}

TEST(AxisTag, ChangesInPlace) {
  AxisTag t = sparse_tag("k", 5);
  t.skew(AxisTagSize{ls("h", 1), 3});
  EXPECT_EQ(t, AxisTag::mod_skewed("k", 5, AxisTagSize{ls("h", 1), 3}));
  AxisTag sym = symbolic("n", SymExpr::var("x"));
  sym.skew(AxisTagSize{ls("h", 1), 3});
  EXPECT_EQ(sym.stride(), 1u);
  AxisTag b = AxisTag::broadcast();
  EXPECT_EQ(panic_text([&] { b.skew(AxisTagSize{ls("h", 1), 3}); }), kNone);

  AxisTag l = sparse_tag("k", 5);
  l.set_label("m");
  EXPECT_EQ(l, sparse_tag("m", 5));
  EXPECT_EQ(panic_text([&] { b.set_label("m"); }), "internal error: entered unreachable code");

  const std::map<std::string, AxisTagLabel, std::less<>> renames = {{"k", AxisTagLabel("q")}};
  AxisTag r = ls("k", 2);
  r.rename_label(renames);
  EXPECT_EQ(r, ls("q", 2));
  AxisTag other = ls("z", 2);
  other.rename_label(renames);
  EXPECT_EQ(other, ls("z", 2));
  b.rename_label(renames);
  EXPECT_EQ(b, AxisTag::broadcast());
}

TEST(AxisTag, Specialize) {
  const IntBindings bindings = {{"n", 3}, {"m", -5}};
  EXPECT_EQ(symbolic("k", SymExpr::mul(SymExpr::var("n"), SymExpr(2))).specialize(bindings), ls("k", 6));
  EXPECT_EQ(ls("k", 2).specialize(bindings), ls("k", 2));
  EXPECT_FALSE(symbolic("k", SymExpr::var("m")).specialize(bindings).has_value());
  EXPECT_FALSE(symbolic("k", SymExpr::var("q")).specialize(bindings).has_value());
}

TEST(AxisTag, SplitMergedLabel) {
  struct Case {
    AxisTag tag;
    std::vector<AxisTag> expected;
  };
  const AxisTag merged = ls("[a_1:4, b_2:8]", 1);
  const Case cases[] = {
      {merged, {ls("a", 1), ls("b", 2)}},
      {ls("[a_1:4, b_2:8]", 2), {ls("[a_1:4, b_2:8]", 2)}},
      {ls("[]", 1), {ls("[]", 1)}},
      {ls("[[a_1:4]]", 1), {ls("a", 1)}},
      {ls("[a:4, b_x:8, c_+3]", 1), {ls("c", 3)}},
      {ls("plain", 1), {ls("plain", 1)}},
      {symbolic("[a_2]", SymExpr::var("n")), {ls("a", 2)}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tag.split_merged_label(), c.expected) << c.tag.to_string();
  EXPECT_EQ(panic_text([] { (void)AxisTag::dummy().split_merged_label(); }), kNone);
}

TEST(AxisTag, Merge) {
  struct Case {
    AxisTag a;
    AxisTag b;
    std::optional<AxisTag> merged;
  };
  const Case cases[] = {
      {ls("k", 4), ls("k", 2), ls("k", 2)},
      {ls("x/f", 1), ls("x/w", 1), ls("x/f+x/w", 1)},
      {ls("x/f", 1), ls("x/w", 2), std::nullopt},
      {ls("x/f", 1), ls("y/w", 1), std::nullopt},
      {skewed("k", 1), skewed("k", 1), std::nullopt},
      {symbolic("k", SymExpr(1)), symbolic("k", SymExpr(1)), std::nullopt},
      {AxisTag::none(), ls("k", 3), ls("k", 3)},
      {skewed("k", 1), AxisTag::none(), skewed("k", 1)},
      {AxisTag::none(), AxisTag::none(), AxisTag::none()},
      {AxisTag::broadcast(), AxisTag::broadcast(), AxisTag::broadcast()},
      {AxisTag::dummy(), AxisTag::dummy(), AxisTag::dummy()},
      {AxisTag::dummy(), AxisTag::broadcast(), std::nullopt},
      {sparse_tag("k", 4), sparse_tag("k", 2), sparse_tag("k", 2)},
      {sparse_tag("k", 4), sparse_tag("k", 2, "t"), std::nullopt},
      {sparse_tag("k", 4, "s", 8), sparse_tag("k", 2, "s", 9), std::nullopt},
      {sparse_tag("k", 4), ls("k", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AxisTag::merge(c.a, c.b), c.merged) << c.a.to_string() << " " << c.b.to_string();
  EXPECT_EQ(panic_text([] { (void)AxisTag::merged(ls("a", 1), ls("b", 1)); }), kNone);
}

TEST(AxisTag, LabelsSorted) {
  EXPECT_TRUE(labels_sorted(std::vector<AxisTag>{}));
  EXPECT_TRUE(labels_sorted(std::vector<AxisTag>{AxisTag::dummy()}));
  EXPECT_TRUE(labels_sorted(std::vector<AxisTag>{ls("a", 1), ls("a", 2), ls("b", 1)}));
  EXPECT_FALSE(labels_sorted(std::vector<AxisTag>{ls("b", 1), ls("a", 1)}));
  EXPECT_TRUE(labels_sorted(std::vector<AxisTag>{ls("a", 1), ls("ab", 1)}));
  EXPECT_EQ(panic_text([] { (void)labels_sorted(std::vector<AxisTag>{ls("a", 1), AxisTag::none()}); }), kNone);
}

}  // namespace
}  // namespace korvane

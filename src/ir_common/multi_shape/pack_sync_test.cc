#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ir_common/multi_shape/multi_shape.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "ir_common/multi_shape/pack_sync.h"

namespace korvane {
namespace {

using namespace multi_shape_testing;

constexpr AxisClass H = AxisClass::InSlice;

// "A" is A stride 1, "A:2" is A stride 2.
AxisTag tag(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return AxisTag::label_stride(AxisTagLabel::owned(text), 1);
  return AxisTag::label_stride(AxisTagLabel::owned(text.substr(0, colon)),
                               std::stoull(std::string(text.substr(colon + 1))));
}

struct TagPackCase {
  std::string name;
  ProjList projections;
  std::vector<std::string_view> tags;
  std::optional<uint64_t> size;
  bool strict;
  std::string result;  // the packed projection, or the error text
  std::string shape;   // the class afterwards
};

TEST(MultiTagPack, Table) {
  const ProjList xab = list({ax("x", 3), ax("a", 4), ax("b", 8)});
  const std::string xab_text = "[ H: [x_1=3, a_1=4, b_1=8] ] (8)";
  const std::string packed_ab = "[ H: [x_1=3, [a_1=4, b_1=8]=32<o:n,i:n>] ] (8)";
  const TagPackCase cases[] = {
      {"whole block", xab, {"a", "b"}, 32, true, "[a_1=4, b_1=8]=32<o:n,i:n>", packed_ab},
      {"part of the inner projection", xab, {"a", "b"}, 4, true, "[b_1=4]=4<o:n,i:n>",
       "[ H: [x_1=3, a_1=4, b_4=2, [b_1=4]=4<o:n,i:n>] ] (8)"},
      {"size not dividing, loose", xab, {"a", "b"}, 3, false, "[a_1=4, b_1=8]=32<o:n,i:n>", packed_ab},
      {"size not dividing, strict", xab, {"a", "b"}, 3, true, "invalid custom size 3", xab_text},
      {"no request", xab, {"a", "b"}, std::nullopt, true, "[a_1=4, b_1=8]=32<o:n,i:n>", packed_ab},
      {"single projection only labelled", xab, {"b"}, 1, true, "b_1=8<o:n,i:n>",
       "[ H: [x_1=3, a_1=4, b_1=8<o:n,i:n>] ] (8)"},
      {"gap between tags", list({ax("a", 4), ax("y", 2), ax("b", 8)}), {"a", "b"}, 32, false,
       "*x_stride (16) != y.size() * *y_stride (8)", "[ H: [a_1=4, y_1=2, b_1=8] ] (8)"},
      {"outer tag split inside", list({ax("A", 8, 4), ax("A", 1, 8), ax("b", 2)}), {"A:2", "b"}, std::nullopt, false,
       "*inner_size (2) != 1 (1)", "[ H: [A_8=4, A_1=8, b_1=2] ] (8)"},
      {"missing tag", xab, {"a", "q"}, 32, false, fmt::format("cannot find tag {}", tag("q")), xab_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape s = one_class(H, c.projections);
    std::vector<AxisTag> tags;
    for (auto t : c.tags) tags.push_back(tag(t));
    auto r = s.pack_tagged_axes(H, std::move(tags), AxisTagLabel("n"), c.size, c.strict);
    EXPECT_EQ(r ? fmt::format("{}", **r) : r.error().message(), c.result);
    EXPECT_EQ(s.to_text(false), c.shape);
  }
}

TEST(MultiTagPack, EmptyTagListStops) {
  MultiShape s = one_class(H, list({ax("a", 4)}));
  try {
    (void)s.pack_tagged_axes(H, {}, AxisTagLabel("n"), 1, false);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index out of bounds: the len is 0 but the index is 0");
  }
}

// The pair synchronisation seen by the inner packs: records what it is
// given and hands back the second shape with its last axis doubled in size
// (so the test sees that the second shape's list is the one taken back).
std::string g_calls;
Result<void> recording_sync(MultiShape& ram0, MultiShape& ram1) {
  g_calls += fmt::format("{} / {};", ram0.to_text(false), ram1.to_text(false));
  ProjList* l = ram1.shape.find(H);
  if (l && !l->empty()) l->back().valid_size_mut() *= 2;
  return {};
}
Result<void> failing_sync(MultiShape&, MultiShape&) { return err("boom"); }

MultiShape with_packs(ProjList projections, std::vector<AxisProj> registered) {
  MultiShape s = one_class(H, std::move(projections));
  for (auto& p : registered) {
    if (!s.packing.register_pack(std::move(p))) ADD_FAILURE() << "register_pack failed";
  }
  return s;
}

struct SyncCase {
  std::string name;
  MultiShape source;
  ProjList target;
  MultiShape::PairSync* pair_sync;
  std::string result;  // "ok" or the error text
  std::string shape;   // the target afterwards
  std::string calls;   // the inner pair synchronisations
};

TEST(MultiPackSync, Table) {
  const MultiShape packed_ab = one_class(H, list({ax("x", 3), pk({ax("a", 4), ax("b", 8)})}));
  const MultiShape padded_ab = one_class(H, list({ax("x", 3), pk({ax("a", 4), ax("b", 8)}, 0, 4)}));
  const ProjList xab = list({ax("x", 3), ax("a", 4), ax("b", 8)});
  const SyncCase cases[] = {
      {"nothing packed", one_class(H, xab), list({ax("x", 3), ax("a", 4), ax("b", 8)}), recording_sync, "ok",
       "[ H: [x_1=3, a_1=4, b_1=8] ] (8)", ""},
      {"pack without tags", one_class(H, list({ax("x", 3), pk({AxisProj::empty_pack(1), AxisProj::empty_pack(1)})})),
       xab, recording_sync, "ok", "[ H: [x_1=3, a_1=4, b_1=8] ] (8)", ""},
      {"strict pack agrees", packed_ab, xab, recording_sync, "ok",
       "[ H: [x_1=3, [a_1=4, b_1=8]=32<o:sync_pack,i:sync_pack>] ] (8)", ""},
      {"strict pack fails, insides synchronised", padded_ab, xab, recording_sync, "ok",
       "[ H: [x_1=3, [a_1=4, b_1=16]=64<o:sync_pack,i:sync_pack>] ] (8)",
       "[ H: [a_1=4, b_1=8] ] (8) / [ H: [a_1=4, b_1=8] ] (8);"},
      {"strict pack ends otherwise, packed again", packed_ab, list({ax("x", 3), pk({ax("a", 3)}, 0, 1), ax("b", 8)}),
       recording_sync, "ok", "[ H: [x_1=3, [[a_1=3, b_1=16]+8]=56<o:sync_pack,i:sync_pack>] ] (8)",
       "[ H: [a_1=4, b_1=8] ] (8) / [ H: [a_1=3, b_1=8] ] (8);"},
      {"axes not packable", packed_ab, list({ax("a", 4), ax("y", 2), ax("b", 8)}), recording_sync, "ok",
       "[ H: [a_1=4, y_1=2, b_1=8] ] (8)", ""},
      {"one-axis source pack", with_packs(list({ax("x", 3)}), {pk({ax("a", 8)}, 0, 8)}),
       list({ax("x", 3), ax("a", 8)}), recording_sync, "ok", "[ H: [x_1=3, [a_1=8]=8<o:sync_pack,i:sync_pack>] ] (8)",
       ""},
      {"inner synchronisation fails", padded_ab, xab, failing_sync, "boom",
       "[ H: [x_1=3, [a_1=4, b_1=8]=32<o:sync_pack,i:sync_pack>] ] (8)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultiShape t = one_class(H, c.target);
    g_calls.clear();
    auto r = t.sync_packing(c.source, *c.pair_sync);
    EXPECT_EQ(r ? "ok" : r.error().message(), c.result);
    EXPECT_EQ(t.to_text(false), c.shape);
    EXPECT_EQ(g_calls, c.calls);
  }
}

}  // namespace
}  // namespace korvane

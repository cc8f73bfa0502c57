#include "ir_common/projection/inference.h"

#include <optional>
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

AxisAccessInfo entry(std::optional<const char*> label, uint64_t stride, uint64_t size, uint64_t inner_stride,
                     uint64_t rpad = 0) {
  AxisAccessInfo e;
  if (label) e.axis_label = AxisTagLabel::owned(*label);
  e.axis_stride = stride;
  e.size = size;
  e.rpad = rpad;
  e.class_stride = 1;
  e.inner_stride = inner_stride;
  e.axis_class = H;
  return e;
}

OffsetShape offsets_of(std::vector<std::pair<const char*, uint64_t>> entries) {
  OffsetShape o;
  for (const auto& [l, d] : entries) o.add_offset(AxisTag::label_stride(AxisTagLabel::owned(l), 1), d);
  return o;
}

MultiShape sliced(MultiShape s, std::vector<std::pair<const char*, uint64_t>> offsets) {
  s.offset_shape = offsets_of(std::move(offsets));
  return s;
}

TEST(ProjInfer, Table) {
  struct Case {
    const char* name;
    MultiShape ram;
    MultiShape stream;
    bool is_write;
    std::string want;  // the projection or the error
  };
  const Case cases[] = {
      {"equal axes", one_class(H, list({ax("a", 4), ax("b", 8)})), one_class(H, list({ax("a", 4), ax("b", 8)})),
       false, "0+[a_1=4:8, b_1=8:1]"},
      {"transposed", one_class(H, list({ax("a", 4), ax("b", 8)})), one_class(H, list({ax("b", 8), ax("a", 4)})),
       false, "0+[b_1=8:1, a_1=4:8]"},
      {"stream splits an axis", one_class(H, list({ax("a", 4), ax("b", 8)})),
       one_class(H, list({ax("b", 4, 2), ax("a", 4), ax("b", 4)})), false, "0+[b_4=2:4, a_1=4:8, b_1=4:1]"},
      {"stream sliced", one_class(H, list({ax("a", 4), ax("b", 8)})),
       sliced(one_class(H, list({ax("a", 2), ax("b", 8)})), {{"a", 1}}), false, "8+[a_1=2:8, b_1=8:1]"},
      {"stream before ram", sliced(one_class(H, list({ax("a", 2), ax("b", 8)})), {{"a", 2}}),
       sliced(one_class(H, list({ax("a", 2), ax("b", 8)})), {{"a", 1}}), false,
       "Condition failed: `s_offset >= r_offset`"},
      {"unit axes dropped", one_class(H, list({ax("a", 4), ax("u", 1), ax("b", 8)})),
       one_class(H, list({ax("a", 4), ax("b", 8)})), false, "0+[a_1=4:8, b_1=8:1]"},
      {"stream axis unknown to the ram", one_class(H, list({ax("a", 4)})),
       one_class(H, list({ax("z", 3), ax("a", 4)})), false, "0+[z_1=3:0, a_1=4:1]"},
      {"write", one_class(H, list({ax("a", 4), ax("b", 8)})), one_class(H, list({ax("b", 8), ax("a", 4)})), true,
       "0+[b_1=8:1, a_1=4:8]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ExtProjection::infer(c.ram, c.stream, ProjectionOptions::for_class(c.is_write, H, false));
    const std::string got = r ? fmt::format("{}", r->projection) : r.error().message();
    EXPECT_EQ(got, c.want);
    if (r) {
      EXPECT_TRUE(r->is_direct());
    }
  }
}

TEST(ProjInfer, CoverAndWriteLimits) {
  // A read of more positions than the RAM holds.
  auto over = ExtProjection::infer(one_class(H, list({ax("a", 4)})), one_class(H, list({ax("a", 6)})),
                                   ProjectionOptions::for_class(false, H, false));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message().substr(0, 28), "Fail to cover valid range. \n");
}

TEST(ProjInfer, Steps) {
  ShapeAccessInfo stream{{entry("a", 1, 4, 8), entry("b", 1, 8, 1)}, 0};
  auto off = stream_offset(offsets_of({{"a", 1}}), offsets_of({{"a", 3}, {"c", 2}}), stream);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->map.inner, offsets_of({{"a", 2}, {"b", 0}, {"c", 2}}).map.inner);
  EXPECT_EQ(stream_offset(offsets_of({{"b", 1}}), OffsetShape{}, stream).error().message(),
            "Condition failed: `s_offset >= r_offset`");

  ShapeAccessInfo skewed = stream;
  skewed.entries[0].skewing = AxisTagSize{AxisTag::label_stride("k", 1), 4};
  EXPECT_TRUE(check_skewed_offsets(skewed, offsets_of({{"a", 0}, {"b", 2}})).has_value());
  EXPECT_EQ(check_skewed_offsets(skewed, offsets_of({{"a", 1}, {"b", 0}})).error().message(),
            fmt::format("skewed_axis_offsets: [{}] are not supported yet", skewed.entries[0]));
  EXPECT_THROW((void)check_skewed_offsets(skewed, OffsetShape{}), Panic);

  // Offsets are spent on the entries of their label, largest stride first.
  ShapeAccessInfo ram{{entry("a", 4, 3, 16), entry("b", 1, 8, 2), entry("a", 1, 4, 1)}, 0};
  EXPECT_EQ(ram_offset_of(ram, offsets_of({{"a", 6}, {"b", 2}})).value(), 16u + 2u + 4u);
  EXPECT_EQ(ram_offset_of(ram, OffsetShape{}).value(), 0u);

  MultiShape two = MultiShape::new_shape({{AxisClass::Partitioning, list({ax("p", 4)})}, {H, list({ax("a", 8)})}});
  const std::vector<std::pair<AxisClass, uint64_t>> classes = {{AxisClass::Partitioning, 100}, {H, 1}, {AxisClass::Chip, 7}};
  EXPECT_EQ(ram_extent(classes, two), 300u + 7u);
}

TEST(ProjInfer, IndexTables) {
  const std::vector<std::array<uint64_t, 3>> one = {{1, 6, 4}};
  EXPECT_EQ(split_table(one, 6), (std::vector<uint64_t>{0, 4, 8, 12, 16, 20}));
  const std::vector<std::array<uint64_t, 3>> two = {{1, 2, 1}, {2, 3, 16}};
  EXPECT_EQ(split_table(two, 6), (std::vector<uint64_t>{0, 1, 16, 17, 32, 33}));
  const std::vector<std::array<uint64_t, 3>> wide = {{1, 4, 1}, {4, 2, 10}};
  EXPECT_EQ(split_table(wide, 6), (std::vector<uint64_t>{0, 1, 2, 3, 10, 11}));
  const std::vector<uint64_t> table = {0, 4, 8};
  EXPECT_EQ(remap_signed_indices(std::vector<int64_t>{2, -2, 0}, table), (std::vector<int64_t>{8, -8, 0}));
  EXPECT_TRUE(remap_signed_indices({}, table).empty());
  EXPECT_THROW((void)remap_signed_indices(std::vector<int64_t>{3}, table), Panic);

  const AxisTagSize t{AxisTag::label_stride("t", 1), 6};
  ShapeAccessInfo whole{{entry("t", 1, 6, 4)}, 0};
  ShapeAccessInfo split{{entry("t", 2, 3, 16), entry("t", 1, 2, 1)}, 0};
  IndirectVecs vecs;
  vecs.push(IndirectAccess{t, {5, -2}});
  vecs.push(IndirectAccess{AxisTagSize{AxisTag::label_stride("x", 1), 2}, {1}});  // no entry of its label

  IndirectMap map;
  auto ids = register_indirect_vecs(map, whole, vecs);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(ids->size(), 1u);
  EXPECT_EQ(ids->at(0), 0u);
  EXPECT_EQ(map.indirect_vecs.id_to_ind_access.at(0), (IndirectAccess{std::nullopt, {20, -8}}));
  ASSERT_TRUE(register_indirect_vecs(map, whole, vecs).has_value());
  EXPECT_EQ(map.indirect_vecs.next_id(), 2u);

  IndirectMap refused;
  EXPECT_EQ(register_indirect_vecs(refused, split, vecs).error().message(), "negative index cannot handle split table");
  IndirectVecs positive;
  positive.push(IndirectAccess{t, {5, 2}});
  ASSERT_TRUE(register_indirect_vecs(refused, split, positive).has_value());
  EXPECT_EQ(refused.indirect_vecs.id_to_ind_access.at(0).indirect_vec, (std::vector<int64_t>{33, 16}));
}

TEST(ProjInfer, LayoutAndTiles) {
  MultiShape s = MultiShape::new_shape(
      {{AxisClass::Partitioning, list({ax("p", 4)})}, {H, list({ax("a", 3), pk({ax("b", 2), ax("c", 5)}, 0, 10), tile("#", 2)})}});
  const std::vector<AxisClass> classes = {AxisClass::Partitioning, H};
  auto info = ShapeAccessInfo::from_multi_shape(s, classes, nullptr, false);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  // Partitioning steps by the volume of the in-slice class; the pack's
  // padding goes to its outer axis in whole steps of it.
  EXPECT_EQ(fmt::format("{}", *info),
            "ShapeAccessInfo: base=0\n"
            "\t axis = p_1=4 | buffer_stride = [P:120]_1  \n"
            "\t axis = a_1=3 | buffer_stride = [H:1]_40  \n"
            "\t axis = [0+(b_1=2)+2]=4 | buffer_stride = [H:1]_10  \n"
            "\t axis = c_1=5 | buffer_stride = [H:1]_2  \n"
            "\t axis = #None_1=2 | buffer_stride = [H:1]_1  ");
  auto skipped = ShapeAccessInfo::from_multi_shape(s, classes, nullptr, true);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->entries.size(), info->entries.size() - 1);

  auto bad = ShapeAccessInfo::from_multi_shape(one_class(H, list({pk({ax("b", 2), ax("c", 5)}, 1, 0)})),
                                                std::vector<AxisClass>{H}, nullptr, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cannot lay out [1+[b_1=2, c_1=5]]=11");

  ShapeAccessInfo ram{{entry(std::nullopt, 1, 8, 4)}, 0};
  ShapeAccessInfo stream{{entry(std::nullopt, 1, 4, 2)}, 0};
  ram.entries[0].unmatched = true;
  stream.entries[0].unmatched = true;
  sync_tiles(ram, stream, std::vector<AxisClass>{H});
  // In-slice tiles pair from the inside: the RAM tile keeps the stream
  // tile's size and its outer part stays a tile.
  EXPECT_EQ(fmt::format("{}", ram),
            "ShapeAccessInfo: base=0\n"
            "\t axis = #None_4=2 | buffer_stride = [H:1]_16  \n"
            "\t axis = #tile-InSlice-2_1=4 | buffer_stride = [H:1]_4  ");
  EXPECT_EQ(fmt::format("{}", stream), "ShapeAccessInfo: base=0\n\t axis = #tile-InSlice-2_1=4 | buffer_stride = [H:1]_2  ");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {
using namespace multi_shape_testing;

std::string show(const Result<ExtProjection>& r) {
  if (!r) return r.error().message();
  std::string out = fmt::format("{}", r->projection);
  for (const auto& [tag, it] : r->indirect_map.tag_to_indirect_tag) out += fmt::format(" {}->{}", tag, it);
  for (const auto& [id, a] : r->indirect_map.indirect_vecs.id_to_ind_access)
    out += fmt::format(" #{}:[{}]", id, fmt::join(a.indirect_vec, ","));
  return out;
}

TEST(ProjInfer, StreamPacks) {
  constexpr AxisClass H = AxisClass::InSlice;
  struct Case {
    const char* name;
    MultiShape ram;
    MultiShape stream;
    std::string want;  // the projection or the error
  };
  const Case cases[] = {
      {"ram packs the stream's axes", one_class(H, list({ax("a", 4), ax("b", 8)})),
       one_class(H, list({pk({ax("a", 4), ax("b", 8)})})), "0+[a_1=4:8, b_1=8:1]"},
      {"ram pack of another padding", one_class(H, list({ax("a", 4), pk({ax("b", 8)}, 0, 2)})),
       one_class(H, list({pk({ax("a", 4), ax("b", 8)})})), "incompatible pack_alias found"},
      {"axes the ram cannot pack are left alone", one_class(H, list({ax("b", 8), ax("a", 4)})),
       one_class(H, list({pk({ax("a", 4), ax("b", 8)})})), "0+[a_1=4:1, b_1=8:4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(ExtProjection::infer(c.ram, c.stream, ProjectionOptions::for_class(false, H, false))), c.want);
  }

  MultiShape ram = one_class(H, list({ax("a", 4), ax("b", 8)}));
  const MultiShape stream = one_class(H, list({pk({ax("a", 4), ax("b", 8)})}));
  ASSERT_TRUE(validate_stream_packs(ram, stream, std::vector<AxisClass>{H}).has_value());
  const AxisProj* packed = ram.shape.find(H)->data();
  ASSERT_TRUE(packed->is_pack());
  EXPECT_EQ(packed->merged_tag(), stream.shape.find(H)->front().merged_tag());
  // A class the stream does not name is not looked at.
  MultiShape untouched = one_class(H, list({ax("a", 4), pk({ax("b", 8)}, 0, 2)}));
  EXPECT_TRUE(validate_stream_packs(untouched, stream, std::vector<AxisClass>{AxisClass::Partitioning}).has_value());
}

TEST(ProjInfer, SkewedAndIndirectStreams) {
  constexpr AxisClass H = AxisClass::InSlice;
  const AxisTagSize skew{AxisTag::label_stride(AxisTagLabel::owned("k"), 1), 4};
  const AxisProj w =
      AxisProj::new_axis(BaseAxis::orig(), AxisTag::mod_skewed(AxisTagLabel::owned("w"), 1, skew), 4);
  MultiShape sliced = one_class(H, list({ax("k", 2), w}));
  sliced.offset_shape.add_offset(AxisTag::label_stride(AxisTagLabel::owned("k"), 1), 1);

  MultiShape gathered = one_class(
      H, list({AxisProj::new_axis(BaseAxis::ind(IndirectTag{0, 1}), AxisTag::label_stride(AxisTagLabel::owned("i"), 1), 3),
               ax("b", 8)}));
  gathered.indirect_vecs.push(IndirectAccess{AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned("t"), 1), 6}, {5, 0, 2}});
  MultiShape negative = gathered;
  negative.indirect_vecs.id_to_ind_access.at(0).indirect_vec = {1, -2, 0};

  struct Case {
    const char* name;
    MultiShape ram;
    MultiShape stream;
    std::string want;
  };
  // Skewed: the RAM holds k with stride 4 (f = 4) and w with stride 1 (T = 1);
  // entry (x, y) reads ((x + y) mod 4) * 4 - 3 * y.
  const Case cases[] = {
      {"skewed", one_class(H, list({ax("k", 4), ax("w", 4)})), one_class(H, list({ax("k", 4), w})),
       "0+[k_1=4:4, w_1(+%k_1=4)=4:1] k_1->I0_4 w_1(+%k_1=4)->I0_1 "
       "#0:[0,1,2,3,4,5,6,-9,8,9,-6,-5,12,-3,-2,-1]"},
      {"skewed from a sliced start", one_class(H, list({ax("k", 4), ax("w", 4)})), sliced,
       "4+[k_1=2:4, w_1(+%k_1=4)=4:1] k_1->I0_4 w_1(+%k_1=4)->I0_1 #0:[4,5,6,-9,8,9,-6,-5]"},
      {"skewing axis not in the ram", one_class(H, list({ax("w", 4)})), one_class(H, list({w})),
       "failed to find skewing axis k_1=4 in ram"},
      {"table read", one_class(H, list({ax("t", 6), ax("b", 8)})), gathered, "0+[i_1=3:0, b_1=8:1] i_1->I0_1 #0:[40,0,16]"},
      {"table of a split ram axis", one_class(H, list({ax("t", 2, 3), ax("b", 8), ax("t", 2)})), gathered,
       "0+[i_1=3:0, b_1=8:2] i_1->I0_1 #0:[33,0,16]"},
      {"negative index into a split ram axis", one_class(H, list({ax("t", 2, 3), ax("b", 8), ax("t", 2)})), negative,
       "negative index cannot handle split table"},
      {"negative index into a whole ram axis", one_class(H, list({ax("t", 6), ax("b", 8)})), negative,
       "0+[i_1=3:0, b_1=8:1] i_1->I0_1 #0:[8,-16,0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(ExtProjection::infer(c.ram, c.stream, ProjectionOptions::for_class(false, H, false))), c.want);
  }
}

}  // namespace
}  // namespace korvane

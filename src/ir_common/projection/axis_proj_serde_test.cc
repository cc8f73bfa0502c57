// Stored forms of axis projections, the packing table and the offset shape.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_common/projection/axis_proj.h"
#include "ir_common/projection/projection.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane {
namespace {

AxisTag ls(const char* label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }

AxisProj ax(const char* label, uint64_t stride, uint64_t size) {
  return AxisProj::new_axis(BaseAxis::orig(), ls(label, stride), size);
}

TEST(ProjSerde, RoundTrips) {
  AxisProj named = ax("a", 2, 3);
  named.aliases() = {AliasKind::outer("o"), AliasKind::inner_marker()};
  AxisProj pack = AxisProj::Pack{SubShape{1, {named, ax("b", 1, 2)}, 2}, {AliasKind::inner("i")}};
  AxisProj unslide = AxisProj::UnSlide{Windows{{ax("o", 1, 5), ax("k", 1, 3)}, {1, 2}}, {}};
  AxisProj sym = AxisProj::sym_axis(ls("s", 1), SymExpr::const_int(7));
  AxisProj ind = AxisProj::new_axis(BaseAxis::ind(IndirectTag{2, 3}), ls("g", 1), 4);
  AxisProj alias = AxisProj::pack_alias_axis(ls("p", 2), 3, 5);
  AxisProj tile = AxisProj::new_axis(BaseAxis::tile(), ls("#", 1), 4);
  const AxisProj cases[] = {named, pack, unslide, sym, ind, alias, tile,
                            AxisProj::Pack{SubShape{0, {pack, unslide}, 0}, {}}};
  for (const AxisProj& p : cases) serde_testing::expect_round_trips(p, fmt::format("{}", p));

  Packing packing;
  ASSERT_TRUE(packing.register_pack(pack));
  packing.map.emplace(ls("q", 4), ax("q", 1, 2));
  serde_testing::expect_round_trips(packing, "packing");

  OffsetShape offsets;
  offsets.add_offset(ls("k", 4), 3);
  offsets.add_offset(ls("j", 1), 2);
  serde_testing::expect_round_trips(offsets, "offsets");
  serde_testing::expect_round_trips(OffsetShape{}, "no offsets");
}

// The offset shape is stored as a tagged shape: its entries sit under the
// tagged shape's own field.
TEST(ProjSerde, OffsetShapeForms) {
  OffsetShape offsets;
  offsets.add_offset(ls("a", 1), 3);

  const std::string json =
      "{\"map\":{\"inner\":[{\"tag\":{\"LabelStride\":{\"label\":{\"inner\":\"a\"},\"stride\":1}},\"size\":3}]}}";
  EXPECT_EQ(to_json(offsets), json);
  auto read = from_json<OffsetShape>(json);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, offsets);
  EXPECT_EQ(to_json(OffsetShape{}), "{\"map\":{\"inner\":[]}}");

  // The count of entries, then each tag (variant 1, label text, stride) and
  // size.
  const std::vector<uint8_t> bytes = {
      1, 0, 0, 0, 0, 0, 0, 0,  // one entry
      1, 0, 0, 0,              // LabelStride
      1, 0, 0, 0, 0, 0, 0, 0, 'a',
      1, 0, 0, 0, 0, 0, 0, 0,  // stride
      3, 0, 0, 0, 0, 0, 0, 0,  // size
  };
  EXPECT_EQ(to_compact(offsets), bytes);
  auto back = from_compact<OffsetShape>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, offsets);
}

// Sorted maps are lists of key-value records in key order; the compact form
// is the count followed by each key and value.
TEST(ProjSerde, KeyValueLists) {
  Packing packing;
  packing.map.emplace(ls("p", 1), ax("p", 1, 2));
  const std::string packing_json =
      "{\"map\":[{\"key\":{\"LabelStride\":{\"label\":{\"inner\":\"p\"},\"stride\":1}},"
      "\"value\":{\"Axis\":{\"kind\":\"Orig\",\"axis\":{\"tag\":{\"LabelStride\":{\"label\":"
      "{\"inner\":\"p\"},\"stride\":1}},\"size\":2},\"aliases\":[]}}}]}";
  EXPECT_EQ(to_json(packing), packing_json);
  EXPECT_EQ(from_json<Packing>(packing_json).value(), packing);

  IndirectMap map;
  map.insert_indirect_vec({{ls("g", 1), 1}}, {1, -2});
  const std::string map_json =
      "{\"tag_to_indirect_tag\":[{\"key\":{\"LabelStride\":{\"label\":{\"inner\":\"g\"},\"stride\":1}},"
      "\"value\":{\"id\":0,\"stride\":1}}],"
      "\"indirect_vecs\":{\"id_to_ind_access\":[{\"key\":0,\"value\":{\"table\":null,\"indirect_vec\":[1,-2]}}]}}";
  EXPECT_EQ(to_json(map), map_json);
  EXPECT_EQ(from_json<IndirectMap>(map_json).value(), map);
  serde_testing::expect_round_trips(map, "indirect map");
  serde_testing::expect_round_trips(ExtProjection{map, Projection{{{ls("g", 1), 2, 0}}, -3}}, "ext projection");

  const std::vector<uint8_t> vec_bytes = {
      1, 0, 0, 0, 0, 0, 0, 0,  // one entry
      0, 0, 0, 0, 0, 0, 0, 0,  // id 0
      0,                       // no table
      2, 0, 0, 0, 0, 0, 0, 0,  // two values
      1, 0, 0, 0, 0, 0, 0, 0,  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
  };
  EXPECT_EQ(to_compact(map.indirect_vecs), vec_bytes);
  EXPECT_EQ(from_compact<IndirectVecs>(vec_bytes).value(), map.indirect_vecs);
}

}  // namespace
}  // namespace korvane

#include "ir_common/tensor_shape/multi_shape_queries.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

AxisProj axis(std::string_view label, uint64_t size) {
  return AxisProj::from_axis(AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size});
}

std::string labels(const std::vector<const AxisProj*>& projections) {
  std::string out;
  for (const AxisProj* p : projections) out += std::string(p->as_axis()->axis.tag.label().text());
  return out;
}

MultiShape shape_of(std::vector<std::pair<AxisClass, ProjList>> entries) {
  MultiShape m;
  for (auto& [c, list] : entries) m.shape.insert_or_assign(c, std::move(list));
  return m;
}

std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "no stop";
}

TEST(TensorShapeMultiShapeQueries, FlatProjectionLists) {
  const MultiShape nested = shape_of(
      {{AxisClass::InSlice, {axis("a", 2), AxisProj::pack({axis("b", 3)}), AxisProj::pack({axis("c", 4)}), axis("d", 5)}}});
  const MultiShape three = shape_of({{AxisClass::Chip, {axis("c", 2)}},
                                     {AxisClass::Partitioning, {axis("p", 4)}},
                                     {AxisClass::InSlice, {axis("h", 3), axis("w", 4)}}});
  const MultiShape with_empty_pack =
      shape_of({{AxisClass::InSlice, {axis("a", 2), AxisProj::pack({}), axis("b", 3)}}});
  struct Case {
    const MultiShape* shape;
    std::vector<AxisClass> classes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&nested, {AxisClass::InSlice}, "abcd"},
      {&three, {AxisClass::InSlice, AxisClass::Chip}, "hwc"},
      {&three, {AxisClass::InSlice, AxisClass::Chip, AxisClass::InSlice}, "hwc"},
      {&three, {}, ""},
      {&three, {AxisClass::Split, AxisClass::Access}, ""},
      {&three, three.classes(), "cphw"},
      {&with_empty_pack, {AxisClass::InSlice}, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(projs_of_classes(*c.shape, c.classes)), c.expected) << c.expected;

  const auto [list, packing] = projs_of_classes_with_packing(three, std::vector<AxisClass>{AxisClass::Chip});
  EXPECT_EQ(labels(list), "c");
  EXPECT_EQ(packing, &three.packing);

  EXPECT_EQ(labels({&proj_at(nested, 2)}), "c");
  EXPECT_EQ(labels({&proj_at(with_empty_pack, 1)}), "b");
  EXPECT_EQ(stop_text([&] { (void)proj_at(nested, 4); }), "index out of bounds: the len is 4 but the index is 4");
  EXPECT_EQ(stop_text([] { (void)proj_at(MultiShape{}, 0); }), "index out of bounds: the len is 0 but the index is 0");

  const ProjList deep = {axis("a", 2), AxisProj::pack({axis("b", 3), AxisProj::pack({axis("c", 4)})}), axis("d", 5)};
  EXPECT_EQ(labels(leaf_projections(deep)), "abcd");
}

TEST(TensorShapeMultiShapeQueries, VolumesAndClassTests) {
  const MultiShape m = shape_of({{AxisClass::Chip, {axis("c", 2)}}, {AxisClass::InSlice, {axis("h", 3), axis("w", 4)}}});
  EXPECT_EQ(packed_volume(m.shape.entries, 1), 24u);
  EXPECT_EQ(packed_volume(m.shape.entries, 2), 48u);
  EXPECT_EQ(packed_volume(MultiShape{}.shape.entries, 1), 1u);
  EXPECT_EQ(packed_volume(shape_of({{AxisClass::InSlice, {axis("z", 0)}}}).shape.entries, 1), 0u);

  const std::vector<std::pair<std::vector<AxisClass>, bool>> cases = {
      {{AxisClass::Chip, AxisClass::Partitioning, AxisClass::InSlice}, true},
      {{AxisClass::Chip, AxisClass::InSlice}, false},
      {{AxisClass::Partitioning}, false},
      {{}, false},
  };
  for (const auto& [classes, expected] : cases) {
    std::vector<std::pair<AxisClass, ProjList>> entries;
    for (AxisClass c : classes) entries.push_back({c, {}});
    EXPECT_EQ(has_partitioning_and_in_slice(shape_of(std::move(entries))), expected);
  }
}

}  // namespace
}  // namespace korvane

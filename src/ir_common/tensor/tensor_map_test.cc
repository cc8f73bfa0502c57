#include "ir_common/tensor/tensor_map.h"

#include <gtest/gtest.h>

#include "ir_common/subtraction.h"
#include "ir_common/tensor/tensor_test_util.h"

namespace korvane {
namespace {

using namespace tensor_test;

Tensor scalar_i8(int8_t v) {
  Tensor t = unlabeled({1}, ElementType::RawInt8{});
  EXPECT_TRUE(t.set_buffer(buffer_of<int8_t>({v})));
  return t;
}

TEST(TensorMap, IdsAndLookups) {
  TensorMap m;
  EXPECT_EQ(m.add(scalar_i8(0)), TensorIndex{0});
  EXPECT_EQ(m.add(scalar_i8(1)), TensorIndex{1});
  m.inner.insert_or_assign(TensorIndex{5}, scalar_i8(5));
  EXPECT_EQ(m.add(scalar_i8(6)), TensorIndex{6});

  struct Case {
    TensorIndex removed;
    TensorIndex next;
  };
  for (const Case& c : std::vector<Case>{{TensorIndex{6}, TensorIndex{6}}, {TensorIndex{1}, TensorIndex{7}}}) {
    TensorMap copy = m;
    copy.inner.erase(c.removed);
    EXPECT_EQ(copy.add(scalar_i8(9)), c.next);
  }

  std::vector<uint64_t> order;
  for (const auto& [id, t] : m.inner) order.push_back(id.value);
  EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 5, 6}));

  EXPECT_EQ(m.try_get(TensorIndex{3}).error().message(), "no tensor exists for T3");
  EXPECT_EQ(m.try_get_mut(TensorIndex{12}).error().message(), "no tensor exists for T12");
  EXPECT_EQ(values_of<int8_t>(m[TensorIndex{5}]), (std::vector<int8_t>{5}));
  EXPECT_EQ(panic_text([&] { (void)m[TensorIndex{7}]; }), "no tensor exists for T7");
  EXPECT_EQ(fmt::format("{}", TensorIndex{12}), "T12");
}

TEST(TensorMap, Naming) {
  TensorMap m;
  TensorIndex id = m.add(scalar_i8(0));
  ASSERT_TRUE(m.set_tensor_name(id, "hidden_states"));
  ASSERT_TRUE(m.set_tensor_name(id, "attn_V"));
  EXPECT_EQ(m[id].name, std::optional<std::string>("attn_V"));
  EXPECT_EQ(m.set_tensor_name(TensorIndex{7}, "x").error().message(), "no tensor exists for T7");
}

TEST(TensorMap, SubtractionReadsTheFirstByte) {
  TensorMap m;
  TensorIndex id = m.add(scalar_i8(-3));
  TensorIndex empty = m.add(unlabeled({0}, ElementType::RawInt8{}));
  struct Case {
    Subtraction sub;
    std::optional<int32_t> value;
  };
  std::vector<Case> cases = {
      {Subtraction{Subtraction::None{}}, std::nullopt},
      {Subtraction{Subtraction::Constant{4}}, 4},
      {Subtraction{Subtraction::Tensor{id.value}}, -3},
  };
  for (const Case& c : cases) EXPECT_EQ(*c.sub.value(m), c.value);
  auto missing = Subtraction{Subtraction::Tensor{9}}.value(m);
  EXPECT_EQ(missing.error().message(), "no tensor exists for T9");
  EXPECT_EQ(panic_text([&] { (void)Subtraction{Subtraction::Tensor{empty.value}}.value(m); }),
            "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace korvane

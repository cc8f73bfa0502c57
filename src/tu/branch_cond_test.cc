#include "tu/branch_cond.h"

#include <limits>

#include <gtest/gtest.h>

namespace korvane::tu {
namespace {

InputCmp eq(PoValue b) { return InputCmp{InputCmp::Equal{b}}; }
InputCmp lt(PoValue b) { return InputCmp{InputCmp::Less{b}}; }
InputCmp gt(PoValue b) { return InputCmp{InputCmp::Greater{b}}; }
InputCmp ltu(PoValue b) { return InputCmp{InputCmp::LessUnsigned{b}}; }
InputCmp gtu(PoValue b) { return InputCmp{InputCmp::GreaterUnsigned{b}}; }
PoValue i(int32_t v) { return PoValue::i32(v); }
PoValue f(float v) { return PoValue::f32(v); }

TEST(Matches, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PoValue pos_sub = PoValue::f32_bits(0x00000001u);
  const PoValue neg_sub = PoValue::f32_bits(0x80000001u);
  struct Case {
    InputCmp cmp;
    PoValue x;
    bool want;
  };
  const Case cases[] = {
      {lt(f(0)), f(-0.0f), false},
      {lt(f(0)), neg_sub, false},
      {lt(f(1)), pos_sub, true},
      {gt(f(-0.0f)), pos_sub, true},
      {gt(f(0)), f(nan), false},
      {lt(f(0)), f(nan), false},
      {eq(i(0)), f(0), false},
      {eq(f(0)), i(0), false},
      {eq(f(nan)), PoValue::f32_bits(0xFFC00123u), true},
      {eq(f(0)), f(-0.0f), true},
      {eq(i(3)), i(3), true},
      {lt(i(-1)), i(-2), true},
      {gt(i(-1)), i(-2), false},
      {ltu(i(5)), i(-4), true},
      {ltu(i(5)), i(-6), false},
      {ltu(i(5)), i(std::numeric_limits<int32_t>::min()), true},
      {gtu(i(5)), i(-6), true},
      {gtu(f(1.0f)), f(-2.0f), true},
      {ltu(f(1.0f)), f(-0.5f), true},
      {ltu(f(1.0f)), f(nan), false},
      {InputCmp{InputCmp::True{}}, i(0), true},
      {InputCmp{InputCmp::False{}}, f(0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.cmp, c.x), c.want) << to_string(c.cmp) << " on " << to_string(c.x);
}

TEST(Matches, Stops) {
  const std::pair<InputCmp, PoValue> not_f32[] = {{lt(i(0)), f(0)}, {gtu(i(0)), f(0)}};
  for (const auto& [cmp, x] : not_f32) {
    try {
      (void)matches(cmp, x);
      FAIL();
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "internal error: entered unreachable code: not f32");
    }
  }
  try {
    (void)matches(gt(f(0)), i(0));
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "internal error: entered unreachable code: not i32");
  }
  try {
    (void)matches(InputCmp{InputCmp::NotEqual{i(0)}}, i(0));
    FAIL();
  } catch (const Panic& p) {
    EXPECT_TRUE(std::string_view(p.what()).ends_with("not supported. deprecate other variants."));
  }
}

TEST(Ordering, Primitives) {
  const PoValue sub = PoValue::f32_bits(0x0000FFFFu);  // about 1e-40
  EXPECT_TRUE(le(sub, f(0)));
  EXPECT_FALSE(ge(f(0), sub));
  EXPECT_TRUE(le(i(-3), i(-3)));
  EXPECT_FALSE(ge(i(-4), i(-3)));
  EXPECT_FALSE(le(f(std::numeric_limits<float>::quiet_NaN()), f(0)));
  EXPECT_TRUE(is_nan(f(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_FALSE(is_nan(i(0)));
  EXPECT_THROW((void)le(i(0), f(0)), Panic);
  EXPECT_THROW((void)ge(f(0), i(0)), Panic);
}

TEST(Position, Lookup) {
  EXPECT_EQ(position(lt(i(1)), BranchCmps{}).error().message(), "Matched InputCmp not found in BranchCmps");
  const BranchCmps cmps{{gt(i(0)), lt(i(1)), lt(i(1))}};
  EXPECT_EQ(*position(lt(i(1)), cmps), 1u);
  EXPECT_FALSE(position(lt(f(1)), cmps).has_value());
}

}  // namespace
}  // namespace korvane::tu

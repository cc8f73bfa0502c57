// Every form gives back what it was given.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "serde/testing.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/test_records.h"
#include "serde/yaml.h"

namespace korvane::serde_testing {
namespace {

TEST(RoundTrip, EveryValueKindInEveryForm) {
  expect_round_trips(sample_everything());
  Everything empty;
  empty.shared = std::make_shared<const Inner>();
  expect_round_trips(empty);
  for (const Shape& s : sample_everything().shapes) expect_round_trips(s);
  expect_round_trips(Holder{Shape{Shape::Boxed{Inner{"", 0}, false}}, 9});
  expect_round_trips(Expr{Expr::BinOp{Op::Max, {-1, 2}}});
  expect_round_trips(Named{18446744073709551615ull, 0});
  expect_round_trips(Nest{{Nest{}, Nest{{Nest{}}}}});
}

TEST(RoundTrip, FloatsKeepTheirBits) {
  for (double d : {0.0, -0.0, 1.0, 0.1, 1e300, -1e-310, 65504.0, 5.960464477539063e-08, 3.4028234663852886e38,
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Numbers n;
    n.real = d;
    auto cbor = from_cbor<Numbers>(to_cbor(n));
    ASSERT_TRUE(cbor.has_value());
    EXPECT_EQ(std::bit_cast<uint64_t>(cbor->real), std::bit_cast<uint64_t>(d)) << d;
    auto compact = from_compact<Numbers>(to_compact(n));
    EXPECT_EQ(std::bit_cast<uint64_t>(compact->real), std::bit_cast<uint64_t>(d)) << d;
    auto yaml = from_yaml<Numbers>(to_yaml(n));
    ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
    EXPECT_EQ(std::bit_cast<uint64_t>(yaml->real), std::bit_cast<uint64_t>(d)) << d;
  }
  Numbers nan;
  nan.real = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(from_cbor<Numbers>(to_cbor(nan))->real));
  EXPECT_TRUE(std::isnan(from_yaml<Numbers>(to_yaml(nan))->real));
}

// Infinities and NaN in 32- and 64-bit fields come back with their bits from
// the forms that hold them; JSON numbers cannot, and its writer says so
// instead of writing a value that would not read back.
TEST(RoundTrip, NonFiniteFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::tuple<std::string, float, std::string> cases[] = {
      {"+inf", inf, "the float inf has no JSON form"},
      {"-inf", -inf, "the float -inf has no JSON form"},
      {"NaN", nan, "the float NaN has no JSON form"},
      {"-NaN", -nan, "the float NaN has no JSON form"},
  };
  using Pair = std::tuple<float, double>;
  auto same_bits = [](const Pair& a, const Pair& b) {
    return std::bit_cast<uint32_t>(std::get<0>(a)) == std::bit_cast<uint32_t>(std::get<0>(b)) &&
           std::bit_cast<uint64_t>(std::get<1>(a)) == std::bit_cast<uint64_t>(std::get<1>(b));
  };
  auto same_value = [](const Pair& a, const Pair& b) {
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return same(std::get<0>(a), std::get<0>(b)) && same(std::get<1>(a), std::get<1>(b));
  };
  for (const auto& [name, f, json_error] : cases) {
    SCOPED_TRACE(name);
    const Pair v{f, static_cast<double>(f)};
    auto cbor = from_cbor<Pair>(to_cbor(v));
    ASSERT_TRUE(cbor.has_value()) << cbor.error().message();
    EXPECT_TRUE(same_bits(*cbor, v));
    auto compact = from_compact<Pair>(to_compact(v));
    ASSERT_TRUE(compact.has_value()) << compact.error().message();
    EXPECT_TRUE(same_bits(*compact, v));
    // YAML keeps the value; its ".nan" has no sign.
    auto yaml = from_yaml<Pair>(to_yaml(v));
    ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
    EXPECT_TRUE(same_value(*yaml, v));
    EXPECT_EQ(try_to_json(v).error().message(), json_error);
  }
}

// A present optional holding an absent one is null in the keyed forms and
// reads back as absent; the compact form keeps both levels.
TEST(RoundTrip, NestedOptionalCollapsesInKeyedForms) {
  Everything e;
  e.twice = std::optional<int8_t>();
  e.shared = std::make_shared<const Inner>();
  EXPECT_FALSE(from_cbor<Everything>(to_cbor(e))->twice.has_value());
  EXPECT_FALSE(from_yaml<Everything>(to_yaml(e))->twice.has_value());
  EXPECT_FALSE(from_json<Everything>(to_json(e))->twice.has_value());
  auto compact = from_compact<Everything>(to_compact(e));
  ASSERT_TRUE(compact->twice.has_value());
  EXPECT_FALSE(compact->twice->has_value());
}

// 128-bit integers beyond 64 bits: CBOR big integers, YAML digits, 16 bytes in
// the compact form (the JSON value tree holds 64-bit numbers only).
TEST(RoundTrip, WideIntegers) {
  Everything e = sample_everything();
  e.u128 = ~static_cast<unsigned __int128>(0);
  e.i128 = -(static_cast<__int128>(1) << 126) * 2;
  EXPECT_TRUE(*from_cbor<Everything>(to_cbor(e)) == e);
  EXPECT_TRUE(*from_compact<Everything>(to_compact(e)) == e);
  auto yaml = from_yaml<Everything>(to_yaml(e));
  ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
  EXPECT_TRUE(*yaml == e);
}

TEST(RoundTrip, NullSharedPointerIsRefused) {
  Everything e;
  EXPECT_THROW(to_cbor(e), Panic);
}

}  // namespace
}  // namespace korvane::serde_testing

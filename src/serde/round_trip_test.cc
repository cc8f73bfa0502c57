// Every form gives back what it was given.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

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

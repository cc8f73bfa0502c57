#include "serde/cbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "serde/test_records.h"

namespace korvane::serde_testing {
namespace {

using u128 = unsigned __int128;

struct BytesCase {
  std::string name;
  std::function<std::vector<uint8_t>()> write;
  std::string hex;
};

template <class T>
std::function<std::vector<uint8_t>()> w(T v) {
  return [v] { return to_cbor(v); };
}

TEST(Cbor, WritesBytesAsSpecified) {
  const BytesCase cases[] = {
      {"u64 23", w(uint64_t{23}), "17"},
      {"u64 24", w(uint64_t{24}), "1818"},
      {"u64 255", w(uint64_t{255}), "18ff"},
      {"u64 256", w(uint64_t{256}), "190100"},
      {"u64 65536", w(uint64_t{65536}), "1a00010000"},
      {"u64 max", w(uint64_t{18446744073709551615ull}), "1bffffffffffffffff"},
      {"i64 -1", w(int64_t{-1}), "20"},
      {"i8 -128", w(int8_t{-128}), "387f"},
      {"i64 min", w(std::numeric_limits<int64_t>::min()), "3b7fffffffffffffff"},
      {"u128 2^64", w(static_cast<u128>(1) << 64), "c249010000000000000000"},
      {"i128 -2^64-1", w(-(static_cast<__int128>(1) << 64) - 1), "c349010000000000000000"},
      {"f32 1.0 half", w(1.0f), "f93c00"},
      {"f32 0.5 half", w(0.5f), "f93800"},
      {"f32 0.1 single", w(0.1f), "fa3dcccccd"},
      {"f64 0.1 double", w(0.1), "fb3fb999999999999a"},
      {"f64 1.5 half", w(1.5), "f93e00"},
      {"f64 100000.0 single", w(100000.0), "fa47c35000"},
      {"f64 -0.0 half", w(-0.0), "f98000"},
      {"f64 inf half", w(std::numeric_limits<double>::infinity()), "f97c00"},
      {"f64 nan half", w(std::numeric_limits<double>::quiet_NaN()), "f97e00"},
      {"f64 smallest half subnormal", w(5.960464477539063e-08), "f90001"},
      {"f32 max single", w(std::numeric_limits<float>::max()), "fa7f7fffff"},
      {"bool", w(true), "f5"},
      {"text", w(std::string("ab")), "626162"},
      {"byte buffer", w(ByteBuffer{{1, 2}}), "420102"},
      {"owned byte list", w(std::vector<uint8_t>{1, 2}), "820102"},
      {"absent optional", w(std::optional<int>()), "f6"},
      {"present optional", w(std::optional<int>(1)), "01"},
      {"unit record", w(Marker{}), "f6"},
      {"newtype record", w(Id{7}), "07"},
      {"tuple record", w(Point{1, -2}), "820121"},
      {"tuple", w(std::tuple<uint8_t, std::string, bool>{1, "a", true}), "83016161f5"},
      {"fixed array", w(std::array<uint8_t, 3>{0, 0, 0}), "83000000"},
      {"integer-keyed map", w(std::map<uint64_t, std::string>{{1, "a"}, {24, "b"}}), "a2016161181861 62"},
      {"text-keyed map", w(std::map<std::string, bool>{{"k", false}}), "a1616bf4"},
      {"declared enum", w(Colour::Blue), "64426c7565"},
      {"record with absent optional", w(Inner{"ab", std::nullopt}), "a2646e616d65626162656c6576656cf6"},
      {"unit variant", w(Shape{Shape::Empty{}}), "65456d707479"},
      {"newtype variant", w(Shape{uint64_t{5}}), "a165436f756e7405"},
      {"tuple variant", w(Shape{Shape::Sized{2, 3}}), "a16553697a6564820203"},
      {"struct variant", w(Shape{Shape::Boxed{Inner{"a", 1}, true}}),
       "a165426f786564a265696e6e6572a2646e616d65616165 6c6576656c01646f70656ef5"},
      {"shared pointer", w(std::make_shared<const Id>(Id{1})), "01"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(c.write()), to_hex(from_hex(c.hex))) << c.name;
}

template <class T>
std::string read_error(std::string_view hex) {
  auto r = from_cbor<T>(from_hex(hex));
  return r ? "ok" : r.error().message();
}

struct ErrorCase {
  std::string name;
  std::string (*read)(std::string_view);
  std::string hex;
  std::string error;
};

TEST(Cbor, RefusesMalformedInputWithExactTexts) {
  const std::string long_key = "a1791001" + repeat("61", 4097) + "00";
  const ErrorCase cases[] = {
      {"record as array", read_error<Inner>, "8261616161", "invalid type: sequence, expected map"},
      {"record as null", read_error<Inner>, "f6", "invalid type: null, expected map"},
      {"record as integer", read_error<Inner>, "03", "invalid type: integer `3`, expected map"},
      {"missing field", read_error<Inner>, "a0", "missing field `name`"},
      {"required field null", read_error<Holder>, "a265736861706565456d707479616ef6",
       "invalid type: null, expected integer"},
      {"duplicate field before its value", read_error<Inner>, "a3646e616d656161646e616d65ff",
       "duplicate field `name`"},
      {"duplicate optional given null first", read_error<Inner>, "a2656c6576656cf6656c6576656c01",
       "duplicate field `level`"},
      {"integer key", read_error<Inner>, "a10300", "invalid type: integer `3`, expected str or bytes"},
      {"key of 4097 bytes", read_error<Inner>, long_key, "invalid type: string, expected str or bytes"},
      {"key in chunks", read_error<Inner>, "a17f646e616d65ff6161", "invalid type: string, expected str or bytes"},
      {"break where a key is due", read_error<Inner>, "a1ff", "invalid type: break, expected str or bytes"},
      {"bool given 1", read_error<Numbers>, "a1626f6e01", "expected bool"},
      {"float given integer", read_error<Numbers>, "a1647265616c01", "invalid type: integer `1`, expected float"},
      {"integer given float", read_error<Numbers>, "a163626967f94000",
       "invalid type: floating point `2.0`, expected integer"},
      {"unsigned given -1", read_error<Numbers>, "a16362696720", "unexpected negative integer"},
      {"f32 given 1e300", read_error<std::vector<float>>, "81fb7e37e43c8800759c",
       "invalid value: floating point `1" + repeat("0", 300) + ".0`, expected f32"},
      {"f32 given -1e39", read_error<std::vector<float>>, "81fbc8078287f49c4a1d",
       "invalid value: floating point `-1" + repeat("0", 39) + ".0`, expected f32"},
      {"f32 given what rounds to infinity", read_error<std::vector<float>>, "81fb47effffff0000000",
       "invalid value: floating point `340282356779733660000000000000000000000.0`, expected f32"},
      {"unsigned given big negative", read_error<Numbers>, "a163626967c3420100", "unexpected negative integer"},
      {"u64 given 2^64", read_error<Numbers>, "a163626967c249010000000000000000", "integer too large"},
      {"u8 given 256", read_error<Numbers>, "a165736d616c6c190100", "invalid value: integer `256`, expected u8"},
      {"u8 given 300", read_error<Numbers>, "a165736d616c6c19012c", "invalid value: integer `300`, expected u8"},
      {"u8 given -1", read_error<Numbers>, "a165736d616c6c20", "unexpected negative integer"},
      {"i32 given 2^31", read_error<Numbers>, "a1636d69641a80000000",
       "invalid value: integer `2147483648`, expected i32"},
      {"i64 given 2^63", read_error<Numbers>, "a164776964651b8000000000000000", "integer too large"},
      {"i64 given -2^63-1", read_error<Numbers>, "a164776964653b8000000000000000", "integer too large"},
      {"bignum of 17 bytes", read_error<Numbers>, "a163626967c25101" + repeat("00", 16), "bigint too large"},
      {"bignum tag over an integer", read_error<Numbers>, "a163626967c201", "invalid type: integer `1`, expected bytes"},
      {"text given bytes", read_error<Inner>, "a1646e616d654161", "invalid type: bytes, expected string"},
      {"sequence given map", read_error<std::vector<int64_t>>, "a0", "invalid type: map, expected array"},
      {"byte string of records", read_error<std::vector<Inner>>, "4101", "invalid type: integer `1`, expected map"},
      {"map given array", read_error<std::map<std::string, int>>, "80", "invalid type: sequence, expected map"},
      {"unit given integer", read_error<Marker>, "00", "invalid type: integer `0`, expected unit"},
      {"byte buffer given array", read_error<ByteBuffer>, "8101", "invalid type: sequence, expected byte buffer"},
      {"enum as two-entry map", read_error<Shape>, "a265456d707479f665456d707479f6",
       "invalid type: map, expected enum"},
      {"enum as indefinite map", read_error<Shape>, "bf65456d707479f6ff", "invalid type: map, expected enum"},
      {"enum as integer", read_error<Shape>, "03", "invalid type: integer `3`, expected enum"},
      {"enum as null", read_error<Colour>, "f6", "invalid type: null, expected enum"},
      {"variant named by integer", read_error<Shape>, "a10300", "invalid type: integer `3`, expected str or bytes"},
      {"unknown variant of two", read_error<Op>, "6353756d", "unknown variant `Sum`, expected `Add` or `Max`"},
      {"unknown variant of many", read_error<Colour>, "6450696e6b",
       "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue`"},
      {"tuple variant too short", read_error<Shape>, "a16553697a65648102",
       "invalid length 1, expected tuple variant Shape::Sized with 2 elements"},
      {"tuple variant too long", read_error<Shape>, "a16553697a6564830203 04",
       "invalid length 3, expected tuple variant Shape::Sized with 2 elements"},
      {"tuple too short", read_error<std::tuple<uint8_t, std::string, bool>>, "8101",
       "invalid length 1, expected a tuple of size 3"},
      {"fixed array too short", read_error<std::array<uint8_t, 3>>, "820102",
       "invalid length 2, expected an array of length 3"},
      {"fixed array byte string too short", read_error<std::array<uint8_t, 3>>, "420102",
       "invalid length 2, expected an array of length 3"},
      {"tuple record too short", read_error<Point>, "8101", "invalid length 1, expected tuple struct Point with 2 elements"},
      {"tuple given map", read_error<Point>, "a0", "invalid type: map, expected array"},
      {"struct variant given its bare name", read_error<Holder>, "a265736861706565426f786564616e01",
       "invalid type: string, expected map"},
      {"optional tag over null", read_error<Inner>, "a2646e616d656161656c6576656cc0f6",
       "invalid type: null, expected integer"},
      {"simple value in a skipped value", read_error<Inner>, "a2617af0646e616d656161",
       "invalid type: simple, expected known simple value"},
      {"break in a skipped value", read_error<Inner>, "a2617a81ff646e616d656161",
       "invalid type: break, expected non-break"},
      {"text not UTF-8", read_error<Inner>, "a1646e616d6561ff", "invalid UTF-8 at offset 6"},
      {"key not UTF-8", read_error<Inner>, "a161ff00", "invalid UTF-8 at offset 1"},
      {"malformed head", read_error<Inner>, "1c", "malformed item head at offset 0"},
      {"input ends inside an item", read_error<Inner>, "a1646e616d6562", "failed to fill whole buffer"},
      {"trailing data", read_error<Id>, "0101", "trailing data at offset 1"},
      // Type-named expectations, 128-bit range, refused unknown keys.
      {"type-named record", read_error<Named>, "f6", "invalid type: null, expected struct Named"},
      {"type-named enum", read_error<Expr>, "f6", "invalid type: null, expected enum Expr"},
      {"type-named struct variant", read_error<Expr>, "a16542696e4f70f6",
       "invalid type: null, expected struct variant Expr::BinOp"},
      {"positional struct variant too short", read_error<Expr>, "a16542696e4f708163416464",
       "invalid length 1, expected struct variant Expr::BinOp with 2 elements"},
      {"wide range u64 given 2^64", read_error<Named>, "a163626967c249010000000000000000",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"unknown key refused", read_error<Named>, "a263626967006178 00",
       "unknown field `x`, expected `big` or `count`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.hex), c.error) << c.name;
}

template <class T>
std::function<bool()> accepts(std::string_view hex, T expected) {
  return [hex = std::string(hex), expected] {
    auto r = from_cbor<T>(from_hex(hex));
    if (!r) ADD_FAILURE() << r.error().message();
    return r && *r == expected;
  };
}

TEST(Cbor, AcceptsEveryAllowedForm) {
  const std::pair<std::string, std::function<bool()>> cases[] = {
      {"keys in reverse order", accepts("a2656c6576656c01646e616d656161", Inner{"a", 1})},
      {"indefinite map", accepts("bf646e616d656161ff", Inner{"a", std::nullopt})},
      {"tags before a record", accepts("d9d9f7c0a1646e616d656161", Inner{"a", std::nullopt})},
      {"byte-string key", accepts("a1446e616d656161", Inner{"a", std::nullopt})},
      {"unknown key with nested value, twice", accepts("a3617a81a1617881c0f6646e616d656161617a00",
                                                       Inner{"a", std::nullopt})},
      {"undefined as absent", accepts("a2646e616d656161656c6576656cf7", Inner{"a", std::nullopt})},
      {"text in chunks", accepts("a1646e616d657f61616162ff", Inner{"ab", std::nullopt})},
      {"byte string as a list", accepts("43010203", std::vector<uint16_t>{1, 2, 3})},
      {"empty byte string as a list", accepts("40", std::vector<int64_t>{})},
      {"indefinite array", accepts("9f0102ff", std::vector<uint8_t>{1, 2})},
      {"byte string as a tuple record", accepts("420102", Point{1, 2})},
      {"half float", accepts("a1647265616cf93e00", Numbers{false, 0, 0, 0, 0, 1.5})},
      {"bignum with leading zeros", accepts("a163626967c251" + repeat("00", 16) + "01", Numbers{false, 0, 1, 0, 0, 0})},
      {"i64 min", accepts("a164776964653b7fffffffffffffff",
                          Numbers{false, 0, 0, 0, std::numeric_limits<int64_t>::min(), 0})},
      {"bool under a tag", accepts("a1626f6ec0f5", Numbers{true, 0, 0, 0, 0, 0})},
      {"tag before an enumeration", accepts("c064426c7565", Colour::Blue)},
      {"unit variant as one-entry map", accepts("a165456d70747900", Shape{Shape::Empty{}})},
      {"later map key wins", accepts("a2016161016162", std::map<uint64_t, std::string>{{1, "b"}})},
      {"struct variant as array", accepts("a16542696e4f70826341646482 0102", Expr{Expr::BinOp{Op::Add, {1, 2}}})},
      {"wide range u64", accepts("a1636269671bffffffffffffffff", Named{18446744073709551615ull, 7})},
      {"f32 given what rounds to its largest", accepts("81fb47efffffefffffff", std::vector<float>{0x1.fffffep127f})},
      {"f32 given a double infinity", accepts("82fb7ff0000000000000fbfff0000000000000",
                                             std::vector<float>{std::numeric_limits<float>::infinity(),
                                                                -std::numeric_limits<float>::infinity()})},
  };
  for (const auto& [name, check] : cases) EXPECT_TRUE(check()) << name;
}

TEST(Cbor, NestingBudgetOf256Levels) {
  auto nested = [](size_t depth) { return repeat("81", depth - 1) + "80"; };
  EXPECT_TRUE(from_cbor<Nest>(from_hex(nested(256))).has_value());
  auto deep = from_cbor<Nest>(from_hex(nested(257)));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, CborErrorKind::RecursionLimit);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
  // Inside a skipped value every array and tag counts; the record takes one.
  auto skipped = [&](size_t depth) {
    return from_cbor<Inner>(from_hex("a2617a" + nested(depth) + "646e616d656161"));
  };
  EXPECT_TRUE(skipped(255).has_value());
  EXPECT_EQ(skipped(256).error().kind, CborErrorKind::RecursionLimit);
  EXPECT_EQ(from_cbor<Inner>(from_hex("a2617a" + repeat("c0", 256) + "00646e616d656161")).error().kind,
            CborErrorKind::RecursionLimit);
  // A struct variant takes two levels: the enumeration and its map.
  const std::string boxed = "a165426f786564a265696e6e6572a1646e616d656161646f70656ef5";
  EXPECT_TRUE(from_cbor<std::vector<Shape>>(from_hex("81" + boxed)).has_value());

  // The writer counts the same levels and refuses what the reader would.
  auto nest = [](int depth) {
    Nest n;
    for (int i = 1; i < depth; ++i) {
    Nest outer;
    outer.inner.push_back(std::move(n));
    n = std::move(outer);
  }
    return n;
  };
  EXPECT_EQ(to_hex(to_cbor(nest(256))), nested(256));
  EXPECT_EQ(try_to_cbor(nest(257)).error().message(),
            "the value nests deeper than 256 levels, the CBOR reader's recursion limit");
  EXPECT_THROW(to_cbor(nest(10'000)), WriteRefused);
  // Unit variants take a level in the reader, so in the writer too.
  EXPECT_EQ(try_to_cbor(std::vector<Colour>{Colour::Red}).value(), from_hex("8163526564"));
  const Shape shape{Shape::Boxed{Inner{"a", std::nullopt}, true}};
  EXPECT_FALSE(try_to_cbor(std::vector<Shape>{shape}).value().empty());
  Nest inner = nest(254);
  std::vector<std::vector<Nest>> around{{std::move(inner)}};
  EXPECT_TRUE(from_cbor<std::vector<std::vector<Nest>>>(to_cbor(around)).has_value());
  around[0][0] = nest(255);
  EXPECT_FALSE(try_to_cbor(around).has_value());
}

TEST(Cbor, ErrorKindsAndOffsets) {
  auto e = from_cbor<Numbers>(from_hex("a1626f6e01")).error();
  EXPECT_EQ(e.kind, CborErrorKind::Semantic);
  EXPECT_EQ(e.offset, 4u);
  EXPECT_EQ(from_cbor<Inner>(from_hex("a1")).error().kind, CborErrorKind::Input);
  EXPECT_EQ(from_cbor<Inner>(from_hex("a161ff00")).error().kind, CborErrorKind::Syntax);
}

}  // namespace
}  // namespace korvane::serde_testing

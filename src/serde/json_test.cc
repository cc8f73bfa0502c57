#include "serde/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "serde/test_records.h"

namespace korvane::serde_testing {
namespace {

TEST(Json, WritesCompactText) {
  EXPECT_EQ(to_json(Inner{"a\"b\n", std::nullopt}), R"({"name":"a\"b\n","level":null})");
  EXPECT_EQ(to_json(std::vector<Shape>{Shape{Shape::Empty{}}, Shape{uint64_t{5}}, Shape{Shape::Sized{2, 3}},
                                       Shape{Shape::Boxed{Inner{"x", 1}, true}}}),
            R"(["Empty",{"Count":5},{"Sized":[2,3]},{"Boxed":{"inner":{"name":"x","level":1},"open":true}}])");
  EXPECT_EQ(to_json(std::map<uint64_t, std::string>{{1, "a"}, {20, "b"}}), R"({"1":"a","20":"b"})");
  EXPECT_EQ(to_json(std::tuple<float, double, ByteBuffer>{1.0f, 0.1, ByteBuffer{{1, 2}}}), "[1.0,0.1,[1,2]]");
  EXPECT_EQ(to_json(Marker{}), "null");
  EXPECT_EQ(to_json(Point{1, -2}), "[1,-2]");
}

TEST(Json, ParsesTheValueTree) {
  auto t = parse_json(R"( {"a": [1, -2, 2.5, 18446744073709551616, -0, true, null, "x\u00e9\ud83d\ude00"], "a": 3, "b": {}} )");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  ASSERT_EQ(t->members().size(), 2u);
  EXPECT_EQ(t->members()[0].key, "a");
  EXPECT_EQ(*t->get("a"), ValueTree::unsigned_int(3));  // first position, last value
  auto items = parse_json(R"([1, -2, 2.5, 18446744073709551616, -0, "\u00e9\ud83d\ude00"])")->items();
  EXPECT_EQ(items[0].kind(), ValueTree::Kind::Unsigned);
  EXPECT_EQ(items[1].kind(), ValueTree::Kind::Signed);
  EXPECT_EQ(items[2].kind(), ValueTree::Kind::Float);
  EXPECT_EQ(items[3].kind(), ValueTree::Kind::Float);
  EXPECT_EQ(items[4].kind(), ValueTree::Kind::Float);
  EXPECT_TRUE(std::signbit(items[4].as_float()));
  EXPECT_EQ(items[5].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");

  const std::pair<std::string, std::string> errors[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "expected value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {repeat("[", 128) + repeat("]", 128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [text, error] : errors) EXPECT_EQ(parse_json(text).error().message(), error) << text;
  EXPECT_TRUE(parse_json(repeat("[", 127) + repeat("]", 127)).has_value());
}

template <class T>
std::string read_error(std::string_view text) {
  auto r = from_json<T>(text);
  return r ? "ok" : r.error().message();
}

TEST(Json, ReadErrorsNameEveryBadField) {
  const std::tuple<std::string, std::string (*)(std::string_view), std::string, std::string> cases[] = {
      {"record as array", read_error<Inner>, R"(["a", 1])", "invalid value (object expected)"},
      {"record as null", read_error<Inner>, "null", "invalid value (object expected)"},
      {"optional key missing", read_error<Inner>, R"({"name": "a"})", "field errors (level: missing field)"},
      {"optional null and extra key", read_error<Inner>, R"({"name": "a", "level": null, "x": 1})", "ok"},
      {"two bad fields in field order", read_error<Inner>, R"({"level": -1, "name": 3})",
       "field errors (name: invalid value (string expected), level: value is out of bounds)"},
      {"nested record", read_error<Holder>, R"({"shape": {"Boxed": {"inner": {}, "open": 1}}, "n": 1})",
       "field errors (shape: field errors (inner: field errors (name: missing field, level: missing field), "
       "open: invalid value (bool expected)))"},
      {"unsigned given float", read_error<std::vector<uint64_t>>, "[4.0]", "conversion not supported"},
      {"unsigned given -0", read_error<std::vector<uint64_t>>, "[-0]", "conversion not supported"},
      {"unsigned given text", read_error<std::vector<uint64_t>>, R"(["1"])", "invalid value (unsigned integer expected)"},
      {"u8 given 256", read_error<std::vector<uint8_t>>, "[255, 256]", "value is out of bounds"},
      {"first bad element only", read_error<std::vector<uint64_t>>, "[1, -2, true]", "value is out of bounds"},
      {"sequence given object", read_error<std::vector<uint64_t>>, "{}", "invalid value (array expected)"},
      {"signed out of range", read_error<std::vector<int32_t>>, "[2147483648]", "value is out of bounds"},
      {"signed given text", read_error<std::vector<int64_t>>, R"(["x"])", "invalid value (integer expected)"},
      {"float given text", read_error<std::vector<double>>, R"(["x"])", "invalid value (number expected)"},
      {"float given integer", read_error<std::vector<float>>, "[1, -2]", "ok"},
      {"f32 beyond its range", read_error<std::vector<float>>, "[1e39]", "value is out of bounds"},
      {"f32 below its range", read_error<std::vector<float>>, "[-1e39]", "value is out of bounds"},
      {"f32 rounding up to infinity", read_error<std::vector<float>>, "[3.4028235677973366e38]",
       "value is out of bounds"},
      {"f32 rounding down to its largest", read_error<std::vector<float>>, "[3.4028235677973362e38]", "ok"},
      {"f64 takes 1e39", read_error<std::vector<double>>, "[1e39]", "ok"},
      {"map given array", read_error<std::map<uint64_t, bool>>, "[]", "invalid value (map expected)"},
      {"map key not a number", read_error<std::map<uint64_t, bool>>, R"({"x": true})",
       "invalid value (unsigned integer expected)"},
      {"unsigned map key negative", read_error<std::map<uint64_t, bool>>, R"({"-1": true})",
       "invalid value (unsigned integer expected)"},
      {"unsigned map key with fraction", read_error<std::map<uint64_t, bool>>, R"({"1.5": true})",
       "invalid value (unsigned integer expected)"},
      {"u8 map key beyond its range", read_error<std::map<uint8_t, bool>>, R"({"256": true})", "value is out of bounds"},
      {"signed map key not a number", read_error<std::map<int32_t, bool>>, R"({"x": true})",
       "invalid value (integer expected)"},
      {"signed map key negative", read_error<std::map<int32_t, bool>>, R"({"-7": true})", "ok"},
      {"enumeration map key unknown", read_error<std::map<Colour, bool>>, R"({"Pink": true})", "unknown enum variant"},
      {"map key with plus", read_error<std::map<uint64_t, bool>>, R"({"+7": true, "7": false})", "ok"},
      {"pair too short", read_error<std::pair<std::optional<bool>, uint64_t>>, "[true]",
       "invalid value (an array of length 2 expected)"},
      {"pair first bad", read_error<std::pair<std::optional<bool>, uint64_t>>, "[1, -1]",
       "invalid value (bool expected)"},
      {"pair longer", read_error<std::pair<std::optional<bool>, uint64_t>>, "[null, 2, 9]", "ok"},
      {"tuple variant too short", read_error<Shape>, R"({"Sized": [1]})", "invalid value (array of length 2 expected)"},
      {"tuple variant not array", read_error<Shape>, R"({"Sized": 1})", "invalid value (array expected)"},
      {"tuple variant both bad", read_error<Shape>, R"({"Sized": [-1, "x"]})",
       "field errors (0: value is out of bounds, 1: invalid value (unsigned integer expected))"},
      {"data variant as string", read_error<Shape>, R"("Count")", "missing enum variant content"},
      {"unknown variant string", read_error<Shape>, R"("Nope")", "unknown enum variant"},
      {"unknown variant key", read_error<Shape>, R"({"Nope": 1})", "unknown enum variant"},
      {"enum given number", read_error<Shape>, "3", "invalid value (enum variant expected)"},
      {"struct variant not object", read_error<Shape>, R"({"Boxed": true})", "invalid value (object expected)"},
      {"newtype variant error unchanged", read_error<Shape>, R"({"Count": -1})", "value is out of bounds"},
      {"first declared variant wins", read_error<Colour>, R"({"Blue": 1, "Red": 2})", "ok"},
      {"default field may be missing", read_error<Named>, R"({"big": 1})", "ok"},
      {"positional record", read_error<Named>, R"([1])", "ok"},
  };
  for (const auto& [name, read, text, error] : cases) EXPECT_EQ(read(text), error) << name;
  EXPECT_EQ(*from_json<Colour>(R"({"Blue": 1, "Red": 2})"), Colour::Red);
  EXPECT_EQ(*from_json<Named>(R"({"big": 1})"), (Named{1, 7}));
}

// What the writer writes, the parser reads: deeper values and floats that
// JSON numbers cannot hold are refused.
TEST(Json, WriterRefusesWhatTheReaderCannotRead) {
  EXPECT_EQ(to_json(nest(3)), "[[[]]]");
  const std::string deepest = to_json(nest(JSON_NESTING_LIMIT));
  auto back = from_json<Nest>(deepest);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(*back == nest(JSON_NESTING_LIMIT));
  const std::string too_deep = "the value nests deeper than 127 levels, the JSON reader's recursion limit";
  EXPECT_EQ(try_to_json(nest(JSON_NESTING_LIMIT + 1)).error().message(), too_deep);
  // Unit variants take no brackets, struct variants two.
  EXPECT_EQ(try_to_json(std::vector<std::vector<Shape>>{{Shape{Shape::Empty{}}}}).value(), R"([["Empty"]])");
  EXPECT_THROW(to_json(nest(10'000)), WriteRefused);

  const std::pair<double, std::string> floats[] = {
      {std::numeric_limits<double>::infinity(), "the float inf has no JSON form"},
      {-std::numeric_limits<double>::infinity(), "the float -inf has no JSON form"},
      {std::numeric_limits<double>::quiet_NaN(), "the float NaN has no JSON form"},
  };
  for (const auto& [v, error] : floats) {
    EXPECT_EQ(try_to_json(v).error().message(), error);
    EXPECT_EQ(try_to_json(static_cast<float>(v)).error().message(), error);
    EXPECT_THROW(to_json(std::vector<double>{1.0, v}), Panic);
  }
}

TEST(Json, ValueTreeNestsNoDeeperThanJsonText) {
  ValueTree t = ValueTree::unsigned_int(1);
  EXPECT_EQ(t.depth(), 0);
  for (int i = 0; i < JSON_NESTING_LIMIT; ++i)
    t = (i % 2 == 0) ? ValueTree::array({std::move(t)}) : ValueTree::object({ValueMember{"k", std::move(t)}});
  EXPECT_EQ(t.depth(), JSON_NESTING_LIMIT);
  EXPECT_EQ(*parse_json(repeat("[", 127) + repeat("]", 127)).value().items().data(),
            *parse_json(repeat("[", 126) + repeat("]", 126)));
  try {
    (void)ValueTree::array({t});
    ADD_FAILURE() << "a tree one level deeper was built";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "a value tree nests at most 127 levels of arrays and objects");
  }
}

TEST(Json, ErrorTreeKeepsItsStructure) {
  auto e = from_json_value<Inner>(*parse_json(R"({"name": 1})")).error();
  ASSERT_EQ(e.kind(), RecordReadError::Kind::NamedFieldErrors);
  ASSERT_EQ(e.named().size(), 2u);
  EXPECT_EQ(e.named()[0], (NamedFieldError{"name", RecordReadError::invalid_value("string")}));
  EXPECT_EQ(e.named()[1], (NamedFieldError{"level", RecordReadError::missing_field()}));
  EXPECT_EQ(RecordReadError::custom("bad handle").message(), "bad handle");
}

}  // namespace
}  // namespace korvane::serde_testing

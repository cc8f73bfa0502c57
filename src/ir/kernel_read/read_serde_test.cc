#include "ir/kernel_read/read_serde.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/kernel_read/read_testing.h"
#include "serde/cbor.h"
#include "serde/json.h"
#include "serde/testing.h"
#include "serde/yaml.h"

namespace korvane::ir {
namespace {

using testkit::tag;

Read small_read() {
  Read r;
  r.input = {TaggedShape({AxisTagSize{tag("h"), 2}}), ElementType::Float32{}};
  return r;
}

Read full_read() {
  Read r;
  r.input = {TaggedShape({AxisTagSize{tag("h"), 6}, AxisTagSize{tag("w"), 8}}), ElementType::RawInt32{}};
  r.table_lookup = TableLookUp::table(ElementType::Bfloat16{});
  r.has_transmutation = true;
  r.subtraction = Subtraction::double_values(-3, 5, 1);
  r.paddings = {{tag("h"), 1, 2, PadValue{PadValue::Custom{0xffff}}}, {tag("w"), 0, 3, PadValue{PadValue::Min{}}}};
  r.slides = {{tag("h"), 3}};
  r.strides = {{tag("w"), 2}};
  r.broadcasts = {{tag("c"), 4}, {AxisTag::broadcast(), 1}};
  return r;
}

SymRead sym_read() {
  SymRead r;
  r.input = {DynamicTaggedShape{{DynamicAxisTagSize{tag("n"), SymExpr::var("n")}}}, ElementType::Float16{}};
  r.subtraction = Subtraction::single(-7);
  r.paddings = {{tag("n"), SymExpr::const_int(1), SymExpr::var("p"), PadValue{PadValue::Zero{}}}};
  r.slides = {{tag("n"), SymExpr::const_int(3)}};
  r.strides = {{tag("n"), SymExpr::const_int(1)}};
  r.broadcasts = {{tag("b"), SymExpr::var("m")}};
  return r;
}

TEST(ReadRecord, StoredFormRoundTrips) {
  serde_testing::expect_round_trips(small_read(), "plain");
  serde_testing::expect_round_trips(full_read(), "full");
  serde_testing::expect_round_trips(sym_read(), "symbolic");
  for (const Subtraction& s : {Subtraction::none(), Subtraction::single(INT32_MIN), Subtraction::tensor(),
                               Subtraction::double_values(INT32_MAX, 0, 7)}) {
    serde_testing::expect_round_trips(s, to_json(s));
  }
  for (const TableLookUp& t : {TableLookUp::none(), TableLookUp::table(ElementType::Float8e4m3{})}) {
    serde_testing::expect_round_trips(t, to_json(t));
  }
}

constexpr const char* PLAIN_JSON =
    R"({"input":{"shape":{"inner":[{"tag":{"LabelStride":{"label":{"inner":"h"},"stride":1}},"size":2}]},)"
    R"("element_type":"Float32"},"table_lookup":"None","has_transmutation":false,"subtraction":"None",)"
    R"("paddings":[],"slides":[],"strides":[],"broadcasts":[]})";

TEST(ReadRecord, StoredFormHandWrittenText) {
  EXPECT_EQ(to_json(small_read()), PLAIN_JSON);
  auto back = from_json<Read>(PLAIN_JSON);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, small_read());

  const std::vector<uint8_t> cbor = to_cbor(small_read());
  ASSERT_FALSE(cbor.empty());
  EXPECT_EQ(cbor[0], 0xa8);  // a map of eight entries
  EXPECT_EQ(to_yaml(small_read()),
            "---\n"
            "input:\n"
            "  shape:\n"
            "    inner:\n"
            "      - tag:\n"
            "          LabelStride:\n"
            "            label:\n"
            "              inner: h\n"
            "            stride: 1\n"
            "        size: 2\n"
            "  element_type: Float32\n"
            "table_lookup: None\n"
            "has_transmutation: false\n"
            "subtraction: None\n"
            "paddings: []\n"
            "slides: []\n"
            "strides: []\n"
            "broadcasts: []\n");

  EXPECT_EQ(to_json(Subtraction::double_values(-3, 5, 2)), R"({"Double":{"values":[-3,5],"axis":2}})");
  EXPECT_EQ(to_json(Subtraction::single(-5)), R"({"Single":-5})");
  EXPECT_EQ(to_json(TableLookUp::table(ElementType::Bfloat16{})), R"({"TableLookUp":"Bfloat16"})");

  // {"Double": {"values": [-3, 5], "axis": 2}}: the first value a negative
  // integer item.
  const std::vector<uint8_t> double_cbor = {0xa1, 0x66, 'D', 'o', 'u', 'b', 'l', 'e', 0xa2, 0x66, 'v', 'a', 'l',
                                            'u',  'e',  's', 0x82, 0x22, 0x05, 0x64, 'a', 'x', 'i', 's', 0x02};
  EXPECT_EQ(to_cbor(Subtraction::double_values(-3, 5, 2)), double_cbor);
}

// PLAIN_JSON with its last key replaced by `tail`.
std::string plain_with(const std::string& tail) {
  const std::string text = PLAIN_JSON;
  return text.substr(0, text.rfind(R"("broadcasts")")) + tail + "}";
}

TEST(ReadRecord, StoredFormCompatibleReading) {
  const std::string bc = R"({"axis":"Broadcast","size":3})";
  Read with_bc = small_read();
  with_bc.broadcasts = {{AxisTag::broadcast(), 3}};
  struct Case {
    std::string name;
    std::string json;
    std::optional<Read> read;  // none: fails
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tiles only", plain_with(R"("tiles":[)" + bc + "]"), with_bc, ""},
      {"broadcasts, null tiles", plain_with(R"("broadcasts":[)" + bc + R"(],"tiles":null)"), with_bc, ""},
      {"null broadcasts", plain_with(R"("broadcasts":null)"), small_read(), ""},
      {"neither", plain_with(R"("strides":[])"), small_read(), ""},
      {"both", plain_with(R"("broadcasts":[],"tiles":[])"), std::nullopt,
       "GenericReadCompat contains both broadcasts and tiles"},
  };
  for (const auto& c : cases) {
    auto json = from_json<Read>(c.json);
    // The same record through CBOR and YAML.
    auto tree = from_json<ReadCompat>(c.json);
    ASSERT_TRUE(tree.has_value()) << c.name << ": " << tree.error().message();
    auto cbor = from_cbor<Read>(to_cbor(*tree));
    auto yaml = from_yaml<Read>(to_yaml(*tree));
    if (c.read) {
      ASSERT_TRUE(json.has_value()) << c.name << ": " << json.error().message();
      EXPECT_EQ(*json, *c.read) << c.name;
      ASSERT_TRUE(cbor.has_value()) << c.name << ": " << cbor.error().message();
      EXPECT_EQ(*cbor, *c.read) << c.name;
      ASSERT_TRUE(yaml.has_value()) << c.name << ": " << yaml.error().message();
      EXPECT_EQ(*yaml, *c.read) << c.name;
      // Written back, the broadcasts never go under `tiles`.
      EXPECT_EQ(to_json(*json).find("tiles"), std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(json.has_value()) << c.name;
      EXPECT_EQ(json.error().message(), c.error) << c.name;
      ASSERT_FALSE(cbor.has_value()) << c.name;
      EXPECT_EQ(cbor.error().message(), c.error) << c.name;
      ASSERT_FALSE(yaml.has_value()) << c.name;
      EXPECT_EQ(yaml.error().message(), c.error + " at line 2 column 1") << c.name;
    }
  }
}

TEST(ReadRecord, StoredFormReadingErrors) {
  struct Case {
    std::string name;
    std::string json;
    std::string error;
  };
  std::string no_transmutation = PLAIN_JSON;
  no_transmutation.replace(no_transmutation.find(R"("has_transmutation":false,)"), 26, "");
  std::string slides_number = no_transmutation;
  slides_number.replace(slides_number.find(R"("slides":[])"), 11, R"("slides":5)");
  std::string no_paddings = PLAIN_JSON;
  no_paddings.replace(no_paddings.find(R"("paddings":[],)"), 14, "");
  const auto with_field = [](const std::string& entry) {
    std::string text = PLAIN_JSON;
    const std::string key = entry.substr(0, entry.find(':') + 1);
    text.replace(text.find(key), key.size() + 6, entry);  // the written value is "None"
    return text;
  };
  const std::vector<Case> cases = {
      {"two bad fields", slides_number,
       "field errors (has_transmutation: missing field, slides: invalid value (array expected))"},
      {"no paddings", no_paddings, "field errors (paddings: missing field)"},
      {"lookup without content", with_field(R"("table_lookup":"TableLookUp")"),
       "field errors (table_lookup: missing enum variant content)"},
      {"single out of range", with_field(R"("subtraction":{"Single":2147483648})"),
       "field errors (subtraction: value is out of bounds)"},
      {"double with one value", with_field(R"("subtraction":{"Double":{"values":[1],"axis":0}})"),
       "field errors (subtraction: field errors (values: invalid value (an array of length 2 expected)))"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Read>(c.json);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(ReadRecord, StoredFormSubtractionReading) {
  struct Case {
    std::string json;
    std::optional<Subtraction> value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"Single":-5})", Subtraction::single(-5), ""},
      {R"({"Double":{"values":[1,2,3],"axis":0}})", Subtraction::double_values(1, 2, 0), ""},
      {R"({"Tensor":null,"Single":4})", Subtraction::single(4), ""},
      {R"("Tensor")", Subtraction::tensor(), ""},
      {R"("Single")", std::nullopt, "missing enum variant content"},
      {R"("tensor")", std::nullopt, "unknown enum variant"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Subtraction>(c.json);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message();
      EXPECT_EQ(*r, *c.value) << c.json;
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().message(), c.error) << c.json;
    }
  }

  struct CborCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<Subtraction> value;
    std::string error;
  };
  const std::vector<CborCase> cbor_cases = {
      {"text Tensor", {0x66, 'T', 'e', 'n', 's', 'o', 'r'}, Subtraction::tensor(), ""},
      {"text tensor", {0x66, 't', 'e', 'n', 's', 'o', 'r'}, std::nullopt,
       "unknown variant `tensor`, expected one of `None`, `Single`, `Double`, `Tensor`"},
      {"index as name", {0xa1, 0x01, 0x05}, std::nullopt, "invalid type: integer `1`, expected str or bytes"},
      {"double as array", {0xa1, 0x66, 'D', 'o', 'u', 'b', 'l', 'e', 0x82, 0x82, 0x01, 0x02, 0x03},
       Subtraction::double_values(1, 2, 3), ""},
  };
  for (const auto& c : cbor_cases) {
    auto r = from_cbor<Subtraction>(c.bytes);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, *c.value) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::ir

#include "ir_common/tensor/metadata.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serde/cbor.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane {
namespace {

struct Hint {
  static constexpr std::string_view METADATA_NAME = "Hint";
  uint32_t rank = 0;
  friend bool operator==(const Hint&, const Hint&) = default;
};
KV_RECORD(Hint, rank);

struct Label {
  static constexpr std::string_view METADATA_NAME = "Label";
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
KV_RECORD(Label, text);

// Registers "Hint" under a second type.
struct OtherHint {
  static constexpr std::string_view METADATA_NAME = "Hint";
  uint32_t rank = 0;
  friend bool operator==(const OtherHint&, const OtherHint&) = default;
};
KV_RECORD(OtherHint, rank);

const RegisterMetadata<Hint> hint_registration;
const RegisterMetadata<Label> label_registration;

ValueTree u(uint64_t v) { return ValueTree::unsigned_int(v); }
ValueTree s(std::string v) { return ValueTree::string(std::move(v)); }
ValueTree obj(std::vector<ValueMember> members) { return ValueTree::object(std::move(members)); }
ValueTree arr(std::vector<ValueTree> items) { return ValueTree::array(std::move(items)); }
ValueTree hint_entry(uint64_t rank) { return obj({{"Hint", obj({{"rank", u(rank)}})}}); }

MetadataStore store_with(uint32_t rank, std::string text) {
  MetadataStore store;
  store.persistent.insert(Hint{rank});
  store.persistent.insert(Label{std::move(text)});
  return store;
}

TEST(TensorMetadataTable, InsertReplaceRemoveAndCopy) {
  MetadataTable table;
  EXPECT_TRUE(table.empty());
  table.insert(Hint{1});
  table.insert(Hint{2});
  table.insert(Label{"a"});
  EXPECT_EQ(table.size(), 2u);
  ASSERT_NE(table.get<Hint>(), nullptr);
  EXPECT_EQ(table.get<Hint>()->rank, 2u);
  table.get_mut<Hint>()->rank = 5;

  MetadataTable copy = table;
  copy.get_mut<Hint>()->rank = 6;
  EXPECT_EQ(table.get<Hint>()->rank, 5u);
  EXPECT_FALSE(copy == table);
  copy.get_mut<Hint>()->rank = 5;
  EXPECT_TRUE(copy == table);

  EXPECT_EQ(table.remove<Label>(), Label{"a"});
  EXPECT_EQ(table.remove<Label>(), std::nullopt);
  EXPECT_EQ(table.get<Label>(), nullptr);
  EXPECT_FALSE(copy == table);
  EXPECT_THROW(table.insert_entry(nullptr), Panic);
}

TEST(TensorMetadataJson, DocumentValueConversion) {
  struct Case {
    const char* label;
    ValueTree document;
    ValueTree expected;
  };
  const std::vector<Case> cases = {
      {"keys sorted", obj({{"b", u(1)}, {"a", u(2)}}), obj({{"a", u(2)}, {"b", u(1)}})},
      {"negative stays signed", ValueTree::signed_int(-1), ValueTree::signed_int(-1)},
      {"non-negative signed", ValueTree::signed_int(5), u(5)},
      {"unsigned", u(5), u(5)},
      {"scalars", arr({ValueTree::null(), ValueTree::boolean(true), ValueTree::floating(1.5), s("x")}),
       arr({ValueTree::null(), ValueTree::boolean(true), ValueTree::floating(1.5), s("x")})},
      {"nested list of maps", arr({obj({{"z", u(1)}, {"y", arr({obj({{"q", u(0)}, {"p", u(1)}})})}}), obj({})}),
       arr({obj({{"y", arr({obj({{"p", u(1)}, {"q", u(0)}})})}, {"z", u(1)}}), obj({})})},
      {"empty list", arr({}), arr({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto json = to_json_value(c.document);
    ASSERT_TRUE(json.has_value()) << json.error().message();
    EXPECT_EQ(*json, c.expected);
    ASSERT_EQ(json->kind(), c.expected.kind());
    if (json->kind() == ValueTree::Kind::Object) {
      std::vector<std::string> keys;
      for (const ValueMember& m : json->members()) keys.push_back(m.key);
      std::vector<std::string> expected_keys;
      for (const ValueMember& m : c.expected.members()) expected_keys.push_back(m.key);
      EXPECT_EQ(keys, expected_keys);
    }
  }
  EXPECT_EQ(to_json_value(ValueTree::signed_int(5))->kind(), ValueTree::Kind::Unsigned);
  EXPECT_EQ(to_json_value(ValueTree::signed_int(-1))->kind(), ValueTree::Kind::Signed);

  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    auto json = to_json_value(arr({ValueTree::floating(bad)}));
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().message(), fmt::format("the float {} has no JSON form", bad));
  }
}

TEST(TensorMetadataJson, ReadsStoreFromDocumentValue) {
  auto empty = read_metadata_store(arr({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->persistent.empty() && empty->transient.empty());

  auto store = read_metadata_store(arr({hint_entry(1), obj({{"Label", obj({{"text", s("t")}})}}), hint_entry(7)}));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(store->persistent.size(), 2u);
  EXPECT_EQ(store->persistent.get<Hint>()->rank, 7u);
  EXPECT_EQ(store->persistent.get<Label>()->text, "t");
  EXPECT_TRUE(store->transient.empty());

  // A signed document integer converts to the unsigned number the entry reads.
  auto signed_rank = read_metadata_store(arr({obj({{"Hint", obj({{"rank", ValueTree::signed_int(3)}})}})}));
  ASSERT_TRUE(signed_rank.has_value()) << signed_rank.error().message();
  EXPECT_EQ(signed_rank->persistent.get<Hint>()->rank, 3u);
}

TEST(TensorMetadataJson, ReadErrors) {
  const MetadataRegistration hint{"Hint", &read_metadata_entry<Hint>};
  const MetadataRegistration label{"Label", &read_metadata_entry<Label>};
  const MetadataRegistration other{"Hint", &read_metadata_entry<OtherHint>};
  const MetadataRegistration zeta{"Zeta", &read_metadata_entry<Label>};
  const std::vector<MetadataRegistration> one = {hint};
  const std::vector<MetadataRegistration> two = {label, hint};
  const std::vector<MetadataRegistration> three = {zeta, hint, label, hint};
  const std::vector<MetadataRegistration> duplicate = {hint, label, other};
  const MetadataRegistry none_registry({});
  const MetadataRegistry one_registry(one);
  const MetadataRegistry two_registry(two);
  const MetadataRegistry three_registry(three);
  const MetadataRegistry duplicate_registry(duplicate);

  struct Case {
    const char* label;
    ValueTree document;
    const MetadataRegistry* registry;
    std::string expected;
  };
  const ValueTree unknown = arr({obj({{"Size", u(1)}})});
  const std::vector<Case> cases = {
      {"not an array", s("x"), &one_registry, "invalid value (array expected)"},
      {"entry not an object", arr({s("Hint")}), &one_registry, "invalid value (map expected)"},
      {"empty entry", arr({obj({})}), &one_registry, "expected externally tagged dyn Metadata"},
      {"two keys", arr({obj({{"Hint", obj({{"rank", u(1)}})}, {"Label", u(2)}, {"X", u(3)}})}), &two_registry,
       "invalid length 3, expected fewer elements in map"},
      {"no types registered", unknown, &none_registry, "unknown variant `Size`, there are no variants"},
      {"one name", unknown, &one_registry, "unknown variant `Size`, expected `Hint`"},
      {"two names", unknown, &two_registry, "unknown variant `Size`, expected `Hint` or `Label`"},
      {"ordered names", unknown, &three_registry, "unknown variant `Size`, expected one of `Hint`, `Label`, `Zeta`"},
      {"non-unique name", arr({hint_entry(1)}), &duplicate_registry, "non-unique tag of Metadata: \"Hint\""},
      {"bad content", arr({obj({{"Hint", obj({})}})}), &one_registry, "field errors (rank: missing field)"},
      {"non-finite float", arr({ValueTree::floating(std::numeric_limits<double>::infinity())}), &one_registry,
       "the float inf has no JSON form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = read_metadata_store(c.document, *c.registry);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), c.expected);
  }
  auto read = duplicate_registry.reader("Label");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, &read_metadata_entry<Label>);
  EXPECT_EQ(three_registry.names(), (std::vector<std::string_view>{"Hint", "Label", "Zeta"}));
}

TEST(TensorMetadataSerde, WrittenForms) {
  MetadataStore store;
  store.persistent.insert(Hint{3});
  store.transient.insert(Label{"never written"});
  // [{"Hint": {"rank": 3}}]
  const std::vector<uint8_t> cbor = {0x81, 0xA1, 0x64, 'H', 'i', 'n', 't', 0xA1, 0x64, 'r', 'a', 'n', 'k', 0x03};
  EXPECT_EQ(to_cbor(store), cbor);
  EXPECT_EQ(to_json(store), R"([{"Hint":{"rank":3}}])");
  EXPECT_EQ(to_cbor(MetadataStore{}), (std::vector<uint8_t>{0x80}));

  auto back = from_cbor<MetadataStore>(cbor);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->persistent.get<Hint>()->rank, 3u);
  EXPECT_TRUE(back->transient.empty());

  serde_testing::expect_round_trips(MetadataStore{}, "empty");
  serde_testing::expect_round_trips(store_with(9, "x"), "two entries");
}

TEST(TensorMetadataSerde, CborReadErrors) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty entry", {0x81, 0xA0}, "expected externally tagged dyn Metadata"},
      {"two entries in one map",
       {0x81, 0xA2, 0x64, 'H', 'i', 'n', 't', 0xA1, 0x64, 'r', 'a', 'n', 'k', 0x03, 0x61, 'X', 0x00},
       "invalid length 2, expected fewer elements in map"},
      {"unknown name", {0x81, 0xA1, 0x61, 'X', 0x00}, "unknown variant `X`, expected one of `Hint`, `Label`, `Origin`"},
      {"not an array", {0xA0}, "invalid type: map, expected array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = from_cbor<MetadataStore>(c.bytes);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), c.expected);
  }
  // Two entries of one type: the later one stays.
  const std::vector<uint8_t> twice = {0x82, 0xA1, 0x64, 'H', 'i', 'n', 't', 0xA1, 0x64, 'r', 'a', 'n', 'k', 0x01,
                                      0xA1, 0x64, 'H', 'i', 'n', 't', 0xA1, 0x64, 'r', 'a', 'n', 'k', 0x02};
  auto store = from_cbor<MetadataStore>(twice);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(store->persistent.size(), 1u);
  EXPECT_EQ(store->persistent.get<Hint>()->rank, 2u);
}

TEST(TensorMetadataRegistry, LateRegistrationStops) {
  (void)MetadataRegistry::global();
  try {
    register_metadata_type<OtherHint>();
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "metadata type `Hint` registered after the first metadata read");
  }
  // The types of this test program: these and one of the tensor record's tests.
  EXPECT_EQ(MetadataRegistry::global().names(), (std::vector<std::string_view>{"Hint", "Label", "Origin"}));
}

}  // namespace
}  // namespace korvane

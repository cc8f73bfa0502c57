// Test support, for *_test.cc files only: checks that a value comes back
// unchanged from every serialised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"

namespace korvane::serde_testing {

template <class T>
void expect_round_trips(const T& v, const std::string& label = "") {
  SCOPED_TRACE(label);
  auto cbor = from_cbor<T>(to_cbor(v));
  ASSERT_TRUE(cbor.has_value()) << cbor.error().message();
  EXPECT_TRUE(*cbor == v) << "cbor";

  const std::string json_text = to_json(v);
  auto json = from_json<T>(json_text);
  ASSERT_TRUE(json.has_value()) << json.error().message() << "\n" << json_text;
  EXPECT_TRUE(*json == v) << "json " << json_text;

  const std::string yaml_text = to_yaml(v);
  auto yaml = from_yaml<T>(yaml_text);
  ASSERT_TRUE(yaml.has_value()) << yaml.error().message() << "\n" << yaml_text;
  EXPECT_TRUE(*yaml == v) << "yaml\n" << yaml_text;

  const std::vector<uint8_t> compact = to_compact(v);
  EXPECT_EQ(compact.size(), compact_size(v));
  auto back = from_compact<T>(compact);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(*back == v) << "compact";
}

// Parses JSON text into a value tree; a parse failure fails the test.
inline ValueTree tree(std::string_view json) {
  Result<ValueTree> t = parse_json(json);
  if (!t) ADD_FAILURE() << t.error().message();
  return t.value_or(ValueTree());
}

// A case of a value-tree reader: the JSON text and either the value read or
// the printed error.
template <class T>
struct ReadCase {
  std::string json;
  std::optional<T> expected;
  std::string error;
};

template <class T, class F>
void run_read_cases(const std::vector<ReadCase<T>>& cases, F read) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read(tree(c.json));
    if (c.expected) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(*got == *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace korvane::serde_testing

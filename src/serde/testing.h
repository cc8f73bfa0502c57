// Test support, for *_test.cc files only: checks that a value comes back
// unchanged from every serialised form.
#pragma once

#include <cstdint>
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

}  // namespace korvane::serde_testing

#include "base/env.h"

#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace korvane::env {
namespace {

// Sets (or with nullptr unsets) a variable for the life of one test.
class ScopedVar {
 public:
  ScopedVar(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Env, TableIsSortedUniqueAndNamedInUpperSnakeCase) {
  auto t = table();
  ASSERT_FALSE(t.empty());
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(t[i - 1].name, t[i].name);
    }
    for (char c : t[i].name) {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << t[i].name;
    }
    EXPECT_FALSE(t[i].meaning.empty()) << t[i].name;
    EXPECT_EQ(find(t[i].name), &t[i]);
    // A default is a value of the variable's own kind.
    if (!t[i].default_value.empty()) {
      switch (t[i].kind) {
        case Kind::Unsigned:
          EXPECT_TRUE(parse_number<uint64_t>(t[i].default_value).has_value()) << t[i].name;
          break;
        case Kind::Float:
          EXPECT_TRUE(parse_number<double>(t[i].default_value).has_value()) << t[i].name;
          break;
        case Kind::Boolean:
          EXPECT_TRUE(parse_bool(t[i].default_value).has_value()) << t[i].name;
          break;
        default:
          break;
      }
    }
  }
  EXPECT_EQ(find("NOT_A_VARIABLE"), nullptr);
  EXPECT_EQ(lookup("FULL_RANGE_RANDOM_BUFFER").kind, Kind::Boolean);
  try {
    (void)is_set("NOT_A_VARIABLE");
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "environment variable NOT_A_VARIABLE is not in the table");
  }
}

TEST(Env, PresenceAndText) {
  struct Case {
    const char* value;
    bool present, set;
    std::optional<std::string> text;
    bool not_a_string;
  };
  const Case cases[] = {
      {nullptr, false, false, std::nullopt, false},
      {"", true, true, "", false},
      {"0", true, true, "0", false},
      {"a\xff", true, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    ScopedVar var("SKIP_SYNC_CHECK", c.value);
    EXPECT_EQ(is_present("SKIP_SYNC_CHECK"), c.present);
    EXPECT_EQ(is_set("SKIP_SYNC_CHECK"), c.set);
    EXPECT_EQ(text("SKIP_SYNC_CHECK"), c.text);
    auto strict = text_or_error("SKIP_SYNC_CHECK");
    if (c.not_a_string) {
      ASSERT_FALSE(strict.has_value());
      EXPECT_EQ(strict.error().message(), "value of SKIP_SYNC_CHECK is not a string");
    } else {
      ASSERT_TRUE(strict.has_value());
      EXPECT_EQ(*strict, c.text);
    }
  }
}

TEST(Env, Booleans) {
  struct Case {
    const char* value;
    std::optional<bool> want;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, ""},
      {"true", true, ""},
      {"false", false, ""},
      {"TRUE", std::nullopt,
       "FULL_RANGE_RANDOM_BUFFER:TRUE cannot be parsed: provided string was not `true` or `false`"},
      {"", std::nullopt, "FULL_RANGE_RANDOM_BUFFER: cannot be parsed: provided string was not `true` or `false`"},
      {"\xff", std::nullopt, "value of FULL_RANGE_RANDOM_BUFFER is not a string"},
  };
  for (const auto& c : cases) {
    ScopedVar var("FULL_RANGE_RANDOM_BUFFER", c.value);
    auto r = boolean("FULL_RANGE_RANDOM_BUFFER");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Env, UnsignedNumbers) {
  struct Case {
    const char* value;
    std::optional<uint64_t> want;
    std::string reason;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, ""},
      {"42", 42, ""},
      {"+3", 3, ""},
      {"007", 7, ""},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), ""},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"-2", std::nullopt, "invalid digit found in string"},
      {"two", std::nullopt, "invalid digit found in string"},
      {"3x", std::nullopt, "invalid digit found in string"},
      {" 3", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    ScopedVar var("BUFFER_TRACE_LINE_LIMIT", c.value);
    auto r = number<uint64_t>("BUFFER_TRACE_LINE_LIMIT");
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << c.value;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_EQ(r.error().message(), std::string("BUFFER_TRACE_LINE_LIMIT:") + c.value + " cannot be parsed: " + c.reason);
    }
  }
}

TEST(Env, SignedAndNarrowNumbers) {
  EXPECT_EQ(parse_number<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse_number<int64_t>("+9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_number<int64_t>("-9223372036854775809").error().message(), "number too small to fit in target type");
  EXPECT_EQ(parse_number<int32_t>("2147483648").error().message(), "number too large to fit in target type");
  EXPECT_EQ(parse_number<uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_number<uint32_t>("4294967296").error().message(), "number too large to fit in target type");
  EXPECT_EQ(parse_number<int32_t>("-").error().message(), "invalid digit found in string");
}

TEST(Env, Floats) {
  struct Case {
    const char* text;
    std::optional<double> want;
    std::string reason;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1.0", 1.0, ""},
      {"+2.5", 2.5, ""},
      {"-.5", -0.5, ""},
      {"3.", 3.0, ""},
      {"1e3", 1000.0, ""},
      {"1.5E-2", 0.015, ""},
      {"inf", inf, ""},
      {"-Infinity", -inf, ""},
      {"1e400", inf, ""},
      {"", std::nullopt, "cannot parse float from empty string"},
      {".", std::nullopt, "invalid float literal"},
      {"1e", std::nullopt, "invalid float literal"},
      {"0x10", std::nullopt, "invalid float literal"},
      {" 1", std::nullopt, "invalid float literal"},
      {"infinit", std::nullopt, "invalid float literal"},
      {"1,5", std::nullopt, "invalid float literal"},
  };
  for (const auto& c : cases) {
    auto r = parse_number<double>(c.text);
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.reason) << c.text;
    }
  }
  EXPECT_TRUE(std::isnan(parse_number<float>("NaN").value()));
  EXPECT_EQ(parse_number<float>("0.1").value(), 0.1f);

  ScopedVar var("NORMAL_RANDOM_BUFFER_STD_DEV", "2.5");
  EXPECT_EQ(number<float>("NORMAL_RANDOM_BUFFER_STD_DEV").value(), 2.5f);
}

}  // namespace
}  // namespace korvane::env

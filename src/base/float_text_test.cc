#include "base/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct Case {
  double value;
  const char* display;
  const char* debug;
  const char* json;
  const char* yaml;
};

TEST(FloatText, DoubleModes) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, "1", "1.0", "1.0", "1.0"},
      {-0.0, "-0", "-0.0", "-0.0", "-0.0"},
      {0.0, "0", "0.0", "0.0", "0.0"},
      {0.1, "0.1", "0.1", "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5", "-2.5", "-2.5"},
      {123.456, "123.456", "123.456", "123.456", "123.456"},
      {1e20, "100000000000000000000", "1e20", "1e20", "1e20"},
      {1e16, "10000000000000000", "1e16", "1e16", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0",
       "1000000000000000.0"},
      {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7", "1.5e-7"},
      {0.0001, "0.0001", "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5", "0.00001", "0.00001"},
      {0.000001, "0.000001", "1e-6", "1e-6", "1e-6"},
      {1.2345678901234567e-7, "0.00000012345678901234566", "1.2345678901234566e-7",
       "1.2345678901234566e-7", "1.2345678901234566e-7"},
      {inf, "inf", "inf", "null", ".inf"},
      {-inf, "-inf", "-inf", "null", "-.inf"},
      {std::nan(""), "NaN", "NaN", "null", ".nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(float_display(c.value), c.display);
    EXPECT_EQ(float_debug(c.value), c.debug);
    EXPECT_EQ(float_json(c.value), c.json);
    EXPECT_EQ(float_yaml(c.value), c.yaml);
  }
}

TEST(FloatText, SingleUsesItsOwnShortestDigits) {
  EXPECT_EQ(float_display(0.1f), "0.1");
  EXPECT_EQ(float_debug(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(float_json(1e-45f), "1e-45");
  EXPECT_EQ(float_json(16777216.0f), "16777216.0");
  EXPECT_EQ(float_yaml(1e14f), "1e14");
}

}  // namespace
}  // namespace korvane

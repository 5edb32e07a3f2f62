#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondula {
namespace {

TEST(FormatNumber, MatchesTheSharedShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {128.0, "128.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {0.25, "0.25"},
      {127.0 / 255.0, "0.4980392156862745"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.5, "2.5"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-0.000015, "-1.5e-05"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1700000000.123, "1700000000.123"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(FormatNumber, ReadsBackAsTheSameDouble) {
  for (double v : {0.1 + 0.2, 1e-7 / 3, 12345.6789e10, -987.654321, 255.0 * 0.2}) {
    EXPECT_EQ(std::stod(format_number(v)), v) << format_number(v);
  }
}

TEST(FormatBool, WritesPythonStyleWords) {
  EXPECT_STREQ(format_bool(true), "True");
  EXPECT_STREQ(format_bool(false), "False");
}

}  // namespace
}  // namespace ondula

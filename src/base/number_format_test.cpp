#include "base/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_texts.h"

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

// Across the plain range and its edges: no exponent, the shortest digits that read back as the
// same double, ".0" after whole values.
TEST(FormatNumber, PlainValuesHaveTheShortestDigits) {
  std::mt19937_64 random(7);
  std::vector<double> values = {1e-3, std::nextafter(1e-3, 0.0), 1e15, std::nextafter(1e15, 0.0)};
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(1.0, 2.0)(random);
    const int exponent = static_cast<int>(random() % 64) - 13;  // about 1e-4 to 1e15
    values.push_back((i % 2 ? -1 : 1) * std::ldexp(mantissa, exponent));
    // Whole values too, which take a way of their own.
    if (i % 8 == 0) values.push_back(std::trunc(values.back()));
  }
  for (const double whole : {1.0, -1.0, 255.0, 1e15 - 1, -(1e15 - 1), 4503599627370496.0 / 8})
    values.push_back(whole);
  for (const double v : values) {
    const std::string text = format_number(v);
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    ASSERT_EQ(std::stod(text), v) << text;
    char sci[64];
    const auto end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const std::string_view shortest(sci, static_cast<std::size_t>(end - sci));
    const auto digits = [](std::string_view t) {
      std::string d;
      for (const char c : t.substr(0, t.find('e'))) {
        if (c >= '0' && c <= '9') d += c;
      }
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      d.erase(d.find_last_not_of('0') + 1);
      return d;
    };
    ASSERT_EQ(digits(text), digits(shortest)) << text << " " << shortest;
    ASSERT_EQ(text.ends_with(".0"), v == std::trunc(v)) << text;
  }
}

TEST(FormatNumber, ReadsBackAsTheSameDouble) {
  for (double v : {0.1 + 0.2, 1e-7 / 3, 12345.6789e10, -987.654321, 255.0 * 0.2}) {
    EXPECT_EQ(std::stod(format_number(v)), v) << format_number(v);
  }
}

// Kept texts must be those append_number writes, whatever the order, however often a value comes
// back and whichever values share a slot.
TEST(NumberTexts, WriteWhatAppendNumberWrites) {
  std::mt19937_64 random(11);
  std::vector<double> values = {0.0,
                                -0.0,
                                std::nan(""),
                                -std::nan(""),
                                INFINITY,
                                -INFINITY,
                                1e-300,
                                -1.2345678901234567e-100,
                                0.00012345678901234567,
                                1e16};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) {
      values.push_back((i % 300) / 255.0);                // the levels of a tick, again and again
      values.push_back(std::bit_cast<double>(random()));  // anything, so slots are shared
    }
  }
  NumberTexts texts;
  std::string kept;
  std::string plain;
  for (const double v : values) {
    texts.append(kept, v);
    append_number(plain, v);
    ASSERT_EQ(kept, plain) << format_number(v);
  }
  // write() lays out the same texts, from a slot or afresh, within its room.
  NumberTexts writer;
  for (const double v : values) {
    char room[NumberTexts::kRoom];
    const std::string_view written(room, static_cast<std::size_t>(writer.write(room, v) - room));
    ASSERT_EQ(written, format_number(v));
  }
}

TEST(FormatBool, WritesPythonStyleWords) {
  EXPECT_STREQ(format_bool(true), "True");
  EXPECT_STREQ(format_bool(false), "False");
}

}  // namespace
}  // namespace ondula

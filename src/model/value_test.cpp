/*
 * Table-driven tests for Value's truthiness, its conversions to real and integer, and its text and
 * literal forms. They also cover ParamSet's insertion order and its error message for text that is
 * not a number. Each failing check reports the repr of the input that failed, so the console line
 * shows exactly which value broke the rule.
 */
#include "model/value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

#include "model/param_set.h"

namespace ondula {
namespace {

TEST(Value, Truthiness) {
  struct Case {
    Value v;
    bool truthy;
  };
  // Text is true whenever it is non-empty, even "false", "0" and a single blank; NaN is true as
  // well.
  const Case cases[] = {
      {Value(), false},       {Value(false), false}, {Value(0), false},  {Value(0.0), false},
      {Value(""), false},     {Value(true), true},   {Value(-1), true},  {Value(0.001), true},
      {Value("false"), true}, {Value("0"), true},    {Value(" "), true}, {Value(NAN), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.v.truthy(), c.truthy) << c.v.repr();
}

TEST(Value, ConversionToReal) {
  struct Case {
    Value v;
    double real;
  };
  const Case cases[] = {
      {Value(2), 2.0},        {Value(true), 1.0},       {Value(false), 0.0},
      {Value(0.25), 0.25},    {Value("0.5"), 0.5},      {Value("  -3  "), -3.0},
      {Value("1e3"), 1000.0}, {Value("inf"), INFINITY}, {Value("+2"), 2.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.v.to_real(), c.real) << c.v.repr();
  EXPECT_TRUE(std::isnan(Value("nan").to_real()));
  // Each rejected input is also checked through try_real, which must return nothing instead of
  // throwing.
  for (const Value& bad : {Value("fast"), Value(""), Value("0x10"), Value("1.5abc"), Value()}) {
    EXPECT_THROW(bad.to_real(), NotANumber) << bad.repr();
    EXPECT_FALSE(bad.try_real().has_value()) << bad.repr();
  }
}

// Qt sets the C locale from the environment; an operator's decimal-comma locale must not change
// how "0.5" reads (remote-control tail values, numbers typed as text).
TEST(Value, ConversionToRealIgnoresTheCLocale) {
  // The current locale name is copied into a string before setlocale runs again, because the
  // pointer setlocale returns may be overwritten by the next call.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // Machines without this locale skip the test rather than fail it.
  if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) GTEST_SKIP() << "no fr_FR.UTF-8 locale";
  const std::optional<double> half = Value("0.5").try_real();
  const std::optional<double> big = Value(" -2.5e3 ").try_real();
  const std::optional<double> comma = Value("0,5").try_real();
  // The locale is restored right after the three reads and before the checks, so later tests run
  // under the original locale.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(half, 0.5);
  EXPECT_EQ(big, -2500.0);
  // Under a decimal-comma locale, "0,5" must still fail to parse.
  EXPECT_EQ(comma, std::nullopt);
}

TEST(Value, ConversionToInteger) {
  EXPECT_EQ(Value(5.9).to_integer(), 5);
  EXPECT_EQ(Value(-5.9).to_integer(), -5);
  EXPECT_EQ(Value(" 12 ").to_integer(), 12);
  EXPECT_EQ(Value("-3").to_integer(), -3);
  EXPECT_EQ(Value(true).to_integer(), 1);
  // Text with a decimal point, text with a prefix and empty text are not integers. NaN and 1e300
  // fail the range guard in to_integer.
  for (const Value& bad :
       {Value("5.0"), Value("DMX5"), Value(""), Value(NAN), Value(1e300), Value()}) {
    EXPECT_THROW(bad.to_integer(), NotANumber) << bad.repr();
  }
}

TEST(Value, TextAndLiteralForms) {
  EXPECT_EQ(Value(2.0).to_text(), "2.0");
  EXPECT_EQ(Value(2).to_text(), "2");
  EXPECT_EQ(Value(true).to_text(), "True");
  EXPECT_EQ(Value().to_text(), "None");
  EXPECT_EQ(Value("linear").to_text(), "linear");
  EXPECT_EQ(Value("linear").repr(), "'linear'");
  EXPECT_EQ(Value("it's").repr(), "\"it's\"");
  EXPECT_EQ(Value("fa\nst").repr(), "'fa\\nst'");  // one console line
  EXPECT_EQ(Value(0.5).repr(), "0.5");
}

TEST(ParamSet, KeepsInsertionOrderAndNamesBadNumbers) {
  // Resetting "b" to text keeps it in first place. The failing read must name both the key and the
  // quoted value.
  ParamSet p{{"b", 1}, {"a", 2}};
  p.set("c", 3);
  p.set("b", "fast");
  std::vector<std::string> keys;
  for (const auto& [k, v] : p)
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(p.real_or("a", 0.0), 2.0);
  EXPECT_EQ(p.real_or("missing", 7.0), 7.0);
  try {
    p.real_or("b", 0.0);
    FAIL() << "text that is not a number must throw";
  } catch (const NotANumber& e) {
    EXPECT_STREQ(e.what(), "parameter 'b' is not a number: 'fast'");
  }
}

}  // namespace
}  // namespace ondula

// The value rules of the remote-control routes, as pure functions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/osc_in.h"

namespace ondula {
namespace {

using S = OSCInServer;

TEST(OscInRules, TailValueTakesOnlyPlainNumbersAndBooleanWords) {
  const std::vector<Value> args = {9.0};
  struct Case {
    std::vector<std::string> tail;
    Value expected;
  };
  const Case cases[] = {
      {{"2.5"}, "2.5"}, {{"x", "2.5"}, "2.5"}, {{"-3"}, "-3"}, {{"-.5"}, "-.5"},
      {{"ON"}, "ON"},   {{"no"}, "no"},        {{"1e3"}, 9.0}, {{"+2"}, 9.0},
      {{"2.5.1"}, 9.0}, {{"2.5", "x"}, 9.0},   {{"."}, 9.0},   {{"-"}, 9.0},
      {{"1-2"}, "1-2"}, {{"inf"}, 9.0},        {{"y"}, 9.0},   {{}, 9.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S::value_from_tail_or_args(c.tail, args, "default"), c.expected) << c.expected.repr();
  EXPECT_EQ(S::value_from_tail_or_args({"x"}, {}, "default"), Value("default"));
}

TEST(OscInRules, ValueLikeSegments) {
  for (const char* yes :
       {"on", " OFF ", "True", "no", "2", "-2.5", "+2", "1e3", "inf", "NaN", ".5"})
    EXPECT_TRUE(S::looks_like_value(yes)) << yes;
  for (const char* no : {"", "y", "linear", "0x10", "1e", "2.5.1", "speed"})
    EXPECT_FALSE(S::looks_like_value(no)) << no;
}

TEST(OscInRules, Coercions) {
  EXPECT_EQ(S::coerce_float(Value(2), 7.0), 2.0);
  EXPECT_EQ(S::coerce_float(Value(true), 7.0), 1.0);
  EXPECT_EQ(S::coerce_float(Value(" 2.5 "), 7.0), 2.5);
  EXPECT_EQ(S::coerce_float(Value("fast"), 7.0), 7.0);
  EXPECT_EQ(S::coerce_float(Value(), 7.0), 7.0);
  EXPECT_TRUE(std::isinf(S::coerce_float(Value("inf"), 7.0)));

  for (const Value& v : {Value(1), Value(0.5), Value(true), Value(-1), Value(" YES "), Value("on"),
                         Value("1"), Value("y"), Value("true")})
    EXPECT_TRUE(S::coerce_bool(v)) << v.repr();
  for (const Value& v : {Value(0), Value(0.0), Value(false), Value(), Value("off"), Value("no"),
                         Value("0"), Value("false"), Value("maybe"), Value("1.0"), Value("")})
    EXPECT_FALSE(S::coerce_bool(v)) << v.repr();

  EXPECT_EQ(S::norm_wave(Value(" LINEAR ")), "linear");
  EXPECT_EQ(S::norm_wave(Value("curved")), "curved");
  EXPECT_EQ(S::norm_wave(Value("sine")), "curved");
  EXPECT_EQ(S::norm_wave(Value()), "curved");
  EXPECT_EQ(S::norm_wave(Value(1.0)), "curved");
}

TEST(OscInRules, GlobalTail) {
  EXPECT_EQ(S::split_tail("/ondula/env//rise/"), (std::vector<std::string>{"env", "rise"}));
  EXPECT_EQ(S::split_tail("//ondula/"), std::vector<std::string>{});
  EXPECT_EQ(S::split_tail("/"), std::vector<std::string>{});
}

TEST(OscInRules, ArgumentsAsRoutesSeeThem) {
  EXPECT_EQ(S::to_value(std::int32_t{2}), Value(2));
  EXPECT_EQ(S::to_value(std::int64_t{1} << 40), Value(std::int64_t{1} << 40));
  EXPECT_EQ(S::to_value(0.5f), Value(0.5));
  EXPECT_EQ(S::to_value(std::string("x")), Value("x"));
  EXPECT_EQ(S::to_value(osc::Char{'y'}), Value("y"));
  EXPECT_EQ(S::to_value(true), Value(true));
  EXPECT_EQ(S::to_value(osc::Nil{}), Value());
  EXPECT_EQ(S::to_value(osc::Infinitum{}), Value(INFINITY));
  EXPECT_EQ(S::to_value(osc::Rgba{7}), Value(7));
  EXPECT_EQ(S::to_value(osc::Blob{{'1'}}), Value("b'1'"));
  EXPECT_EQ(S::to_value(osc::Midi{{0, 1, 2, 3}}), Value("(0, 1, 2, 3)"));
}

}  // namespace
}  // namespace ondula

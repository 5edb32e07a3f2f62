#include "osc/arg_repr.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ondula::osc {
namespace {

TEST(ArgRepr, EachTypeInItsLiteralForm) {
  const std::pair<DecodedArg, std::string> cases[] = {
      {std::int32_t{2}, "2"},
      {std::int64_t{-9000000000}, "-9000000000"},
      {2.0f, "2.0"},
      {0.5f, "0.5"},
      {0.1f, "0.10000000149011612"},  // the float's exact value, widened
      {0.25, "0.25"},
      {std::nan(""), "nan"},
      {std::string("linear"), "'linear'"},
      {std::string("it's"), "\"it's\""},
      {std::string("a'b\"c"), "'a\\'b\"c'"},
      {std::string("two\nlines\x1b"), "'two\\nlines\\x1b'"},
      {std::string("\xc3\xa9t\xc3\xa9"), "'\xc3\xa9t\xc3\xa9'"},
      {Char{'A'}, "'A'"},
      {Char{'\''}, "\"'\""},
      {Char{0xe9}, "'\xc3\xa9'"},
      {Char{0x85}, "'\\x85'"},
      {true, "True"},
      {false, "False"},
      {Nil{}, "None"},
      {Infinitum{}, "inf"},
      {Blob{{0x00, 'a', 0xff, '\'', '\\'}}, "b\"\\x00a\\xff'\\\\\""},
      {Blob{}, "b''"},
      {Rgba{0xff0000ffu}, "4278190335"},
      {Midi{{0, 0x90, 60, 100}}, "(0, 144, 60, 100)"},
      {TimeTag{3900000000u, 1}, "(3900000000, 1)"},
  };
  for (const auto& [arg, text] : cases)
    EXPECT_EQ(repr_arg(arg), text);
}

TEST(ArgRepr, ArgumentListsAsTuples) {
  EXPECT_EQ(repr_args({}), "()");
  EXPECT_EQ(repr_args({0.5f}), "(0.5,)");
  EXPECT_EQ(repr_args({std::string("linear")}), "('linear',)");
  EXPECT_EQ(repr_args({std::int32_t{1}, std::string("x"), true}), "(1, 'x', True)");
}

}  // namespace
}  // namespace ondula::osc

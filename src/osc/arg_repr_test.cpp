/*
 * Pins the console text that repr_arg gives for each decoded argument type, and the tuple form of
 * repr_args. It also checks that text, blobs and argument lists chosen by a sender are cut to a
 * bounded length, with a marker and the full size.
 */
#include "osc/arg_repr.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ondula::osc {
namespace {

TEST(ArgRepr, EachTypeInItsLiteralForm) {
  // Each pair is an argument and its exact expected text. Together they show quoting, escaping of
  // controls and high bytes, and the widening of a float to double.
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
  // The structured binding copies nothing; each case is compared on its own.
  for (const auto& [arg, text] : cases)
    EXPECT_EQ(repr_arg(arg), text);
}

TEST(ArgRepr, ArgumentListsAsTuples) {
  EXPECT_EQ(repr_args({}), "()");
  // A single argument needs the trailing comma to read as a tuple.
  EXPECT_EQ(repr_args({0.5f}), "(0.5,)");
  EXPECT_EQ(repr_args({std::string("linear")}), "('linear',)");
  EXPECT_EQ(repr_args({std::int32_t{1}, std::string("x"), true}), "(1, 'x', True)");
}

// A sender chooses sizes and counts; the line it causes stays short.
TEST(ArgRepr, LongTextBlobsAndListsAreCut) {
  // Only the first 200 characters show. The ellipsis sits inside the quote, and the full count
  // follows.
  EXPECT_EQ(repr_arg(std::string(60000, 'x')), "'" + std::string(200, 'x') + "…' (60000 chars)");
  // Bytes that are not valid UTF-8 are escaped one by one, not passed to the console.
  EXPECT_EQ(repr_arg(std::string("\xff\xfe")), "'\\xff\\xfe'");
  // A blob is cut at the same 200 as text, with its size given in bytes.
  EXPECT_EQ(repr_arg(Blob{std::vector<std::uint8_t>(1000, 'a')}),
            "b'" + std::string(200, 'a') + "…' (1000 bytes)");
  // 40 arguments with kArgsShown = 16: the first 16 are shown, built below as "(7" plus 15 more ",
  // 7".
  const std::vector<DecodedArg> many(40, std::int32_t{7});
  std::string shown = "(7";
  for (int i = 1; i < 16; ++i)
    shown += ", 7";
  // The suffix gives the total, 40, not the 24 left out.
  EXPECT_EQ(repr_args(many), shown + ", … (40 arguments))");
}

}  // namespace
}  // namespace ondula::osc

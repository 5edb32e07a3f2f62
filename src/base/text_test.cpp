#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace ondula {
namespace {

TEST(Text, CaseMappingCoversEveryLetterAndKeepsBrokenBytes) {
  struct Case {
    std::string text, upper, lower;
  } cases[] = {
      {"dimmer#3", "DIMMER#3", "dimmer#3"},
      {"Lumière", "LUMIÈRE", "lumière"},
      {"ÉCLAIRAGE œil", "ÉCLAIRAGE ŒIL", "éclairage œil"},
      {"я", "Я", "я"},
      {"straße", "STRAßE", "straße"},  // one code point for one
      {"a\xff\xc3", "A\xff\xc3", "a\xff\xc3"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  }
}

TEST(Text, TrimRemovesAsciiAndUnicodeBlanksAtTheEndsOnly) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" \t dimmer \r\n", "dimmer"},
      {"\u00a0DIMMER\u3000", "DIMMER"},
      {"\u2003 a\u00a0b \u202f", "a\u00a0b"},
      {"\u00a0", ""},
      {"caf\xc3", "caf\xc3"},  // a cut-off sequence is no blank
      {"é", "é"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace ondula

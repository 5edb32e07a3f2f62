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

TEST(Text, RemoteTextIsOneBoundedLineWhateverCame) {
  struct Case {
    std::string text, quoted, bare;
  } cases[] = {
      {"DIMMER#2", "'DIMMER#2'", "DIMMER#2"},
      {"x\n[Backend] OSC OUT target set to 10.9.9.9:7000",
       "'x\\n[Backend] OSC OUT target set to 10.9.9.9:7000'",
       "x\\n[Backend] OSC OUT target set to 10.9.9.9:7000"},
      {"a\r\t\x1b\x7f", "'a\\r\\t\\x1b\\x7f'", "a\\r\\t\\x1b\\x7f"},
      {"caf\xc3 \xff\xfe", "'caf\\xc3 \\xff\\xfe'", "caf\\xc3 \\xff\\xfe"},
      {"Lumière \u2028\u0085", "'Lumière \\u2028\\u0085'", "Lumière \\u2028\\u0085"},
      {"it's", "\"it's\"", "it's"},
      {"a\\b", "'a\\\\b'", "a\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_text(c.text), c.quoted) << c.text;
    EXPECT_EQ(remote_text(c.text, false), c.bare) << c.text;
  }
  // Cut after 200 characters, never inside one, with the whole length given.
  EXPECT_EQ(remote_text(std::string(60000, 'x')), "'" + std::string(200, 'x') + "…' (60000 chars)");
  EXPECT_EQ(remote_text(std::string(201, 'x'), false), std::string(200, 'x') + "… (201 chars)");
  EXPECT_EQ(remote_text(std::string(200, 'x'), false), std::string(200, 'x'));
  std::string accents;
  for (int i = 0; i < 300; ++i)
    accents += "é";
  std::string shown;
  for (int i = 0; i < 200; ++i)
    shown += "é";
  EXPECT_EQ(remote_text(accents), "'" + shown + "…' (300 chars)");
  EXPECT_EQ(remote_text(std::string(1000, '\n')).size(), 2 + 200 * 2 + 3 + 13);
}

}  // namespace
}  // namespace ondula

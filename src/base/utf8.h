#pragma once

// Reading and writing UTF-8 one code point at a time, for the text helpers that must see letters
// and blanks beyond ASCII (operators name groups "Lumière").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondula::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes
};

// The well-formed sequence starting at `at`, or nullopt (a stray, overlong or cut-off sequence,
// or a surrogate).
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at);
// The well-formed sequence that ends `text`, or nullopt.
std::optional<CodePoint> decode_last(std::string_view text);
void append(std::string& out, char32_t value);

}  // namespace ondula::utf8

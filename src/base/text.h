#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondula {

// Surrounding blanks (space, tab, newline, carriage return, form feed, vertical tab) removed.
std::string_view trim(std::string_view text);
// ASCII letters only: the names compared this way (routes, styles, shapes) are ASCII.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Text read as a decimal real: surrounding blanks and a sign allowed, exponents, "inf" and "nan"
// accepted, no hexadecimal; out-of-range values come back as +-inf or 0, and the C locale plays
// no part. nullopt when the text is not such a number.
std::optional<double> parse_real(std::string_view text);

}  // namespace ondula

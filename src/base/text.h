#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondula {

// Surrounding blanks removed: space, tab, newline, carriage return, form feed, vertical tab, and
// the Unicode spaces a pasted name may carry (no-break space U+00A0, U+2000..U+200A, U+3000...).
std::string_view trim(std::string_view text);
// Every letter, not only ASCII ("lumière" -> "LUMIÈRE"), one code point for one (so "ß" stays);
// bytes that are not well-formed UTF-8 are kept as they are.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Text as a Python literal: single quotes unless it holds a single quote and no double quote;
// the quote, the backslash, \n, \r, \t and other control characters escaped (\x1b), so a quoted
// value never breaks a console line. Bytes from 0x80 pass through (UTF-8 text), or are escaped
// as \xNN with `escape_high` (a bytes literal).
std::string quote_text(std::string_view text, bool escape_high = false);

// Text that came from outside (an OSC address or argument, a host, an effect name) as one console
// line may show it: every control character, the Unicode line and paragraph separators and every
// byte that is not well-formed UTF-8 escaped (\n, \x1b, \xff, \u2028), so a sender can neither
// break the line nor forge the next one; and cut after kRemoteTextShown characters, with the whole
// length given, so a sender cannot fill the log either: 'abc…' (60000 chars). `quoted` as
// quote_text does; bare, only the escapes (for an address, which is shown as it is).
inline constexpr std::size_t kRemoteTextShown = 200;
std::string remote_text(std::string_view text, bool quoted = true);

// Whether `text` is a non-empty run of the ASCII digits 0-9 (no sign, no blanks).
bool is_decimal_digits(std::string_view text);

// Text read as a decimal real: surrounding blanks and a sign allowed, exponents, "inf" and "nan"
// accepted, no hexadecimal; out-of-range values come back as +-inf or 0, and the C locale plays
// no part. nullopt when the text is not such a number.
std::optional<double> parse_real(std::string_view text);

}  // namespace ondula

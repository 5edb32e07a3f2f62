#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace ondula {

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02" or "5e-05".
  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "nan";  // cannot happen with a 64-byte buffer
  std::string_view text(sci, static_cast<std::size_t>(end - sci));

  const std::size_t epos = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(epos + 1)).c_str());
  if (exponent < -4 || exponent >= 16) return std::string(text);

  const bool negative = text.front() == '-';
  std::string digits;  // mantissa digits without sign or point
  for (char c : text.substr(negative ? 1 : 0, epos - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }

  std::string out = negative ? "-" : "";
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace ondula

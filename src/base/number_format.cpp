#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace ondula {

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }

  // Well inside the plain range the shortest plain digits are the shortest digits laid out: the
  // common case (levels, times, rates) in one step.
  if (const double size = std::fabs(value); size >= 1e-3 && size < 1e15) {
    // Whole values (byte levels, counts) as integers: the same digits at a tenth of the cost.
    if (const auto whole = static_cast<std::int64_t>(value); static_cast<double>(whole) == value) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
      out.append(digits, end).append(".0");
      return;
    }
    char plain[64];
    const auto [end, ec] =
        std::to_chars(plain, plain + sizeof plain, value, std::chars_format::fixed);
    if (ec == std::errc{}) {
      const std::string_view text(plain, static_cast<std::size_t>(end - plain));
      out += text;
      if (text.find('.') == std::string_view::npos) out += ".0";
      return;
    }
  }

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02" or "5e-05".
  char sci[64];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc{}) {  // cannot happen with a 64-byte buffer
    out += "nan";
    return;
  }
  const std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const std::size_t epos = text.find('e');
  int exponent = 0;
  std::string_view exp_text = text.substr(epos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exponent < -4 || exponent >= 16) {
    out += text;
    return;
  }

  const bool negative = text.front() == '-';
  // Mantissa digits without sign or point: the first digit, then those after the point.
  char digits[32];
  std::size_t count = 0;
  for (char c : text.substr(negative ? 1 : 0, epos - (negative ? 1 : 0))) {
    if (c != '.') digits[count++] = c;
  }
  const std::string_view all(digits, count);

  if (negative) out += '-';
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += all;
  } else if (static_cast<std::size_t>(point) >= count) {
    out += all;
    out.append(static_cast<std::size_t>(point) - count, '0');
    out += ".0";
  } else {
    out += all.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += all.substr(static_cast<std::size_t>(point));
  }
}

}  // namespace ondula

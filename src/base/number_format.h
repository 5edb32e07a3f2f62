#pragma once

#include <string>

namespace ondula {

// The one number form used in console lines and effect files: the shortest text that reads back
// as the same double, ".0" after whole values, exponent form below 1e-4 and from 1e16 up
// ("1e-05", "1e+16"), "nan", "inf", "-inf", and "-0.0" for negative zero.
std::string format_number(double value);
// The same, appended to `out` without any allocation of its own: the publishing tick formats
// thousands of these per tick.
void append_number(std::string& out, double value);

// "True" / "False", as booleans appear in console lines.
inline const char* format_bool(bool value) {
  return value ? "True" : "False";
}

}  // namespace ondula

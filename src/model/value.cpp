/*
 * Implements Value's coercions by visiting whichever alternative is stored: truthiness, conversion
 * to a real or an integer, and the text forms. to_real is try_real with an error added, and repr
 * differs from to_text only for text, which it quotes.
 */
#include "model/value.h"

#include <cmath>
#include <cstdlib>

#include "base/number_format.h"

namespace ondula {
bool Value::truthy() const {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return !v.empty();
        } else {
          // Covers bool, int64 and double. NaN compares unequal to 0, so it counts as true.
          return v != 0;
        }
      },
      v_);
}

std::optional<double> Value::try_real() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The tests expect this parse to ignore the C locale and to reject trailing characters
          // such as "1.5abc".
          return parse_real(v);
        } else {
          return static_cast<double>(v);
        }
      },
      v_);
}

double Value::to_real() const {
  if (auto d = try_real()) return *d;
  // Only none and unparsable text get this far, and each gets its own message.
  if (is_none()) throw NotANumber("a number is required, not None");
  throw NotANumber("could not convert string to float: " + repr());
}

std::int64_t Value::to_integer() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* d = std::get_if<double>(&v_)) {
    // 9.2e18 is just below the int64 limit of about 9.22e18, so the cast cannot overflow. NaN and
    // 1e300 throw instead.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) {
      throw NotANumber("cannot convert float " + format_number(*d) + " to integer");
    }
    return static_cast<std::int64_t>(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v_)) {
    const std::string t(trim(*s));
    // Allows at most one sign followed by 1 to 18 digits. Eighteen digits stay below the 19-digit
    // int64 maximum, so strtoll cannot overflow. "5.0" and "" fail this check.
    std::size_t digits_from = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    bool ok = t.size() > digits_from && t.size() - digits_from <= 18;
    for (std::size_t i = digits_from; ok && i < t.size(); ++i)
      ok = t[i] >= '0' && t[i] <= '9';
    if (ok) return std::strtoll(t.c_str(), nullptr, 10);
    throw NotANumber("invalid literal for int() with base 10: " + repr());
  }
  throw NotANumber("an integer is required, not None");
}

std::string Value::to_text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          return format_bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return format_number(v);
        } else {
          // Text is returned unquoted; repr is the form that quotes it.
          return v;
        }
      },
      v_);
}

std::string Value::repr() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return quote_text(*s);
  return to_text();
}

}  // namespace ondula

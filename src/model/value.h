#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.h"

namespace ondula {

// A value that must be a number and is not, e.g. the text "fast" read as a speed.
class NotANumber : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dynamic parameter value: none, boolean, integer, real or text, stored as it came. All the
// coercion rules live here so every caller reads values the same way.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  // Integer, real or boolean.
  bool is_number() const { return is_bool() || is_int() || is_real(); }

  const Storage& storage() const { return v_; }
  const std::string* text_if() const { return std::get_if<std::string>(&v_); }

  // False for none, false, 0, 0.0 and the empty text; true otherwise (the text "false" is true).
  bool truthy() const;

  // Numbers as they are, booleans as 1 and 0, text parsed as a decimal number (surrounding
  // blanks allowed, "inf" and "nan" accepted). Throws NotANumber for other text and for none.
  double to_real() const;
  std::optional<double> try_real() const;

  // Whole numbers: integers as they are, booleans as 1 and 0, reals truncated toward zero, text
  // holding a decimal integer. Throws NotANumber otherwise.
  std::int64_t to_integer() const;

  // Text as it reads in a message: the text itself, True/False, the shared number form, "None".
  std::string to_text() const;

  // Literal form for console lines: text quoted and escaped (quote_text), otherwise as to_text().
  std::string repr() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

}  // namespace ondula

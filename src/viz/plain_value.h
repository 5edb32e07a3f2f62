#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondula {

class PlainValue;
struct PlainField;
using PlainList = std::vector<PlainValue>;
using PlainRecord = std::vector<PlainField>;  // named fields in order

// A plain value as it crosses into the renderer process: none, boolean, integer, real, text, a
// list of reals (sample tables), a list of values, or a record of named values.
class PlainValue {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                               std::vector<double>, PlainList, PlainRecord>;

  // Defined below PlainField: building the variant needs every alternative complete (clang
  // instantiates these where they stand).
  PlainValue();
  PlainValue(bool b);
  PlainValue(int i);
  PlainValue(std::int64_t i);
  PlainValue(double d);
  PlainValue(std::string s);
  PlainValue(const char* s);
  PlainValue(std::vector<double> reals);
  PlainValue(PlainList list);
  PlainValue(PlainRecord record);

  const Storage& storage() const { return v_; }
  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const PlainList* as_list() const { return std::get_if<PlainList>(&v_); }
  const PlainRecord* as_record() const { return std::get_if<PlainRecord>(&v_); }
  // Booleans, integers and finite reals; nullopt for anything else.
  std::optional<double> as_real() const;
  // Numbers truncated toward zero and saturated to the int64 range; nullopt otherwise.
  std::optional<std::int64_t> as_integer() const;
  // A list of numbers (either list form) as reals; nullopt when it is not one.
  std::optional<std::vector<double>> as_reals() const;
  // The field `name` of a record, or nullptr (also when this is not a record).
  const PlainValue* field(std::string_view name) const;

  friend bool operator==(const PlainValue&, const PlainValue&);

 private:
  Storage v_;
};

struct PlainField {
  std::string name;
  PlainValue value;
  friend bool operator==(const PlainField&, const PlainField&) = default;
};

inline PlainValue::PlainValue() = default;
inline PlainValue::PlainValue(bool b) : v_(b) {}
inline PlainValue::PlainValue(int i) : v_(static_cast<std::int64_t>(i)) {}
inline PlainValue::PlainValue(std::int64_t i) : v_(i) {}
inline PlainValue::PlainValue(double d) : v_(d) {}
inline PlainValue::PlainValue(std::string s) : v_(std::move(s)) {}
inline PlainValue::PlainValue(const char* s) : v_(std::string(s)) {}
inline PlainValue::PlainValue(std::vector<double> reals) : v_(std::move(reals)) {}
inline PlainValue::PlainValue(PlainList list) : v_(std::move(list)) {}
inline PlainValue::PlainValue(PlainRecord record) : v_(std::move(record)) {}

// The wire form of one message. A list of reals whose entries are all whole levels 0..255 (the
// sample tables) is stored one byte per entry.
std::vector<std::uint8_t> encode_plain(const PlainValue& value);

// The value of one message, or nullopt when the bytes are not exactly one well-formed value
// (truncated, unknown tags, nesting deeper than 32, trailing bytes).
std::optional<PlainValue> decode_plain(std::span<const std::uint8_t> bytes);

}  // namespace ondula

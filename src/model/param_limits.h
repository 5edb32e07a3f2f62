#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondula {

// What a numeric parameter may be when it comes from outside (remote control, effect files,
// typed fields). Backend itself stores what it is given; these bounds keep a typo or a hostile
// sender from turning a show dark or full: a NaN speed blacks a group out and an amplitude of
// -1e308 sends it full. They are wide on purpose: anything an operator might mean stays allowed.
struct ParamRange {
  double min;
  double max;
};

// The range of a numeric key, or nothing for keys that are not numbers ("wave") or unknown.
std::optional<ParamRange> param_range(std::string_view key);

// Why `value` cannot be taken for `key` ("not a finite number", "outside -1000..1000"), or nothing
// when it can. A key without a range only needs a finite value.
std::optional<std::string> param_value_problem(std::string_view key, double value);

}  // namespace ondula

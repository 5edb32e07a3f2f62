/*
 * Looks up the allowed bounds of a numeric parameter by key in one fixed table, and turns a
 * proposed value into a short reason it cannot be taken. param_value_problem checks that the value
 * is finite first, then asks param_range for the bounds. A key missing from the table passes once
 * its value is finite.
 */
#include "model/param_limits.h"

#include <cmath>

#include "base/number_format.h"

namespace ondula {
namespace {

struct KeyRange {
  std::string_view key;
  ParamRange range;
};

// Levels are 0..255 and proportions 0..1 in normal use; ten times that and more is a mistake.
constexpr KeyRange kRanges[] = {
    {"speed", {-1000.0, 1000.0}},  // cycles per second
    {"amp", {-2550.0, 2550.0}},        {"offset", {-2550.0, 2550.0}}, {"env_rise", {-1e6, 1e6}},
    {"env_high", {-1e6, 1e6}},         {"env_fall", {-1e6, 1e6}},     {"env_low", {-1e6, 1e6}},
    {"blackout", {-10.0, 10.0}},  // 0..1 of full
    {"noiser_depth", {-10.0, 10.0}},   {"noiser_rate", {-1e4, 1e4}},  {"phase_spread", {-1e4, 1e4}},
    {"phase_offset_deg", {-1e7, 1e7}},
};

}  // namespace

std::optional<ParamRange> param_range(std::string_view key) {
  // Linear scan of a dozen entries, returning the first key that matches. Keys such as "wave",
  // "gate_blackout" and "noiser_enabled" are not listed, so they get nothing back.
  for (const KeyRange& r : kRanges) {
    if (r.key == key) return r.range;
  }
  return std::nullopt;
}

std::optional<std::string> param_value_problem(std::string_view key, double value) {
  if (!std::isfinite(value)) return "not a finite number";
  // Both bounds are inclusive: a speed of 1000 passes, while 1000.5 gets the "outside" text built
  // from the table's min and max.
  if (const auto range = param_range(key); range && (value < range->min || value > range->max)) {
    return "outside " + format_number(range->min) + ".." + format_number(range->max);
  }
  return std::nullopt;
}

}  // namespace ondula

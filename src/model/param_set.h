#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/value.h"

namespace ondula {

// The fifteen parameter keys of a group's set, in their fixed order.
inline constexpr std::string_view kParamKeys[] = {
    "wave",           "speed",        "amp",         "offset",        "env_rise",
    "env_high",       "env_fall",     "env_low",     "gate_blackout", "blackout",
    "noiser_enabled", "noiser_depth", "noiser_rate", "phase_spread",  "phase_offset_deg",
};

// An insertion-ordered map from key to Value. A group's set holds a few dozen keys at most, so a
// flat vector with linear lookup beats any hashed map and keeps the order for free.
class ParamSet {
 public:
  using Entry = std::pair<std::string, Value>;

  ParamSet() = default;
  ParamSet(std::initializer_list<Entry> entries);

  // The stored value, or nullptr when the key is absent.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Writes the key in place, or appends it when new.
  void set(std::string_view key, Value value);
  bool erase(std::string_view key);

  // The key read as a real, or `fallback` when absent. Text that is not a number throws a
  // NotANumber that names the key and the value.
  double real_or(std::string_view key, double fallback) const;
  bool truthy_or(std::string_view key, bool fallback) const;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const ParamSet&, const ParamSet&) = default;

 private:
  std::vector<Entry> entries_;
};

// Reads `value` as a real for the parameter `key`; the error names both.
double param_real(std::string_view key, const Value& value);

}  // namespace ondula

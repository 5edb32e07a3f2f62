#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondula {

// How a target's level 0..1 goes on the wire. A target without a form follows the path rules:
// byte levels sent as floats for the level paths (/circ..., /sub/..., /subStick...), else 0..1.
enum class ValueForm {
  float01,   // 'f', 0..1
  float255,  // 'f', 0..255
  int255,    // 'i', the nearest whole level 0..255
  float100,  // 'f', 0..100 (percent)
};

// "float01", "float255", "int255", "float100".
std::string_view value_form_name(ValueForm form);
// The form of a name as value_form_name writes it, or nothing.
std::optional<ValueForm> parse_value_form(std::string_view name);

// One slot of a DMX universe: where a target of a template with both {u} and {slot} sits, so a
// tick can send a whole universe in one blob.
struct DmxSlot {
  static constexpr int kMaxUniverse = 32767;
  static constexpr int kSlots = 512;

  int universe = 0;  // 0..kMaxUniverse, as the operator chose it
  int slot = 1;      // 1..kSlots
  friend bool operator==(const DmxSlot&, const DmxSlot&) = default;
};

// Why `universe` or `slot` cannot be used, in one sentence; nothing when it can.
std::optional<std::string> universe_problem(long long universe);
std::optional<std::string> slot_problem(long long slot);

}  // namespace ondula

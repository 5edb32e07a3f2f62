#pragma once

// How a target's level 0..1 leaves the publishing tick.

#include <cstdint>

#include "model/attributes.h"
#include "osc/osc_out.h"

namespace ondula {

// How one target's level is written, from its value form or, when it has none, the path rules.
enum class WireForm : std::uint8_t {
  level01,     // the value 0..1 (float01, or a path without rules)
  byte_level,  // a level path without a value form: the nearest whole level 0..255
  float255,
  float100,
  int255,
};

// The target's form: worked out once for as long as the target stays as it is.
WireForm wire_form(const AttributeTarget& target);

// The level as it goes to the sender in that form, written into `into`: by the target's value
// form, or by the path rules when it has none (byte levels as whole numbers for the level paths,
// else the value 0..1).
void write_wire_value(WireForm form, double v, OSCSender::Arg& into);

// The nearest whole level 0..255 of a value 0..1, clamped; NaN gives 0.
std::uint8_t byte_level(double v);

}  // namespace ondula

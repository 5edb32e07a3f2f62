#pragma once

// How a target's level 0..1 leaves the publishing tick.

#include <cstdint>

#include "model/attributes.h"
#include "osc/osc_out.h"

namespace ondula {

// The level as it goes to the sender: by the target's value form, or by the path rules when it
// has none (byte levels as whole numbers for the level paths, else the value 0..1).
OSCSender::Arg wire_value(const AttributeTarget& target, double v);

// The nearest whole level 0..255 of a value 0..1, clamped; NaN gives 0.
std::uint8_t byte_level(double v);

}  // namespace ondula

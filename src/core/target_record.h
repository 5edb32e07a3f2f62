#pragma once

// The keys of a target record that say how its level goes on the wire: "form" (a value form's
// name) and "universe" with "slot" (its place in a DMX universe). Records without them keep the
// path rules and no universe.

#include "model/attributes.h"

namespace ondula {

// Reads "form", "universe" and "slot" of `record` into `target`. A key that cannot be used is
// said in one WARN line naming the target's path and is left out; the target itself stays.
void read_target_wire(const TargetRecord& record, AttributeTarget& target);

// Writes the target's form and universe slot into `record`, when it has them.
void write_target_wire(const AttributeTarget& target, TargetRecord& record);

}  // namespace ondula

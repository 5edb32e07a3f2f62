#pragma once

// Pinning each target's phase values across a change: the routing panel's add, clear and remove
// and the main window's tracks refresh read every OSC target's own phase spread and phase offset
// before the change and write them back, per target, after it. Keyed by group and path, so a
// target whose number in its group moved gets its own values back.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "model/attributes.h"
#include "model/value.h"

namespace ondula {

class Backend;

struct PhasePin {
  std::optional<Value> spread;      // phase_spread
  std::optional<Value> offset_deg;  // phase_offset_deg
};
// (group name, target path) -> the values read.
using PhaseMap = std::map<std::pair<std::string, std::string>, PhasePin>;

// How a target is named to the backend: its uid, or its path when it has none.
std::string target_ref(const AttributeTarget& target);
bool is_osc_target(const AttributeTarget& target);  // type "osc", case ignored

// Reads every OSC target's own two values (its overrides; a value it reads from its group is not
// pinned, so the group's later changes still reach it). Targets with the same group and path share
// a record, the last one read wins. A failure of get_attributes reaches the caller.
PhaseMap snapshot_phases(Backend& backend);

// Writes the recorded values, as reals, to every OSC target of the current map that has a record.
// Each failing write is ignored; a failure of get_attributes reaches the caller.
void restore_phases(Backend& backend, const PhaseMap& pins);

}  // namespace ondula

#pragma once

// Which groups carry light rather than position or colour: the intensity master and the blackout
// act on these alone, and a fade brings their new targets in from dark.

#include <string_view>

#include "model/attributes.h"
#include "model/param_set.h"

namespace ondula {

// The group key with which an operator marks a group as intensity ("intensity": true).
inline constexpr std::string_view kIntensityKey = "intensity";

// Whether a path names the INTENSITY family: one of its segments is INTENSITY, case ignored
// (/devicephase/12/INTENSITY/DIMMER, /intensity/3).
bool path_carries_intensity(std::string_view path);

// What the rig alone says: the group is named DIMMER or INTENSITY, or every one of its OSC
// targets' paths carries the INTENSITY family. "Every", not "any": a group that also drives pans
// must never be blacked out.
bool intensity_by_rig(const AttributeGroup& group);

// Whether the group's own set (none when it has none yet) marks it as intensity.
bool marked_intensity(const ParamSet* own);

inline bool is_intensity_group(const AttributeGroup& group, const ParamSet* own) {
  return intensity_by_rig(group) || marked_intensity(own);
}

}  // namespace ondula

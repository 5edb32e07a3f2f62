#include "core/phase_pins.h"

#include "base/quietly.h"
#include "core/backend.h"

namespace ondula {

std::string target_ref(const AttributeTarget& target) {
  return target.uid.empty() ? target.path : target.uid;
}

bool is_osc_target(const AttributeTarget& target) {
  return to_lower(target.type) == "osc";
}

PhaseMap snapshot_phases(Backend& backend) {
  PhaseMap pins;
  for (const AttributeGroup& group : backend.get_attributes()) {
    // Only a target's own values are pinned: one that reads its group's phase keeps reading it,
    // so a later change of the group's phase still reaches it.
    const std::map<std::int64_t, ParamSet> overrides = backend.get_target_overrides(group.name);
    std::int64_t ordinal = 0;
    for (const AttributeTarget& target : group.targets) {
      if (!is_osc_target(target)) continue;
      ++ordinal;
      PhasePin pin;
      if (const auto own = overrides.find(ordinal); own != overrides.end()) {
        if (const Value* v = own->second.find("phase_spread")) pin.spread = *v;
        if (const Value* v = own->second.find("phase_offset_deg")) pin.offset_deg = *v;
      }
      pins[{group.name, target.path}] = std::move(pin);
    }
  }
  return pins;
}

void restore_phases(Backend& backend, const PhaseMap& pins) {
  if (pins.empty()) return;
  for (const AttributeGroup& group : backend.get_attributes()) {
    for (const AttributeTarget& target : group.targets) {
      if (!is_osc_target(target)) continue;
      const auto it = pins.find({group.name, target.path});
      if (it == pins.end()) continue;
      const std::string ref = target_ref(target);
      const auto write = [&](const char* key, const std::optional<Value>& value) {
        if (!value) return;
        // A pin that no longer reads as a number leaves the target's phase as it is.
        quietly([&] { backend.set_param_for_attr(ref, key, value->to_real()); });
      };
      write("phase_spread", it->second.spread);
      write("phase_offset_deg", it->second.offset_deg);
    }
  }
}

}  // namespace ondula

#pragma once

// A rig without the window: "DIMMER=ola:1:1x12" names a group, an address template, a universe,
// a first slot and a count. `--rig` and the remote route /ondula/rig/add read it; applying it
// replaces that group's targets (its parameters stay), so a restart with the same --rig over a
// restored show never doubles the rig.

#include <string>
#include <string_view>
#include <vector>

#include "core/address_templates.h"

namespace ondula {

class Backend;

struct RigSpec {
  std::string group;
  std::string template_name;
  int universe = 1;
  int first_slot = 1;
  int count = 1;
};

// "GROUP=TEMPLATE:UNIVERSE:FIRSTxCOUNT". Throws std::invalid_argument with one sentence saying
// what is wrong and what is expected.
RigSpec parse_rig_spec(std::string_view text);

// Why `spec` cannot be built with `templates` (an unknown template, slots past 512, a universe
// out of range, a group name that is empty), or nothing.
std::optional<std::string> rig_spec_problem(const RigSpec& spec,
                                            const std::vector<AddressTemplate>& templates);

// Makes `spec.count` targets from the template at consecutive slots and puts them in place of
// the group's targets, in one step. Throws std::invalid_argument for a spec with a problem.
void apply_rig_spec(Backend& backend, const RigSpec& spec,
                    const std::vector<AddressTemplate>& templates = builtin_templates());

}  // namespace ondula

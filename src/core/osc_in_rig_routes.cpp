// The rig routes: /ondula/rig/add, /ondula/rig/remove and /ondula/rig/clear.
#include <fmt/format.h>

#include <cmath>

#include "base/console.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "core/rig_builder.h"

namespace ondula {
namespace {

void warn(std::string_view what) {
  console_line(fmt::format("[OSC IN] WARN: rig unchanged: {}", what), LineKind::per_message);
}

// "DIMMER=ola:1:1x12" as one text, or the five fields: group (s), template (s), universe (i),
// first slot (i) and count (i).
std::optional<RigSpec> spec_from(const std::vector<Value>& values) {
  if (values.size() == 1 && values[0].is_text()) {
    try {
      return parse_rig_spec(values[0].to_text());
    } catch (const std::invalid_argument& e) {
      warn(e.what());
      return std::nullopt;
    }
  }
  // A whole number that fits an int: anything else (1e20, 2.5, NaN) is refused before a cast.
  const auto whole = [&](std::size_t i) {
    if (!values[i].is_number() || values[i].is_bool()) return false;
    const double d = values[i].to_real();
    return d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d);
  };
  if (values.size() != 5 || !values[0].is_text() || !values[1].is_text() || !whole(2) ||
      !whole(3) || !whole(4)) {
    warn(
        "expected GROUP=TEMPLATE:UNIVERSE:FIRSTxCOUNT (s), or a group (s), a template (s), a "
        "universe (i), a first slot (i) and a count (i)");
    return std::nullopt;
  }
  return RigSpec{.group = normalize_group_name(values[0].to_text()),
                 .template_name = values[1].to_text(),
                 .universe = static_cast<int>(values[2].to_real()),
                 .first_slot = static_cast<int>(values[3].to_real()),
                 .count = static_cast<int>(values[4].to_real())};
}

}  // namespace

bool OSCInServer::route_rig(std::string_view command, const std::vector<Value>& values) {
  if (command == "add") {
    const std::optional<RigSpec> spec = spec_from(values);
    if (!spec) return true;
    if (const auto problem = rig_spec_problem(*spec, builtin_templates())) {
      warn(*problem);
      return true;
    }
    console_line(
        fmt::format("[OSC IN] -> rig add {}={}:{}:{}x{}", quote_text(spec->group),
                    quote_text(spec->template_name), spec->universe, spec->first_slot, spec->count),
        LineKind::per_message);
    apply_rig_spec(backend_, *spec);
    return true;
  }
  if (command == "remove") {
    if (values.size() != 1 || !values[0].is_text()) {
      warn("expected the group's name (s)");
      return true;
    }
    const std::string group = normalize_group_name(values[0].to_text());
    console_line(fmt::format("[OSC IN] -> rig remove {}", quote_text(group)),
                 LineKind::per_message);
    backend_.clear_attribute(group);
    return true;
  }
  if (command == "clear") {
    console_line("[OSC IN] -> rig clear", LineKind::per_message);
    backend_.set_attributes({});
    return true;
  }
  return false;
}

}  // namespace ondula

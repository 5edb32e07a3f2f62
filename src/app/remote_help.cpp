#include "app/remote_help.h"

#include <fmt/format.h>

#include "base/number_format.h"
#include "core/param_table.h"

namespace ondula {
namespace {

// "Hz, 0.01 to 5.0" from the row's unit and control range.
std::string unit_and_range(const ParamRow& row) {
  std::string out(row.unit);
  if (row.control) {
    if (!out.empty()) out += ", ";
    out += format_number(row.control->min) + " to " + format_number(row.control->max);
  }
  return out;
}

// "Cycles per second of a group that runs free (Hz, 0.01 to 5.0). Per group and target too."
std::string row_help(const ParamRow& row) {
  std::string help(row.description);
  if (const std::string extra = unit_and_range(row); !extra.empty()) {
    if (help.ends_with('.')) help.pop_back();
    help += " (" + extra + ").";
  }
  if (row.scope == ParamScope::group && !row.address.empty()) {
    help += " Per group and target too.";
  }
  return help;
}

std::string route_name(std::string_view address, std::string_view type) {
  return type.empty() ? std::string(address) : fmt::format("{} {}", address, type);
}

}  // namespace

std::vector<RouteHelp> remote_routes() {
  std::vector<RouteHelp> out;
  for (const ParamRow& row : param_table()) {
    if (row.address.empty() || !row.writable()) continue;
    out.push_back({route_name(row.address, row.type), row_help(row)});
  }
  out.push_back({"/ondula/attr/GROUP/KEY",
                 "Sets KEY for the group GROUP and every target in it: any route above marked "
                 "per group, its KEY being the parameter's name (speed, amp, env_rise, "
                 "gate_blackout, phase_offset_deg, ...), and the keys below."});
  out.push_back({"/ondula/attr/GROUP/N/KEY",
                 "Sets KEY for the N-th target of GROUP alone (also written GROUP#N)."});
  for (const ParamRow& row : param_table()) {
    if (!row.address.empty() || !row.writable()) continue;
    out.push_back(
        {route_name(fmt::format("/ondula/attr/GROUP/{}", row.key), row.type), row_help(row)});
  }
  return out;
}

std::string remote_help_text() {
  std::string text =
      "Remote control: OSC 1.0 over UDP, on port 8000 (or the next free one of 20) unless\n"
      "ONDULA_OSC_PORT says otherwise. Types: f real, i whole number, s text, T true or false\n"
      "(or 1 and 0), si text and whole number. A value may also end the address:\n"
      "/ondula/master/size/0.5.\n\n";
  for (const RouteHelp& route : remote_routes())
    text += fmt::format("  {:<34} {}\n", route.route, route.help);
  return text;
}

}  // namespace ondula

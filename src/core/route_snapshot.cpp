#include "core/route_snapshot.h"

#include "core/backend.h"

namespace ondula {

std::vector<RouteValue> route_snapshot(Backend& backend) {
  std::vector<RouteValue> out;
  const std::span<const ParamRow> rows = param_table();
  for (const ParamRow& row : rows) {
    if (row.address.empty() || row.is_command() || !row.readable()) continue;
    out.push_back({std::string(row.address), &row, backend.read(row.address)});
  }
  for (const AttributeGroup& group : backend.get_attributes()) {
    const ParamSet own = backend.get_attr_params(group.name);
    for (const ParamRow& row : rows) {
      if (row.scope != ParamScope::group) continue;
      const Value* v = own.find(row.key);
      out.push_back({group_param_address(group.name, row.key), &row, v ? *v : row.default_value});
    }
    for (const auto& [ordinal, set] : backend.get_target_overrides(group.name)) {
      for (const auto& [key, value] : set) {
        if (const ParamRow* row = find_group_param(key))
          out.push_back({target_param_address(group.name, ordinal, key), row, value});
      }
    }
  }
  return out;
}

}  // namespace ondula

#pragma once

// Every value a controller can show, read at one moment: what /ondula/sync sends. Each comes with
// its route's address and row, so it leaves in the route's own type (route_value.h).

#include <string>
#include <vector>

#include "core/param_table.h"
#include "model/value.h"

namespace ondula {

class Backend;

struct RouteValue {
  std::string address;
  const ParamRow* row = nullptr;
  Value value;
};

// Every readable global row that holds a value; each group's keys (a key its set lacks reads its
// row's default); each target's own values, only the keys it sets itself (the rest are its
// group's, sent once for the group). Takes Backend's lock once per read; call it holding none.
std::vector<RouteValue> route_snapshot(Backend& backend);

}  // namespace ondula

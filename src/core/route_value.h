#pragma once

// A route's value as it travels back out: the table's row an address names (a global route, or a
// group's or a target's key), and the value as the route's own OSC arguments. Feedback to
// controllers, OSCQuery's VALUE and the WebSocket's messages all read it, so a controller gets a
// value in the type it sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/param_table.h"
#include "model/value.h"
#include "osc/decoder.h"

namespace ondula {

// What an address names: a global row, or a group key of a group (`ordinal` 0) or of the group's
// target number `ordinal` (1-based), as /ondula/attr/DIMMER/amp and /ondula/attr/DIMMER/2/amp.
struct RouteRef {
  const ParamRow* row = nullptr;
  std::string group;
  std::int64_t ordinal = 0;

  bool is_group_key() const { return !group.empty(); }
  // The reference Backend's group reads take: "DIMMER" or "DIMMER#2".
  std::string reference() const;
};

// The row `address` names, or nothing for an address that is no row (the rig's, an unknown key).
std::optional<RouteRef> route_of(std::string_view address);

// `value` as the arguments of a route of type `row.type`: "f" a float, "i" an int32 (rounded,
// clamped), "T" true or false, "s" a string, "si" a "host:port" text as its host and port. Nothing
// for a value of none, a command, or a value that is no number where one is wanted.
std::optional<std::vector<osc::DecodedArg>> route_arguments(const ParamRow& row,
                                                            const Value& value);

// The message that tells `value` on `address` in its route's type, appended to `out`; false
// (nothing appended) where route_arguments gives nothing.
bool encode_route_value(std::string_view address, const ParamRow& row, const Value& value,
                        std::vector<std::uint8_t>& out);

}  // namespace ondula

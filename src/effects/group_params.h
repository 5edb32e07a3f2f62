#pragma once

// The groups' own parameters in an effect file: "group_params" (group name to its parameter
// set) and "target_overrides" (group name to target ordinal to its overrides). Every key of a
// set travels, so keys added to the sets later need nothing here.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "effects/json.h"
#include "model/param_set.h"

namespace ondula {

class Backend;

struct GroupParamsJson {
  Json group_params = Json::object();
  Json target_overrides = Json::object();  // only groups with overrides, only targets with some
};

// One set as a JSON object, key by key; a group's overrides as ordinal (text) to set.
Json param_set_json(const ParamSet& set);
Json overrides_json(const std::map<std::int64_t, ParamSet>& by_target);

// The sets and overrides of those of `groups` that the layout holds, in the order given.
GroupParamsJson capture_group_params(Backend& backend, const std::vector<std::string>& groups);

// Lays the effect's group sets and overrides into the backend; run after the groups step. Each
// group named in "group_params" gets its keys laid over its set and its overrides replaced by
// those of "target_overrides" (none when that names no target of it); a group named only in
// "target_overrides" keeps its set. A group the layout does not hold, a target it does not have,
// a value that is no single value, is not finite, or is text where the set holds a number is
// skipped with one line; the rest still applies. Without the two keys nothing happens.
void apply_group_params(Backend& backend, const Json& effect);
// The same, each skip said through `say` ("Skipped group_params.PAN.amp: ...") instead of the
// preset manager's line.
using SkipLine = std::function<void(std::string_view)>;
void apply_group_params(Backend& backend, const Json& effect, const SkipLine& say);

}  // namespace ondula

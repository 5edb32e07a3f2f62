#include "effects/group_params.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/backend.h"
#include "core/param_table.h"
#include "effects/catalog.h"

namespace ondula {
namespace {

// The value of `key` as a file gives it, checked against the value it replaces in `current`;
// nothing (after one line) when it cannot take that place, nothing (silently) for null.
std::optional<Value> read_param(const std::string& label, const std::string& key, const Json& j,
                                const ParamSet& current, const SkipLine& say) {
  if (j.is_null()) return std::nullopt;  // counts as missing
  if (j.is_array() || j.is_object()) {
    say(fmt::format("Skipped {}: not a single value", label));
    return std::nullopt;
  }
  if (!find_group_param(key)) {
    // Only parameters go into a set: anything else would be kept, saved again and grow.
    say(fmt::format("Skipped {}: no such parameter", label));
    return std::nullopt;
  }
  Value v = json_to_value(j);
  if (const std::string* text = v.text_if()) {
    if (const auto problem = param_text_problem(*text)) {
      preset_log(fmt::format("Skipped {}: {}", label, *problem));
      return std::nullopt;
    }
  }
  const std::optional<double> d = v.try_real();
  // Not finite, the output would turn into steps and the look could not be saved back; far out of
  // range (an amplitude of -1e308) it would turn the group dark or full.
  if (const auto problem = d ? param_value_problem(key, *d) : std::nullopt) {
    say(fmt::format("Skipped {}: {} is {}", label, v.repr(), *problem));
    return std::nullopt;
  }
  // Where the set holds a number the evaluation reads one, so text that is none would stop the
  // group from publishing at every tick.
  const Value* now = current.find(key);
  if (now && (now->is_int() || now->is_real()) && !d) {
    say(fmt::format("Skipped {}: {} is not a number", label, v.repr()));
    return std::nullopt;
  }
  return v;
}

ParamSet read_set(const std::string& label, const Json& j, const ParamSet& current,
                  const SkipLine& say) {
  ParamSet out;
  if (!j.is_object()) {
    if (!j.is_null()) say(fmt::format("Skipped {}: not an object", label));
    return out;
  }
  for (const auto& [key, value] : j.items()) {
    if (auto v = read_param(fmt::format("{}.{}", label, key), key, value, current, say))
      out.set(key, std::move(*v));
  }
  return out;
}

std::optional<std::int64_t> read_ordinal(const std::string& text, std::size_t targets) {
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || ptr != end || n < 1 || static_cast<std::size_t>(n) > targets)
    return std::nullopt;
  return n;
}

std::map<std::int64_t, ParamSet> read_overrides(const std::string& label, const Json& j,
                                                const ParamSet& current, std::size_t targets,
                                                const SkipLine& say) {
  std::map<std::int64_t, ParamSet> out;
  if (!j.is_object()) {
    if (!j.is_null()) say(fmt::format("Skipped {}: not an object", label));
    return out;
  }
  for (const auto& [ordinal_text, set] : j.items()) {
    const std::string target_label = fmt::format("{}.{}", label, ordinal_text);
    const auto ordinal = read_ordinal(ordinal_text, targets);
    if (!ordinal) {
      say(fmt::format("Skipped {}: no such target", target_label));
      continue;
    }
    ParamSet values = read_set(target_label, set, current, say);
    if (!values.empty()) out[*ordinal] = std::move(values);
  }
  return out;
}

const Json* object_key(const Json& effect, const char* key, const SkipLine& say) {
  const auto it = effect.find(key);
  if (it == effect.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    say(fmt::format("Skipped {}: not an object", key));
    return nullptr;
  }
  return &*it;
}

}  // namespace

Json param_set_json(const ParamSet& set) {
  Json out = Json::object();
  for (const auto& [key, value] : set)
    out[key] = value_to_json(value);
  return out;
}

Json overrides_json(const std::map<std::int64_t, ParamSet>& by_target) {
  // Appended, not looked up: an ordered object finds a key by walking its entries, so a hundred
  // thousand overrides set by key would cost some five billion comparisons. The ordinals are
  // distinct already.
  Json out = Json::object();
  auto& entries = out.get_ref<Json::object_t&>();
  for (const auto& [ordinal, overrides] : by_target)
    entries.emplace_back(std::to_string(ordinal), param_set_json(overrides));
  return out;
}

GroupParamsJson capture_group_params(Backend& backend, const std::vector<std::string>& groups) {
  GroupParamsJson out;
  const AttributeMap layout = backend.get_attributes();
  for (const std::string& name : groups) {
    if (!find_group(layout, name)) continue;
    out.group_params[name] = param_set_json(backend.get_attr_params(name));
    Json targets = overrides_json(backend.get_target_overrides(name));
    if (!targets.empty()) out.target_overrides[name] = std::move(targets);
  }
  return out;
}

void apply_group_params(Backend& backend, const Json& effect) {
  apply_group_params(backend, effect, preset_log);
}

void apply_group_params(Backend& backend, const Json& effect, const SkipLine& say) {
  const Json* sets = object_key(effect, "group_params", say);
  const Json* overrides = object_key(effect, "target_overrides", say);
  if (!sets && !overrides) return;

  // Every group either key names, in the order first named.
  std::vector<std::string> named;
  for (const Json* part : {sets, overrides}) {
    if (!part) continue;
    for (const auto& [name, _] : part->items()) {
      if (std::find(named.begin(), named.end(), name) == named.end()) named.push_back(name);
    }
  }

  const AttributeMap layout = backend.get_attributes();
  for (const std::string& name : named) {
    const std::string label = fmt::format("group_params.{}", name);
    const AttributeGroup* group = find_group(layout, normalize_group_name(name));
    if (!group) {
      say(fmt::format("Skipped {}: no such group", label));
      continue;
    }
    try {
      const ParamSet current = backend.get_attr_params(group->name);
      const bool has_set = sets && sets->contains(name);
      ParamSet set = has_set ? read_set(label, (*sets)[name], current, say) : ParamSet{};
      // A group whose set the effect holds takes the effect's overrides, none included.
      std::optional<std::map<std::int64_t, ParamSet>> by_target;
      if (overrides && overrides->contains(name)) {
        by_target = read_overrides(fmt::format("target_overrides.{}", name), (*overrides)[name],
                                   current, osc_target_count(*group), say);
      } else if (has_set) {
        by_target.emplace();
      }
      backend.set_group_params(group->name, set, by_target);
    } catch (const std::exception& e) {
      say(fmt::format("Skipped {}: {}", label, e.what()));
    }
  }
}

}  // namespace ondula

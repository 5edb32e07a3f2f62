// EffectLibrary: applying an effect, the quick-override step, the active list and registration.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/param_table.h"
#include "core/target_record.h"
#include "effects/group_params.h"
#include "effects/library.h"

namespace ondula {
namespace fs = std::filesystem;

namespace {

// One step of applying an effect: a failure is said in one line and the next step runs, so a
// value the backend refuses costs that value alone.
template <typename F>
void guarded(std::string_view key, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    preset_log(fmt::format("Skipped {}: {}", key, e.what()));
  }
}

// A number that is not finite (text such as "nan" or "inf": JSON has no such literal) would turn
// the output into steps and could not be saved back, and one far outside what `param` can mean
// (an amplitude of -1e308) turns a look dark or full: its step is skipped with a line.
bool usable_or_skipped(std::string_view key, std::string_view param, const Json& j) {
  std::optional<double> d;
  if (j.is_number()) {
    d = j.get<double>();
  } else if (j.is_string()) {
    d = parse_real(j.get_ref<const std::string&>());
  }
  if (!d) return true;
  const auto problem = param_value_problem(param, *d);
  if (!problem) return true;
  preset_log(fmt::format("Skipped {}: {} is {}", key, json_to_value(j).repr(), *problem));
  return false;
}

// A value handed to the backend "as text": text itself, other scalars in their text form.
Value as_text(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_array() || j.is_object()) return std::string();
  return json_to_value(j).to_text();
}

// One of the five quick values read as a real; null and text that is not a number are
// errors that end the apply.
double quick_real(std::string_view key, const Json& j) {
  if (j.is_array() || j.is_object()) {
    throw NotANumber(fmt::format("{} must be a number, not {}", key, j.type_name()));
  }
  return param_real(key, json_to_value(j));
}

TargetRecord target_record_of(const Json& t) {
  TargetRecord record;
  for (const auto& [k, v] : t.items())
    record.set(k, json_to_value(v));
  return record;
}

// A group's target list from a file, for set_attributes: anything but an array is no list,
// entries that are not objects are left out.
std::optional<std::vector<TargetRecord>> targets_from_json(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<TargetRecord> out;
  for (const auto& t : list) {
    if (t.is_object()) out.push_back(target_record_of(t));
  }
  return out;
}

TargetRecord target_record(const AttributeTarget& t) {
  if (t.is_osc()) {
    TargetRecord record{{"type", t.type}, {"path", t.path}, {"uid", t.uid}};
    write_target_wire(t, record);
    return record;
  }
  return {{"type", t.type}, {"ch", t.ch}, {"uid", t.uid}};
}

AttributeInput to_input(const AttributeMap& map) {
  AttributeInput out;
  for (const auto& g : map) {
    std::vector<TargetRecord> records;
    for (const auto& t : g.targets)
      records.push_back(target_record(t));
    out.emplace_back(g.name, std::move(records));
  }
  return out;
}

}  // namespace

bool EffectLibrary::apply_preset(const std::string& name, bool merge,
                                 const std::optional<ParamSet>& overrides,
                                 std::optional<double> fade_s) {
  // Every change a recall makes is the effect's, whoever asked for it.
  const ChangeOriginScope origin(ChangeOrigin::effect);
  std::optional<fs::path> path = normalize_to_effects(name);
  if (!path) path = effect_file_path(dirs_, name);
  std::error_code ec;
  if (!path || !fs::exists(*path, ec)) {
    preset_log(fmt::format("Missing preset '{}'", name));
    view_->show_warning("Preset", fmt::format("Preset introuvable : {}", name));
    return false;
  }
  try {
    Json effect = read_json_file(*path);
    if (!effect.is_object()) throw std::runtime_error("not a JSON object");
    // Before the first change, so the fade starts from what plays now.
    backend_.begin_fade(fade_s.value_or(backend_.real("/ondula/effect/fade")));

    // The quick values stay aside: they reach the backend only through the quick step.
    Json body = effect;
    for (auto key : kQuickKeys)
      body.erase(std::string(key));
    apply_preset_dict(body, merge);

    if (overrides && !overrides->empty()) {
      apply_overrides_quick(*overrides);
      for (const auto& [k, v] : *overrides)
        effect[k] = value_to_json(v);
    }

    highlight(name);

    const GeneratorDefaults current = generator_defaults();
    const double fallback[] = {current.speed, current.amp, current.offset, current.phase_spread,
                               current.phase_offset_deg};
    ParamSet quick;
    for (std::size_t i = 0; i < std::size(kQuickKeys); ++i) {
      const std::string key(kQuickKeys[i]);
      const auto it = effect.find(key);
      quick.set(key, it == effect.end() ? fallback[i] : quick_real(key, *it));
    }
    // A replace leaves only this look playing: the list says what is on, not what was recalled.
    if (!merge) active_.clear();
    active_[name] = quick;
    register_or_update_backend_preset(name, quick);
    notify_visualizer_snapshot();
    if (!suspend_panel_refresh_) view_->refresh_active_panel();
    preset_log(fmt::format("Applied preset '{}' (merge={}) from {}", name, format_bool(merge),
                           path->string()));
    return true;
  } catch (const std::exception& e) {
    preset_log(fmt::format("Failed to apply: {}", path->string()));
    preset_diagnostic(fmt::format("Apply of '{}' failed", name), e.what());
    view_->show_error("Preset", fmt::format("Échec d’application :\n{}", path->string()));
    return false;
  }
}

void EffectLibrary::apply_preset_dict(const Json& effect, bool merge) {
  // A missing or null key skips its step.
  const auto get = [&](const char* key) -> const Json* {
    const auto it = effect.find(key);
    return (it == effect.end() || it->is_null()) ? nullptr : &*it;
  };

  if (const Json* v = get("shape")) guarded("shape", [&] { backend_.set_wave(as_text(*v)); });

  if (const Json* v = get("bpm")) {
    // In a Link session with peers the tempo is the music's: a look does not pull it away.
    if (backend_.link_peers() > 0) {
      preset_log(fmt::format("Kept the Link session's tempo; the effect's bpm {} is not applied",
                             json_to_value(*v).repr()));
    } else {
      guarded("bpm", [&] { backend_.set_bpm(json_to_value(*v)); });
    }
  }

  if (const Json* v = get("segments");
      v && v->is_array() && v->size() == 4 && std::ranges::all_of(*v, [](const Json& part) {
        return usable_or_skipped("segments", "env_rise", part);  // the four share one range
      })) {
    guarded("segments", [&] {
      backend_.set_env_rise(json_to_value((*v)[0]));
      backend_.set_env_high(json_to_value((*v)[1]));
      backend_.set_env_fall(json_to_value((*v)[2]));
      backend_.set_env_low(json_to_value((*v)[3]));
    });
  }

  if (const Json* v = get("gate_blackout"))
    guarded("gate_blackout", [&] { backend_.set_gate_blackout(json_truthy(*v)); });

  if (const Json* v = get("blackout_dmx")) {
    // Clamped by the backend; only a level that is no finite number is refused here.
    if (const auto level = json_number(*v); level && usable_or_skipped("blackout_dmx", "", *v))
      guarded("blackout_dmx", [&] { backend_.set_blackout(*level / 255.0); });
  }

  if (const Json* v = get("noiser_depth");
      v && usable_or_skipped("noiser_depth", "noiser_depth", *v)) {
    // An effect can switch the noise on, never off.
    if (const auto depth = json_number(*v)) {
      guarded("noiser_depth", [&] {
        backend_.set_noiser_enabled(*depth > 0 || backend_.flag("/ondula/noiser/enabled"));
      });
    }
    guarded("noiser_depth", [&] { backend_.set_noiser_depth(json_to_value(*v)); });
  }

  if (const Json* v = get("noiser_rate"); v && usable_or_skipped("noiser_rate", "noiser_rate", *v))
    guarded("noiser_rate", [&] { backend_.set_noiser_rate(json_to_value(*v)); });

  apply_groups(get("attributes"), merge);
  // The groups' own sets and overrides, once the layout holds the effect's groups.
  apply_group_params(backend_, effect);
}

void EffectLibrary::apply_groups(const Json* groups, bool merge) {
  if (!groups || !groups->is_object() || groups->empty()) return;

  AttributeInput current;
  try {
    current = to_input(backend_.get_attributes());
  } catch (const std::exception&) {
    current.clear();
  }

  if (merge) {
    // Groups of the effect replace current groups of the same name as a whole.
    AttributeInput merged = current;
    std::vector<std::string> named;
    for (auto entry = groups->begin(); entry != groups->end(); ++entry) {
      const std::string& group = entry.key();
      named.push_back(group);
      auto targets = targets_from_json(entry.value());
      const auto it = std::find_if(merged.begin(), merged.end(),
                                   [&](const auto& g) { return g.first == group; });
      if (it != merged.end()) {
        it->second = std::move(targets);
      } else {
        merged.emplace_back(group, std::move(targets));
      }
    }
    try {
      backend_.set_attributes(merged);
    } catch (const std::exception&) {
      add_groups_one_by_one(*groups, named, false);
    }
  } else {
    AttributeInput replacement;
    for (const auto& [group, list] : groups->items())
      replacement.emplace_back(group, targets_from_json(list));
    try {
      backend_.set_attributes(replacement);
    } catch (const std::exception&) {
      std::vector<std::string> existing;
      for (const auto& [group, _] : current)
        existing.push_back(group);
      add_groups_one_by_one(*groups, existing, true);
    }
  }
}

void EffectLibrary::add_groups_one_by_one(const Json& groups,
                                          const std::vector<std::string>& to_clear,
                                          bool stop_at_first_clear_failure) {
  for (const auto& group : to_clear) {
    try {
      backend_.clear_attribute(group);
    } catch (const std::exception&) {
      if (stop_at_first_clear_failure) break;
    }
  }
  for (const auto& [group, list] : groups.items()) {
    if (!list.is_array()) continue;
    for (const auto& t : list) {
      const std::optional<EffectTarget> target = read_effect_target(t);
      if (!target) continue;
      if (target->osc) {
        AttributeTarget wire{"osc", target->path, 0, ""};
        read_target_wire(target_record_of(t), wire);
        backend_.add_attribute_target(group, "osc",
                                      {.path = target->path, .form = wire.form, .dmx = wire.dmx});
      } else
        backend_.add_attribute_target(group, "dmx", {.ch = target->ch});
    }
  }
}

void EffectLibrary::apply_overrides_quick(const ParamSet& ov) {
  struct Step {
    std::string_view key;
    std::optional<std::pair<double, double>> range;
    double current;
    void (Backend::*setter)(const Value&);
  };
  const GeneratorDefaults now = generator_defaults();
  const Step steps[] = {
      {"speed", std::pair{0.0, 10.0}, now.speed, &Backend::set_speed},
      {"amp", std::pair{0.0, 255.0}, now.amp, &Backend::set_amp},
      {"offset", std::pair{0.0, 255.0}, now.offset, &Backend::set_offset},
      {"phase_spread", std::pair{0.0, 1.0}, now.phase_spread, &Backend::set_phase_spread},
      {"phase_offset_deg", std::nullopt, now.phase_offset_deg, &Backend::set_phase_offset_deg},
  };
  for (const Step& step : steps) {
    const Value* given = ov.find(step.key);
    // A value that does not read as a number counts as 0.0.
    double v = given ? given->try_real().value_or(0.0) : step.current;
    if (std::isnan(v)) v = 0.0;
    if (step.range) v = std::clamp(v, step.range->first, step.range->second);
    // An infinite phase would make every level NaN; it goes as 0.0, like a NaN.
    if (!std::isfinite(v)) v = 0.0;
    guarded(step.key, [&] { (backend_.*step.setter)(v); });
  }
}

void EffectLibrary::register_or_update_backend_preset(const std::string& name,
                                                      const ParamSet& quick) {
  try {
    const std::optional<WaveFn> wave = engine_wave_fn();
    ParamSet payload = quick;
    payload.set("lanes", static_cast<std::int64_t>(backend_.group_size()));
    payload.set("color", kPresetOverlayColor);

    const auto viz = backend_.visualizer();
    viz::OverlayWave* overlay = viz ? viz::capability<viz::OverlayWave>(viz.get()) : nullptr;
    // Backend keeps no preset registry: the visualizer's overlay is the only place a preset shows.
    if (overlay) {
      // The overlay always takes a wave: before the first start, the one the engine would get.
      overlay->overlay_wave(name, wave ? *wave : backend_.engine_wave_fn(), payload);
    } else {
      preset_log("No backend preset registry API; skipped register/update.");
    }
  } catch (const std::exception& e) {
    preset_log(fmt::format("Non-fatal: backend preset register/update failed: {}", e.what()));
  }
}

void EffectLibrary::reapply(const std::string& name, const ParamSet& quick) {
  active_[name] = quick;
  struct Suspend {
    bool& flag;
    explicit Suspend(bool& f) : flag(f) { flag = true; }
    ~Suspend() { flag = false; }
  } suspend(suspend_panel_refresh_);
  apply_overrides_quick(quick);
  register_or_update_backend_preset(name, quick);
  notify_visualizer_snapshot();
}

void EffectLibrary::remove_active(const std::string& name) {
  // Backend keeps no preset registry to take the preset out of; the operator is told so.
  preset_diagnostic(fmt::format("unregister_preset('{}') failed", name),
                    "the backend has no unregister_preset");
  active_.erase(name);
  notify_visualizer_snapshot();
  view_->refresh_active_panel();
}

}  // namespace ondula

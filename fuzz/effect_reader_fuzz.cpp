// Fuzzes the effect reader: whatever bytes an effect file holds, reading it for a card, for the
// visualizer selection and applying it to a backend (group parameters included) never crash,
// and the writer's output, of the file and of what a save would capture, reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/backend.h"
#include "effects/catalog.h"
#include "effects/group_params.h"
#include "effects/json.h"
#include "effects/library.h"

using namespace ondula;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json effect;
  try {
    effect = Json::parse(data, data + size);
  } catch (const nlohmann::json::exception&) {
    return 0;  // listed as "Skip invalid preset:"
  }
  if (effect.is_object()) {
    (void)effect_category(effect);
    (void)effect_badges(effect, GeneratorDefaults{});
    const auto attrs = effect.find("attributes");
    const Json groups = attrs == effect.end() ? Json::object() : *attrs;
    (void)classify_attributes(groups);
    (void)flatten_targets(groups);
    (void)effect_has_chase(effect);

    // A fresh backend for each input: group parameters stay with a group's name, and names
    // piling up over millions of inputs would look like a leak.
    Backend backend;
    EffectLibrary library(backend, effects_dirs_for("/nonexistent/ondula-fuzz"));
    library.apply_preset_dict(effect, size % 2 == 0);

    // What a save would capture of the result writes and reads back the same.
    std::vector<std::string> names;
    for (const auto& group : backend.get_attributes())
      names.push_back(group.name);
    const GroupParamsJson captured = capture_group_params(backend, names);
    for (const Json* part : {&captured.group_params, &captured.target_overrides}) {
      const std::string text = write_effect_json(*part);
      if (write_effect_json(Json::parse(text)) != text) __builtin_trap();
    }
  }
  try {
    const std::string text = write_effect_json(effect);
    if (write_effect_json(Json::parse(text)) != text) __builtin_trap();
  } catch (const std::runtime_error&) {
    // Nested beyond what the writer takes.
  }
  return 0;
}

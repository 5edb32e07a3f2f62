// Fuzzes the effect reader: whatever bytes an effect file holds, reading it for a card, for the
// visualizer selection and applying it to a backend never crash, and the writer's output reads
// back to the same text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/backend.h"
#include "effects/catalog.h"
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

    // One backend for the whole run; the layout is reset so merges cannot pile up groups.
    static Backend backend;
    static EffectLibrary library(backend, effects_dirs_for("/nonexistent/ondula-fuzz"));
    backend.set_attributes({});
    library.apply_preset_dict(effect, size % 2 == 0);
  }
  try {
    const std::string text = write_effect_json(effect);
    if (write_effect_json(Json::parse(text)) != text) __builtin_trap();
  } catch (const std::runtime_error&) {
    // Nested beyond what the writer takes.
  }
  return 0;
}

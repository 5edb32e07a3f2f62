#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/dirs.h"
#include "effects/json.h"
#include "model/attributes.h"

namespace ondula {

// "[PresetManager]" and the text, as one console line.
void preset_log(std::string_view text);
// A diagnostic with the failure's details on the error stream.
void preset_diagnostic(std::string_view context, std::string_view details);

// The library as found on disk: effect name and file, in the order found. The first file found
// keeps a name, so an effect in the effects folder hides a legacy one of the same name.
struct LibraryEntry {
  std::string name;
  std::filesystem::path path;
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};
using EffectIndex = std::vector<LibraryEntry>;

// Scans the effects folder, then the legacy folders, one level deep: hidden names and names not
// ending in ".json" (any case) are passed over, a file that is not a JSON object is skipped with
// "Skip invalid preset: {path}". Writes "Found {count} preset(s)." and one line per effect in
// plain character order of the names. Every call reads the disk again.
EffectIndex collect_all_jsons(const EffectsDirs& dirs);
// The names of the same effects in display order, without a line: for views that list them often.
std::vector<std::string> effect_names(const EffectsDirs& dirs);

// The effect name of a file name: all but its last five characters.
std::string effect_name_of(std::string_view file_name);

// "INT", "FOCUS", "COLOR" when exactly one of those sets is named among the (upper-cased)
// groups, "EXTRA" otherwise. Anything but an object counts as no groups.
std::string classify_attributes(const Json& attr_map);

// A target object of an effect as read: "type" compared without regard to letter case, an OSC
// target with its "path" as text (empty when missing), a DMX target with its "ch" as stored.
struct EffectTarget {
  bool osc = true;
  std::string path;
  Value ch;
};
// Nothing for targets of other types and for entries that are not target objects.
std::optional<EffectTarget> read_effect_target(const Json& target);

// Every target of every group, in order, as {"type": "osc", "path", "attr"} or
// {"type": "dmx", "ch", "attr"}; targets of other types and malformed entries are skipped.
std::vector<TargetRecord> flatten_targets(const Json& attr_map);

// The category column of an effect: its "category" when that is non-empty text, else the
// classification of its "attributes"; upper-cased, "FOCUS (PAN/TILT)" read as "FOCUS".
std::string effect_category(const Json& effect);
// 0 INT, 1 FOCUS, 2 COLOR, 3 EXTRA and anything else.
int category_column(std::string_view category);

// What a card shows for a value the effect lacks: the generator's current values.
struct GeneratorDefaults {
  std::string shape = "curved";
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  double phase_spread = 0.0;
  double phase_offset_deg = 0.0;
};

// The seven badge texts of a card: shape, speed, amp, offset, spread, phase, target count. A
// value that is missing or not of its type shows the default.
std::array<std::string, 7> effect_badges(const Json& effect, const GeneratorDefaults& defaults);

// Whether a group of the effect's "group_params" has a phase spread: its targets chase.
bool effect_has_chase(const Json& effect);

// A real cut toward zero as whole-number text ("-12" for -12.7, "0" for -0.5); non-finite
// values in the shared number form.
std::string trunc_text(double v);

// Names compared without regard to letter case; equal ones keep their order.
void sort_names_for_display(std::vector<std::string>& names);

}  // namespace ondula

// The groups' own parameters in effect files: saved with the ticked groups, laid in after the
// groups step, every key carried, and bad values refused one by one.
#include "effects/group_params.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backend.h"
#include "effects/library.h"
#include "effects/remote.h"
#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Overrides = std::map<std::int64_t, ParamSet>;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

std::optional<std::vector<TargetRecord>> four(const std::string& prefix) {
  return std::vector<TargetRecord>{osc(prefix + "1"), osc(prefix + "2"), osc(prefix + "3"),
                                   osc(prefix + "4")};
}

class GroupParams : public ::testing::Test {
 protected:
  GroupParams() : lib(backend, tmp.dirs()) {}

  fs::path effect(const std::string& name, const std::string& json) {
    const fs::path p = tmp.dirs().effects_dir / (name + ".json");
    write_file(p, json);
    return p;
  }

  TempDir tmp;
  Backend backend;
  EffectLibrary lib;
  Lines lines;
};

TEST_F(GroupParams, AChaseSavedWithItsGroupsIsRecalledWhole) {
  backend.set_attributes({{"DIMMER", four("/d/")}, {"PAN", four("/p/")}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  backend.set_param_for_attr("DIMMER", "speed", 2.0);
  backend.set_param_for_attr("DIMMER", "custom_key", 4.0);  // a key the store does not know
  backend.set_param_for_attr("DIMMER#3", "amp", 50.0);
  const ParamSet dimmer = backend.get_attr_params("DIMMER");

  ASSERT_TRUE(lib.save_effect("Chase", {.attributes = {"DIMMER", "GONE"}}));
  const std::string bytes = read_file(tmp.dirs().effects_dir / "Chase.json");
  const Json saved = Json::parse(bytes);
  EXPECT_EQ(write_effect_json(saved), bytes);   // the writer's exact form
  ASSERT_EQ(saved["group_params"].size(), 1u);  // ticked groups the layout holds, only
  EXPECT_EQ(saved["group_params"]["DIMMER"].size(), dimmer.size());
  EXPECT_EQ(saved["group_params"]["DIMMER"]["custom_key"], 4.0);
  EXPECT_EQ(saved["target_overrides"], Json::parse(R"({"DIMMER": {"3": {"amp": 50.0}}})"));
  // Keys in the order a save writes them.
  std::vector<std::string> keys;
  for (const auto& [key, _] : saved.items())
    keys.push_back(key);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"attributes", "group_params", "target_overrides",
                                      "tracks_hint", "category"}));
  EXPECT_TRUE(effect_has_chase(saved));

  // Another run (a fresh backend) recalls the same look.
  Backend other;
  EffectLibrary other_lib(other, tmp.dirs());
  ASSERT_EQ(recall_preset(other_lib, "Chase", false), std::nullopt);
  ParamSet known = dimmer;
  known.erase("custom_key");  // no parameter: said and left out, so it never grows a look
  EXPECT_EQ(other.get_attr_params("DIMMER"), known);
  EXPECT_TRUE(
      lines.contains("[PresetManager] Skipped group_params.DIMMER.custom_key: no such "
                     "parameter"));
  EXPECT_EQ(other.get_target_overrides("DIMMER"), (Overrides{{3, {{"amp", 50.0}}}}));
  for (double t : {0.0, 0.1, 0.37})
    EXPECT_EQ(other.eval_group_values01_by_index("DIMMER", t),
              backend.eval_group_values01_by_index("DIMMER", t));

  // Merge: the named group takes the effect's set and overrides (its old ones go); the others
  // keep theirs.
  other.set_attributes({{"DIMMER", four("/d/")}, {"PAN", four("/p/")}});
  other.set_param_for_attr("DIMMER#1", "speed", 9.0);
  other.set_param_for_attr("PAN#2", "speed", 7.0);
  other.set_param_for_attr("PAN", "phase_spread", 0.5);
  ASSERT_EQ(recall_preset(other_lib, "Chase", true), std::nullopt);
  EXPECT_EQ(other.get_target_overrides("DIMMER"), (Overrides{{3, {{"amp", 50.0}}}}));
  EXPECT_EQ(other.get_target_overrides("PAN"), (Overrides{{2, {{"speed", 7.0}}}}));
  EXPECT_EQ(*other.get_attr_params("PAN").find("phase_spread"), Value(0.5));

  // Unticked, the look is what it was before group parameters existed.
  ASSERT_TRUE(lib.save_effect("Plain", {.attributes = {"DIMMER"}, .group_params = false}));
  const Json plain = Json::parse(read_file(tmp.dirs().effects_dir / "Plain.json"));
  EXPECT_FALSE(plain.contains("group_params"));
  EXPECT_FALSE(plain.contains("target_overrides"));
  EXPECT_FALSE(effect_has_chase(plain));
}

TEST_F(GroupParams, ValuesFromAFileAreCheckedOneByOne) {
  backend.set_attributes({{"DIMMER", four("/d/")}});
  backend.set_param_for_attr("DIMMER#1", "speed", 9.0);  // goes: the effect holds DIMMER's set
  effect("Odd", R"({"attributes": {"RED": [{"type": "osc", "path": "/r/1"}]},
    "group_params": {
      "dimmer": {"phase_spread": 0.25, "speed": "fast", "amp": "inf", "offset": [1],
                 "env_rise": null, "wave": "linear", "beats": 3, "wave_name": "x"},
      "red": {"speed": "2.5", "wave": "linear)" +
                    std::string(300, ' ') + R"("},
      "GHOST": {"speed": 1.0}},
    "target_overrides": {
      "DIMMER": {"2": {"amp": 40, "offset": "nan", "speed": -1e308}, "9": {"amp": 1}, "x": {},
                 "3": 5},
      "RED": []}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Odd", true));

  const ParamSet d = backend.get_attr_params("DIMMER");
  EXPECT_EQ(*d.find("phase_spread"), Value(0.25));
  EXPECT_EQ(*d.find("wave"), Value("linear"));
  EXPECT_EQ(*d.find("beats"), Value(3.0));  // coerced as a remote write would be
  EXPECT_EQ(d.find("wave_name"), nullptr);  // no such parameter: it would only be kept and grow
  EXPECT_EQ(*d.find("speed"), Value(1.0));  // refused values leave the set as it was
  EXPECT_EQ(*d.find("amp"), Value(127.5));
  EXPECT_EQ(*d.find("env_rise"), Value(1.0));
  EXPECT_EQ(backend.get_target_overrides("DIMMER"), (Overrides{{2, {{"amp", 40.0}}}}));
  EXPECT_EQ(*backend.get_attr_params("RED").find("speed"), Value(2.5));
  // The group still publishes: no text stands where a number is read.
  EXPECT_EQ(backend.eval_group_values01_by_index("DIMMER", 0.5).size(), 4u);

  for (const char* line : {
           "[PresetManager] Skipped group_params.dimmer.speed: 'fast' is not a number",
           "[PresetManager] Skipped group_params.dimmer.amp: 'inf' is not a finite number",
           "[PresetManager] Skipped group_params.dimmer.offset: not a single value",
           "[PresetManager] Skipped group_params.GHOST: no such group",
           "[PresetManager] Skipped group_params.dimmer.wave_name: no such parameter",
           "[PresetManager] Skipped group_params.red.wave: text of 306 bytes, longer than 256",
           "[PresetManager] Skipped target_overrides.DIMMER.2.offset: 'nan' is not a finite "
           "number",
           "[PresetManager] Skipped target_overrides.DIMMER.2.speed: -1e+308 is outside "
           "-1000.0..1000.0",
           "[PresetManager] Skipped target_overrides.DIMMER.9: no such target",
           "[PresetManager] Skipped target_overrides.DIMMER.x: no such target",
           "[PresetManager] Skipped target_overrides.DIMMER.3: not an object",
           "[PresetManager] Skipped target_overrides.RED: not an object",
       })
    EXPECT_TRUE(lines.contains(line)) << line;

  // The keys in a shape no step can read: said once, the rest of the effect applies.
  effect("Flat", R"({"shape": "linear", "group_params": [1], "target_overrides": "x"})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Flat", true));
  EXPECT_TRUE(lines.contains("[PresetManager] Skipped group_params: not an object"));
  EXPECT_TRUE(lines.contains("[PresetManager] Skipped target_overrides: not an object"));
}

// A look marks a group as intensity through its parameters; the mark travels with the look.
TEST_F(GroupParams, AnEffectFileMarksAGroupAsIntensity) {
  effect("Wash", R"({"attributes": {"FRONT": [{"type": "osc", "path": "/f/1"}],
                                    "PAN": [{"type": "osc", "path": "/p/1"}]},
    "group_params": {"FRONT": {"intensity": true}}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Wash", false));
  EXPECT_TRUE(backend.is_intensity("FRONT"));
  EXPECT_FALSE(backend.is_intensity("PAN"));
  ASSERT_TRUE(lib.save_effect("Again", {.attributes = {"FRONT"}}));
  const Json saved = Json::parse(read_file(tmp.dirs().effects_dir / "Again.json"));
  EXPECT_EQ(saved["group_params"]["FRONT"]["intensity"], true);
}

TEST(ChaseBadge, AGroupWithASpreadChases) {
  struct Case {
    const char* json;
    bool chase;
  };
  const Case cases[] = {
      {R"({"group_params": {"A": {"phase_spread": 0.0}, "B": {"phase_spread": 0.5}}})", true},
      {R"({"group_params": {"A": {"phase_spread": -0.25}}})", true},
      {R"({"group_params": {"A": {"phase_spread": 0}, "B": {"speed": 2}}})", false},
      {R"({"group_params": {"A": {"phase_spread": "x"}, "B": [1]}})", false},
      {R"({"phase_spread": 1.0, "attributes": {"A": []}})", false},  // the global spread: no
      {R"({"group_params": 3})", false},
      // The window's spread over a selection: the targets' own offsets differ, or it is kept.
      {R"({"target_overrides": {"A": {"1": {"phase_offset_deg": 0}, "2": {"phase_offset_deg": 90}}}})",
       true},
      {R"({"target_overrides": {"A": {"1": {"phase_offset_deg": 45}, "2": {"phase_offset_deg": 45}}}})",
       false},
      {R"({"target_overrides": {"A": {"2": {"phase_spread_selection": 0.5}}}})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effect_has_chase(Json::parse(c.json)), c.chase) << c.json;
}

}  // namespace
}  // namespace ondula

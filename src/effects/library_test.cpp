#include "effects/library.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backend.h"
#include "effects/remote.h"
#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Records what the operations ask of the window and answers its questions.
struct FakeView : EffectsView {
  std::vector<std::string> calls;
  bool answer = false;
  std::optional<SaveDialogResult> dialog;

  void populate_presets() override { calls.push_back("populate"); }
  void highlight_card(const std::optional<std::string>& name) override {
    calls.push_back("highlight:" + name.value_or(""));
  }
  void refresh_active_panel() override { calls.push_back("refresh"); }
  void show_warning(const std::string& title, const std::string& text) override {
    calls.push_back("warning:" + title + "|" + text);
  }
  void show_error(const std::string& title, const std::string& text) override {
    calls.push_back("error:" + title + "|" + text);
  }
  bool ask_yes_no(const std::string& title, const std::string& text) override {
    calls.push_back("ask:" + title + "|" + text);
    return answer;
  }
  std::optional<SaveDialogResult> run_save_dialog() override { return dialog; }
  bool saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

// A classic visualizer that takes the selection, the state and the overlay.
struct FakeVisualizer : Visualizer, viz::SelectTargets, viz::UpdateState, viz::OverlayWave {
  std::vector<std::vector<TargetRecord>> selections;
  std::vector<VisualizerState> states;
  std::vector<std::pair<std::string, ParamSet>> overlays;
  void select_targets(const std::vector<TargetRecord>& t) override { selections.push_back(t); }
  void update_state(const VisualizerState& s) override { states.push_back(s); }
  void overlay_wave(const std::string& name, const WaveFn&, const ParamSet& values) override {
    overlays.emplace_back(name, values);
  }
};

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

std::vector<std::string> paths_of(const Backend& b, const std::string& group) {
  std::vector<std::string> out;
  const AttributeMap map = b.get_attributes();
  if (const auto* g = find_group(map, group)) {
    for (const auto& t : g->targets)
      out.push_back(t.path);
  }
  return out;
}

std::vector<std::string> group_names(const Backend& b) {
  std::vector<std::string> out;
  for (const auto& g : b.get_attributes())
    out.push_back(g.name);
  return out;
}

class EffectLibraryTest : public ::testing::Test {
 protected:
  EffectLibraryTest() : lib(backend, tmp.dirs()) { lib.set_view(&view); }

  fs::path effect(const std::string& name, const std::string& json) {
    const fs::path p = tmp.dirs().effects_dir / (name + ".json");
    write_file(p, json);
    return p;
  }
  fs::path legacy(const std::string& name, const std::string& json) {
    const fs::path p = tmp.dirs().legacy_dirs.at(0) / (name + ".json");
    write_file(p, json);
    return p;
  }

  TempDir tmp;
  Backend backend;
  FakeView view;
  EffectLibrary lib;
  Lines lines;
};

TEST_F(EffectLibraryTest, ApplyKeepsTheQuickValuesAsideForTheQuickStep) {
  const fs::path path = effect("Look", R"({
    "shape": "linear", "speed": 3.0, "offset": 10, "phase_spread": 0.5, "phase_offset_deg": -40,
    "segments": [0.2, 0.3, 0.4, 0.1], "gate_blackout": 1, "blackout_dmx": 127.5,
    "noiser_rate": 4.0,
    "attributes": {"red": [{"type": "osc", "path": "/r/1"}, {"type": "OSC", "path": "/r/2"}]}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Look"));

  EXPECT_EQ(backend.text("/ondula/wave"), "linear");
  EXPECT_EQ(backend.real("/ondula/speed"), 1.0);  // untouched until the quick step
  EXPECT_EQ(backend.real("/ondula/offset"), 127.5);
  EXPECT_EQ(backend.real("/ondula/env/rise"), 0.2);
  EXPECT_EQ(backend.real("/ondula/env/low"), 0.1);
  EXPECT_TRUE(backend.flag("/ondula/gate"));
  EXPECT_EQ(backend.real("/ondula/blackout"), 0.5);
  EXPECT_EQ(backend.real("/ondula/noiser/rate"), 4.0);
  EXPECT_EQ(paths_of(backend, "RED"), (std::vector<std::string>{"/r/1", "/r/2"}));

  // The effect's own values, the backend's amplitude where the effect has none.
  EXPECT_EQ(lib.active().at("Look"), (ParamSet{{"speed", 3.0},
                                               {"amp", 127.5},
                                               {"offset", 10.0},
                                               {"phase_spread", 0.5},
                                               {"phase_offset_deg", -40.0}}));
  EXPECT_TRUE(
      lines.contains("[PresetManager] Applied preset 'Look' (merge=True) from " + path.string()));
  EXPECT_TRUE(
      lines.contains("[PresetManager] No backend preset registry API; skipped register/update."));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"highlight:Look", "refresh"}));

  lib.apply_overrides_quick(lib.active().at("Look"));
  EXPECT_EQ(backend.real("/ondula/speed"), 3.0);
  EXPECT_EQ(backend.real("/ondula/offset"), 10.0);
  EXPECT_EQ(backend.real("/ondula/phase/offset"), -40.0);
}

TEST_F(EffectLibraryTest, MergeReplacesNamedGroupsReplaceReplacesTheLayout) {
  effect("Red", R"({"attributes": {"RED": [{"type": "osc", "path": "/new/1"}]}})");
  effect("Nothing", R"({"attributes": {}})");
  lib.refresh_index();
  const auto reset = [&] {
    backend.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}, {"RED", {{osc("/old/1")}}}});
  };

  reset();
  ASSERT_TRUE(lib.apply_preset("Red", true));
  EXPECT_EQ(group_names(backend), (std::vector<std::string>{"DIMMER", "RED"}));
  EXPECT_EQ(paths_of(backend, "DIMMER"), (std::vector<std::string>{"/d/1", "/d/2"}));
  EXPECT_EQ(paths_of(backend, "RED"), (std::vector<std::string>{"/new/1"}));

  reset();
  ASSERT_TRUE(lib.apply_preset("Red", false));
  EXPECT_EQ(group_names(backend), (std::vector<std::string>{"RED"}));
  EXPECT_EQ(paths_of(backend, "RED"), (std::vector<std::string>{"/new/1"}));

  reset();
  ASSERT_TRUE(lib.apply_preset("Nothing", false));
  EXPECT_EQ(group_names(backend), (std::vector<std::string>{"DIMMER", "RED"}));
}

TEST_F(EffectLibraryTest, FallbackAddsTargetsOneByOne) {
  backend.set_attributes({{"DIMMER", {{osc("/d/1")}}}, {"RED", {{osc("/old/1")}}}});
  const Json groups = Json::parse(R"({"RED": [{"type": "osc", "path": "/r/1"},
      {"type": "dmx", "ch": 4}, {"type": "midi"}]})");
  lib.add_groups_one_by_one(groups, {"RED"}, false);
  const AttributeMap map = backend.get_attributes();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[1].targets, (std::vector<AttributeTarget>{{"osc", "/r/1", 0, "RED#1"},
                                                          {"dmx", "", 4, "RED#DMX4"}}));
  // A DMX target without a channel ends the fallback with an error.
  EXPECT_THROW(lib.add_groups_one_by_one(Json::parse(R"({"X": [{"type": "dmx"}]})"), {}, true),
               NotANumber);
}

TEST_F(EffectLibraryTest, BodyStepsTolerateOddValues) {
  struct Case {
    const char* body;
    bool noise_on_before;
    bool noise_on_after;
    double depth_after;
    double rise_after;
    std::vector<std::string> lines;  // what the operator is told
  };
  const Case cases[] = {
      {R"({"noiser_depth": 0.0})", true, true, 0.0, 1.0, {}},   // never switched off
      {R"({"noiser_depth": 0.3})", false, true, 0.3, 1.0, {}},  // switched on
      {R"({"noiser_depth": "deep"})",
       false,
       false,
       0.0,
       1.0,
       {"[PresetManager] Skipped noiser_depth: could not convert string to float: 'deep'"}},
      {R"({"segments": [0.5, 0.5, 0.5]})", false, false, 0.0, 1.0, {}},
      {R"({"segments": [0.5, "x", 0.5, 0.5]})",  // stops at "x"
       false,
       false,
       0.0,
       0.5,
       {"[PresetManager] Skipped segments: could not convert string to float: 'x'"}},
      {R"({"shape": null, "blackout_dmx": "high", "gate_blackout": null, "attributes": null})",
       false,
       false,
       0.0,
       1.0,
       {}},
  };
  for (const auto& c : cases) {
    Backend b;
    EffectLibrary l(b, tmp.dirs());
    b.set_noiser_enabled(c.noise_on_before);
    std::vector<std::string> lines;
    {
      ConsoleTap tap([&](std::string_view line) {
        if (line.starts_with("[PresetManager]")) lines.emplace_back(line);
      });
      l.apply_preset_dict(Json::parse(c.body), true);
    }
    EXPECT_EQ(lines, c.lines) << c.body;
    EXPECT_EQ(b.flag("/ondula/noiser/enabled"), c.noise_on_after) << c.body;
    EXPECT_EQ(b.real("/ondula/noiser/depth"), c.depth_after) << c.body;
    EXPECT_EQ(b.real("/ondula/env/rise"), c.rise_after) << c.body;
    EXPECT_EQ(b.real("/ondula/env/high"), 0.0) << c.body;
    EXPECT_EQ(b.text("/ondula/wave"), "curved") << c.body;
    EXPECT_EQ(b.real("/ondula/blackout"), 0.0) << c.body;
  }
}

TEST_F(EffectLibraryTest, TheTempoTravelsWithTheSpeedBlock) {
  backend.set_bpm(128);
  ASSERT_TRUE(lib.save_effect("Fast", SaveInclude{}));
  ASSERT_TRUE(lib.save_effect("No speed", SaveInclude{.speed = false}));
  EXPECT_EQ(Json::parse(read_file(tmp.dirs().effects_dir / "Fast.json"))["bpm"], 128.0);
  EXPECT_FALSE(Json::parse(read_file(tmp.dirs().effects_dir / "No speed.json")).contains("bpm"));

  struct Case {
    const char* body;
    double bpm_after;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {R"({"bpm": 96})", 96.0, {}},
      {R"({"bpm": null})", 128.0, {}},
      {R"({"bpm": 0})",
       128.0,
       {"[PresetManager] Skipped bpm: the tempo must be a number from 20 to 300 BPM, not 0"}},
      {R"({"bpm": "fast", "shape": "linear"})",  // costs the tempo alone
       128.0,
       {"[PresetManager] Skipped bpm: the tempo must be a number from 20 to 300 BPM, not "
        "'fast'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    backend.set_bpm(128);
    lines.take();
    lib.apply_preset_dict(Json::parse(c.body), true);
    EXPECT_EQ(backend.real("/ondula/bpm"), c.bpm_after);
    EXPECT_EQ(lines.take(), c.lines);
  }
  EXPECT_EQ(backend.text("/ondula/wave"), "linear");
}

TEST_F(EffectLibraryTest, QuickOverridesAreClamped) {
  struct Case {
    ParamSet ov;
    double speed, amp, offset, spread, phase;
  };
  backend.set_offset(99.0);
  const Case cases[] = {
      {{{"speed", 12.0}, {"amp", -5.0}, {"phase_spread", 1.5}, {"phase_offset_deg", -400.0}},
       10.0,
       0.0,
       99.0,
       1.0,
       -400.0},
      {{{"speed", "fast"}, {"amp", "200"}, {"offset", Value()}}, 0.0, 200.0, 0.0, 1.0, -400.0},
      {{{"speed", true}, {"amp", 300.0}, {"offset", -1.0}, {"phase_spread", -0.5}},
       1.0,
       255.0,
       0.0,
       0.0,
       -400.0},
  };
  for (const auto& c : cases) {
    lib.apply_overrides_quick(c.ov);
    EXPECT_EQ(backend.real("/ondula/speed"), c.speed);
    EXPECT_EQ(backend.real("/ondula/amp"), c.amp);
    EXPECT_EQ(backend.real("/ondula/offset"), c.offset);
    EXPECT_EQ(backend.real("/ondula/phase/spread"), c.spread);
    EXPECT_EQ(backend.real("/ondula/phase/offset"), c.phase);
  }
}

TEST_F(EffectLibraryTest, NonFiniteAndAbsurdValuesAreSkippedSoTheLookSavesBackLoadable) {
  effect("Odd", R"({"segments": ["nan", 0.5, 0.5, 0.5], "noiser_depth": 1e300,
                    "noiser_rate": "-inf", "phase_offset_deg": "inf", "shape": "linear"})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Odd"));
  EXPECT_TRUE(lines.contains("[PresetManager] Skipped segments: 'nan' is not a finite number"));
  EXPECT_TRUE(lines.contains("[PresetManager] Skipped noiser_rate: '-inf' is not a finite number"));
  EXPECT_TRUE(
      lines.contains("[PresetManager] Skipped noiser_depth: 1e+300 is outside -10.0..10.0"));
  EXPECT_EQ(backend.real("/ondula/env/rise"), 1.0);
  EXPECT_EQ(backend.real("/ondula/noiser/depth"), 0.0);
  EXPECT_EQ(backend.real("/ondula/noiser/rate"), 8.0);
  EXPECT_EQ(backend.real("/ondula/phase/offset"), 0.0);
  EXPECT_EQ(backend.text("/ondula/wave"), "linear");  // the finite steps still ran

  ASSERT_TRUE(lib.save_effect("Odd again", SaveInclude{}));
  EXPECT_EQ(read_file(tmp.dirs().effects_dir / "Odd again.json").find("null"), std::string::npos);
  lib.refresh_index();
  EXPECT_TRUE(lib.apply_preset("Odd again"));
}

TEST_F(EffectLibraryTest, MissingAndBrokenEffectsAreReported) {
  lib.refresh_index();
  EXPECT_FALSE(lib.apply_preset("Nope"));
  EXPECT_TRUE(lines.contains("[PresetManager] Missing preset 'Nope'"));
  EXPECT_TRUE(view.saw("warning:Preset|Preset introuvable : Nope"));
  // A name that would leave the folder is never looked up outside it.
  write_file(tmp.path() / "app" / "Outside.json", "{}");
  EXPECT_FALSE(lib.apply_preset("../Outside"));
  EXPECT_TRUE(view.saw("warning:Preset|Preset introuvable : ../Outside"));

  const fs::path bad = effect("Bad", R"({"speed": "fast", "shape": "linear"})");
  lib.refresh_index();
  EXPECT_FALSE(lib.apply_preset("Bad"));
  EXPECT_TRUE(lines.contains("[PresetManager] Failed to apply: " + bad.string()));
  EXPECT_TRUE(view.saw("error:Preset|Échec d’application :\n" + bad.string()));
  EXPECT_EQ(backend.text("/ondula/wave"), "linear");  // what ran before the failure stays
  EXPECT_FALSE(lib.active().contains("Bad"));
}

TEST_F(EffectLibraryTest, ALegacyEffectIsCopiedOnFirstApply) {
  const std::string bytes = "{\"shape\": \"linear\",\n\"attributes\": {}}\n";
  const fs::path old = legacy("Old", bytes);
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Old"));
  const fs::path copy = tmp.dirs().effects_dir / "Old.json";
  EXPECT_EQ(read_file(copy), bytes);
  EXPECT_EQ(read_file(old), bytes);
  EXPECT_EQ(lib.name_to_path().at("Old"), copy);
  EXPECT_TRUE(lines.contains("[PresetManager] Copied legacy preset to '" + copy.string() + "'"));

  lines.take();
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Old"));
  for (const auto& line : lines.take())
    EXPECT_FALSE(line.starts_with("[PresetManager] Copied")) << line;
}

TEST_F(EffectLibraryTest, SaveWritesTheCapturedBlocksInTheFileLayout) {
  backend.set_attributes({{"RED", {{osc("/r/1"), osc("/r/2")}}}, {"PAN", {{osc("/p/1")}}}});
  ASSERT_TRUE(lib.save_effect("Nothing ticked", SaveInclude{}));
  EXPECT_EQ(read_file(tmp.dirs().effects_dir / "Nothing ticked.json"), R"({
  "shape": "curved",
  "speed": 1.0,
  "bpm": 120.0,
  "amp": 127.5,
  "offset": 127.5,
  "segments": [
    1.0,
    0.0,
    1.0,
    0.0
  ],
  "gate_blackout": false,
  "blackout_dmx": 0.0,
  "noiser_depth": 0.0,
  "noiser_rate": 8.0,
  "phase_spread": 0.0,
  "phase_offset_deg": 0.0,
  "attributes": {},
  "group_params": {},
  "target_overrides": {},
  "tracks_hint": 2,
  "category": "EXTRA"
})");
  const fs::path red = tmp.dirs().effects_dir / "Red only.json";
  EXPECT_TRUE(lines.contains("[PresetManager] Saved preset 'Nothing ticked' → " +
                             (tmp.dirs().effects_dir / "Nothing ticked.json").string()));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"populate", "highlight:Nothing ticked"}));

  SaveInclude some{.shape = false,
                   .speed = false,
                   .amp_off = false,
                   .segments = false,
                   .noiser = false,
                   .phase = true,
                   .attributes = {"RED", "GONE"},
                   .group_params = false};
  ASSERT_TRUE(lib.save_effect("Red only", some));
  EXPECT_EQ(Json::parse(read_file(red)), Json::parse(R"({
    "phase_spread": 0.0, "phase_offset_deg": 0.0,
    "attributes": {"RED": [{"type": "osc", "path": "/r/1", "uid": "RED#1"},
                           {"type": "osc", "path": "/r/2", "uid": "RED#2"}], "GONE": []},
    "tracks_hint": 2, "category": "COLOR"})"));

  // Saving under an existing name replaces the file without a question.
  ASSERT_TRUE(lib.save_effect("Red only", SaveInclude{}));
  EXPECT_EQ(Json::parse(read_file(red))["category"], "EXTRA");
}

// A target's value form, universe and slot travel through a save and back through every way of
// applying; bad ones cost their key alone, with a WARN line.
TEST_F(EffectLibraryTest, FormsAndSlotsSaveAndApply) {
  backend.set_attributes({{"DIMMER",
                           {{{{"type", "osc"},
                              {"path", "/dmx/universe/1/1"},
                              {"form", "int255"},
                              {"universe", 1},
                              {"slot", 1}},
                             osc("/d/2")}}}});
  ASSERT_TRUE(lib.save_effect("Rig", SaveInclude{.attributes = {"DIMMER"}}));
  const Json saved = Json::parse(read_file(tmp.dirs().effects_dir / "Rig.json"));
  EXPECT_EQ(saved["attributes"], Json::parse(R"({"DIMMER": [
      {"type": "osc", "path": "/dmx/universe/1/1", "uid": "DIMMER#1", "form": "int255",
       "universe": 1, "slot": 1},
      {"type": "osc", "path": "/d/2", "uid": "DIMMER#2"}]})"));
  const AttributeMap rig = backend.get_attributes();

  lib.refresh_index();
  for (const bool merge : {false, true}) {
    backend.set_attributes({{"DIMMER", {{osc("/old")}}}});
    ASSERT_TRUE(lib.apply_preset("Rig", merge));
    EXPECT_EQ(backend.get_attributes(), rig) << merge;
  }
  backend.set_attributes({});
  lib.add_groups_one_by_one(saved["attributes"], {}, false);
  EXPECT_EQ(backend.get_attributes(), rig);

  effect("Odd", R"({"attributes": {"PAN": [
      {"type": "osc", "path": "/p/1", "form": "loud", "universe": 1, "slot": 600}]}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Odd", false));
  EXPECT_EQ(backend.get_attributes().at(0).targets,
            (std::vector<AttributeTarget>{{"osc", "/p/1", 0, "PAN#1"}}));
  EXPECT_TRUE(
      lines.contains("[WARN] target /p/1: unknown value form 'loud' (float01, float255, "
                     "int255, float100); sent by the path rules"));
  EXPECT_TRUE(lines.contains(
      "[WARN] target /p/1: slot must be 1 to 512, not 600; not sent in a universe blob"));
}

TEST_F(EffectLibraryTest, SaveDialogOutcomes) {
  lib.save_current_effect_selective();
  EXPECT_TRUE(lines.contains("[PresetManager] Save cancelled."));
  EXPECT_TRUE(fs::is_directory(tmp.dirs().effects_dir));  // created before the dialog

  // An empty entry saves under the local time.
  const std::time_t now = 1700000000;
  view.dialog = SaveDialogResult{save_name_from_entry("   ", now), {}};
  lib.save_current_effect_selective();
  EXPECT_TRUE(fs::exists(tmp.dirs().effects_dir / (time_stamp_name(now) + ".json")));
  EXPECT_EQ(save_name_from_entry("  Wash  ", now), "Wash");

  // A name that would leave the folder writes nothing and says so.
  view.dialog = SaveDialogResult{"../Escape", {}};
  lib.save_current_effect_selective();
  const fs::path shown = tmp.dirs().effects_dir / "../Escape.json";
  EXPECT_FALSE(fs::exists(tmp.path() / "app" / "Escape.json"));
  EXPECT_TRUE(
      lines.contains("[PresetManager] Failed to save preset '../Escape' → " + shown.string()));
  EXPECT_TRUE(view.saw("error:Save preset|Échec d’enregistrement :\n" + shown.string()));
}

TEST_F(EffectLibraryTest, DeleteTouchesOnlyTheEffectsFolder) {
  legacy("Old", "{}");
  const fs::path mine = effect("Mine", "{}");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Mine"));
  view.calls.clear();

  lib.delete_effect("Mine");
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(lib.active().contains("Mine"));
  EXPECT_TRUE(lines.contains("[PresetManager] Deleted preset 'Mine' from " + mine.string()));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"populate", "refresh"}));

  lib.delete_effect("Old");  // legacy only: nothing removed, still listed
  EXPECT_TRUE(fs::exists(tmp.dirs().legacy_dirs[0] / "Old.json"));
  lib.refresh_index();
  EXPECT_TRUE(lib.name_to_path().contains("Old"));

  fs::create_directories(tmp.dirs().effects_dir / "Stuck.json" / "inner");
  lib.delete_effect("Stuck");
  EXPECT_TRUE(view.saw("error:Delete preset|Impossible de supprimer :\n" +
                       (tmp.dirs().effects_dir / "Stuck.json").string()));
}

TEST_F(EffectLibraryTest, ClearAllAsksThenRemovesEveryEffectFile) {
  const fs::path a = effect("A", "{}"), hidden = effect(".hidden", "{}");
  write_file(tmp.dirs().effects_dir / "notes.txt", "keep");
  legacy("Old", "{}");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("A"));

  lib.clear_all_presets();  // answered no
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(view.saw("ask:Confirm|Delete ALL presets in effects/? This cannot be undone."));

  view.answer = true;
  lib.clear_all_presets();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_TRUE(fs::exists(tmp.dirs().effects_dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(tmp.dirs().legacy_dirs[0] / "Old.json"));
  EXPECT_TRUE(lib.active().empty());
  EXPECT_TRUE(lines.contains("[PresetManager] Removed " + a.string()));
  EXPECT_TRUE(lines.contains("[PresetManager] Cleared all presets in effects/."));
}

TEST_F(EffectLibraryTest, TheClassicVisualizerGetsSelectionStateAndOverlay) {
  auto viz = std::make_shared<FakeVisualizer>();
  backend.set_visualizer(viz);
  effect("Pan", R"({"speed": 0.5, "attributes": {"PAN": [{"type": "osc", "path": "/p/1"}]}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Pan"));

  ASSERT_EQ(viz->selections.size(), 1u);
  EXPECT_EQ(viz->selections[0],
            (std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/p/1"}, {"attr", "PAN"}}}));
  ASSERT_EQ(viz->overlays.size(), 1u);
  EXPECT_EQ(viz->overlays[0].first, "Pan");
  EXPECT_EQ(*viz->overlays[0].second.find("speed"), Value(0.5));
  EXPECT_EQ(*viz->overlays[0].second.find("lanes"), Value(std::int64_t{1}));
  ASSERT_EQ(viz->states.size(), 1u);
  EXPECT_EQ(*viz->states[0].values.find("shape"), Value("curved"));
  EXPECT_EQ(viz->states[0].attributes->size(), 1u);
  EXPECT_FALSE(
      lines.contains("[PresetManager] No backend preset registry API; skipped register/update."));
}

TEST_F(EffectLibraryTest, ReapplyAndRemoveWorkOnTheActiveList) {
  effect("Look", R"({"shape": "linear", "attributes": {"RED": [{"type": "osc", "path": "/r"}]}})");
  lib.refresh_index();
  ASSERT_TRUE(lib.apply_preset("Look"));
  backend.set_wave("curved");
  view.calls.clear();

  ParamSet row = lib.active().at("Look");
  row.set("speed", 2.5);
  lib.reapply("Look", row);
  EXPECT_EQ(backend.real("/ondula/speed"), 2.5);
  EXPECT_EQ(backend.text("/ondula/wave"), "curved");  // shape, envelope and groups stay
  EXPECT_EQ(group_names(backend), std::vector<std::string>{"RED"});
  EXPECT_EQ(lib.active().at("Look"), row);
  EXPECT_TRUE(view.calls.empty());  // the panel keeps its sliders
  EXPECT_FALSE(lib.suspend_panel_refresh());

  lib.remove_active("Look");
  EXPECT_TRUE(lib.active().empty());
  EXPECT_EQ(backend.real("/ondula/speed"), 2.5);
  EXPECT_EQ(group_names(backend), std::vector<std::string>{"RED"});
  EXPECT_EQ(view.calls, std::vector<std::string>{"refresh"});
}

TEST_F(EffectLibraryTest, PlayAndMuteFlipOnlyTheirFlags) {
  lib.toggle_mute();
  lib.toggle_mute();
  lib.toggle_play();
  EXPECT_FALSE(lib.is_muted());
  EXPECT_FALSE(lib.is_playing());
}

TEST_F(EffectLibraryTest, CardsAndDefaultName) {
  effect("Gamma", "{}");
  effect("Beta", R"j({"category": "FOCUS (PAN/TILT)"})j");
  effect("alpha", "{}");
  std::vector<std::string> names;
  for (const auto& card : lib.list_cards())
    names.push_back(card.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  EXPECT_EQ(lib.name_to_path().size(), 3u);

  backend.set_attributes({{"A", {{osc("/1"), osc("/2"), osc("/3")}}}, {"B", {{osc("/4")}}}});
  backend.set_amp(99.9);
  backend.set_speed(0.25);
  EXPECT_EQ(lib.default_save_name(1700000000),
            "3ch1g_curved_99a_0.2s_" + time_stamp_name(1700000000));
}

TEST_F(EffectLibraryTest, HeadlessAppliesInReplaceModeThenTheQuickValues) {
  backend.set_attributes({{"DIMMER", {{osc("/d/1")}}}});
  effect("Show",
         R"({"speed": 2.0, "amp": 300, "attributes": {"RED": [{"type": "osc", "path": "/r"}]}})");
  EXPECT_EQ(recall_preset(lib, "Show", false), std::nullopt);
  EXPECT_EQ(group_names(backend), std::vector<std::string>{"RED"});
  EXPECT_EQ(backend.real("/ondula/speed"), 2.0);
  EXPECT_EQ(backend.real("/ondula/amp"), 255.0);

  const auto error = recall_preset(lib, "Nope", false);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("'Nope'"), std::string::npos);
}

}  // namespace
}  // namespace ondula

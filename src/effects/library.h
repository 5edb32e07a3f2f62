#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/catalog.h"
#include "effects/dirs.h"
#include "effects/effect_saver.h"
#include "effects/json.h"
#include "model/param_set.h"
#include "model/waves.h"

namespace ondula {

class Backend;

// The five values of an effect that applying keeps aside: they reach the backend only through
// the quick-override step.
inline constexpr std::string_view kQuickKeys[] = {"speed", "amp", "offset", "phase_spread",
                                                  "phase_offset_deg"};

// The colour under which an applied effect is registered or overlaid: (255, 120, 0).
inline constexpr std::string_view kPresetOverlayColor = "#ff7800";

// Which blocks of the generator a save captures, and which groups. A save always writes
// "attributes" (empty without ticked groups), "tracks_hint" and "category"; `group_params` adds
// the ticked groups' own sets and per-target overrides ("group_params", "target_overrides").
struct SaveInclude {
  bool shape = true;
  bool speed = true;
  bool amp_off = true;
  bool segments = true;
  bool noiser = true;
  bool phase = true;
  std::vector<std::string> attributes;
  bool group_params = true;
};

struct SaveDialogResult {
  std::string name;
  SaveInclude include;
};

// What the operations need from the preset manager window: relisting, card highlight, the active
// panel, message boxes and the save dialog. Every default does nothing (no window: headless runs
// and tests), answering no and cancelling.
class EffectsView {
 public:
  virtual ~EffectsView() = default;
  virtual void populate_presets() {}
  // Recolours the cards: `name`'s card highlighted, every other one plain.
  virtual void highlight_card(const std::optional<std::string>& /*name*/) {}
  virtual void refresh_active_panel() {}
  virtual void show_warning(const std::string& /*title*/, const std::string& /*text*/) {}
  virtual void show_error(const std::string& /*title*/, const std::string& /*text*/) {}
  virtual bool ask_yes_no(const std::string& /*title*/, const std::string& /*text*/) {
    return false;
  }
  virtual std::optional<SaveDialogResult> run_save_dialog() { return std::nullopt; }
};

// One card of the listing.
struct EffectCard {
  std::string name;
  std::filesystem::path path;
  std::string category;  // upper case; the column is category_column(category)
  std::array<std::string, 7> badges;
  bool chase = false;  // a group has a phase spread: the card shows "CHASE"
};

// The effect library and its operations: listing, applying (merge or replace), the active list
// with its quick values, capture and save, delete and clear. The preset manager window drives
// it and draws what it says; it outlives the window, so the active list and the play and mute
// flags survive closing and reopening.
//
// Thread rules: UI thread only (the headless run uses it from its one thread before the pump).
class EffectLibrary {
 public:
  explicit EffectLibrary(Backend& backend, EffectsDirs dirs = default_effects_dirs());

  void set_view(EffectsView* view) { view_ = view ? view : &no_view_; }
  EffectsView* view() const { return view_; }
  Backend& backend() { return backend_; }
  const EffectsDirs& dirs() const { return dirs_; }

  // --- Library --------------------------------------------------------------------------------
  EffectIndex collect_all_jsons() const { return ondula::collect_all_jsons(dirs_); }
  // Rebuilds the index from disk without reading the effects for cards.
  void refresh_index();
  // Relists: rebuilds the index and reads every effect for its card, in display order. An
  // unreadable effect writes "Failed to read: {path}" and gets no card (its index entry stays).
  std::vector<EffectCard> list_cards();
  // The file an effect is read from; a legacy effect is first copied into the effects folder.
  std::optional<std::filesystem::path> normalize_to_effects(const std::string& name);
  const std::map<std::string, std::filesystem::path>& name_to_path() const { return name_to_path_; }

  // --- Applying -------------------------------------------------------------------------------
  // Applies the effect `name`; false when it is missing or fails (the operator was told). The
  // change fades over `fade_s` seconds, or the backend's fade time when none is given.
  bool apply_preset(const std::string& name, bool merge = true,
                    const std::optional<ParamSet>& overrides = std::nullopt,
                    std::optional<double> fade_s = std::nullopt);
  bool select_preset(const std::string& name) { return apply_preset(name, true); }
  void apply_preset_dict(const Json& effect, bool merge);
  void apply_overrides_quick(const ParamSet& ov);
  void register_or_update_backend_preset(const std::string& name, const ParamSet& quick);

  // --- Active list ----------------------------------------------------------------------------
  const std::map<std::string, ParamSet>& active() const { return active_; }
  std::vector<std::string> active_names_for_display() const;
  // Stores the row's values as the entry and sends them to the backend; the panel stays.
  void reapply(const std::string& name, const ParamSet& quick);
  // Takes the entry off the list; the backend keeps what applying changed.
  void remove_active(const std::string& name);
  bool suspend_panel_refresh() const { return suspend_panel_refresh_; }

  // --- Capture, save, delete, clear -----------------------------------------------------------
  Json current_effect_dict(const SaveInclude& include);
  // Runs the save dialog and writes what it returns.
  void save_current_effect_selective();
  // Writes the current state as effect `name`; false when it failed or its file would be longer
  // than `max_bytes` (a remote save's limit), the operator told either way.
  bool save_effect(const std::string& name, const SaveInclude& include,
                   std::uint64_t max_bytes = UINT64_MAX);
  // What save_effect writes: the captured state with its "tracks_hint" and "category".
  Json effect_to_save(const SaveInclude& include);
  // The writer of remote saves, which run off the caller's thread, one at a time.
  EffectSaver& saver() { return saver_; }
  void delete_effect(const std::string& name);
  void clear_all_presets();

  // --- Window helpers -------------------------------------------------------------------------
  // Highlights the card (through the view), then sends the effect's targets to the visualizer.
  void highlight(const std::string& name);
  void notify_visualizer_snapshot();
  void push_selection_to_visualizer(const std::vector<TargetRecord>& targets);
  void toggle_play();
  void toggle_mute();
  bool is_playing() const { return is_playing_; }
  bool is_muted() const { return is_muted_; }
  GeneratorDefaults generator_defaults() const;
  // "{channels}ch{groups}g_{shape}_{amp}a_{speed}s_{stamp}" from the backend's values.
  std::string default_save_name(std::time_t now) const;

  // Fallback of the groups step when set_attributes fails: clears groups, then adds the
  // effect's targets one by one. Failures of the adds reach the caller.
  void add_groups_one_by_one(const Json& groups, const std::vector<std::string>& to_clear,
                             bool stop_at_first_clear_failure);

 private:
  // The groups step of applying: "attributes" merged into the layout or replacing it.
  void apply_groups(const Json* groups, bool merge);
  // The running engine's wave, or nothing before the first start.
  std::optional<WaveFn> engine_wave_fn() const;

  Backend& backend_;
  const EffectsDirs dirs_;
  EffectsView no_view_;
  EffectsView* view_ = &no_view_;

  std::map<std::string, std::filesystem::path> name_to_path_;
  std::map<std::string, ParamSet> active_;
  bool suspend_panel_refresh_ = false;
  bool is_muted_ = false;
  bool is_playing_ = true;
  // Last, so it is destroyed first: a save in progress ends (or is given up on) before the rest.
  EffectSaver saver_;
};

// The local time as "%Y%m%d-%H%M%S": the name of a save without a typed name.
std::string time_stamp_name(std::time_t now);

// The name the save dialog returns for the typed text: without surrounding blanks, or the
// local time when nothing is left.
std::string save_name_from_entry(std::string_view typed, std::time_t now);

}  // namespace ondula

// EffectLibrary: the index, legacy promotion, cards, the window's helpers and the headless run.
#include "effects/library.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/quietly.h"
#include "core/backend.h"
#include "model/engine.h"

namespace ondula {
namespace fs = std::filesystem;

EffectLibrary::EffectLibrary(Backend& backend, EffectsDirs dirs)
    : backend_(backend), dirs_(std::move(dirs)) {}

void EffectLibrary::refresh_index() {
  name_to_path_.clear();
  for (auto& entry : collect_all_jsons())
    name_to_path_.emplace(std::move(entry.name), std::move(entry.path));
}

std::vector<EffectCard> EffectLibrary::list_cards() {
  name_to_path_.clear();
  const EffectIndex index = collect_all_jsons();
  std::vector<std::string> names;
  for (const auto& e : index)
    names.push_back(e.name);
  sort_names_for_display(names);

  const GeneratorDefaults defaults = generator_defaults();
  std::vector<EffectCard> cards;
  for (const auto& name : names) {
    const fs::path& path = std::find_if(index.begin(), index.end(), [&](const auto& e) {
                             return e.name == name;
                           })->path;
    name_to_path_[name] = path;
    try {
      const Json effect = read_json_file(path);
      if (!effect.is_object()) throw std::runtime_error("not a JSON object");
      const std::string category = effect_category(effect);
      cards.push_back(
          {name, path, category, effect_badges(effect, defaults), effect_has_chase(effect)});
    } catch (const std::exception& e) {
      preset_log(fmt::format("Failed to read: {}", path.string()));
      preset_diagnostic(path.string(), e.what());
    }
  }
  return cards;
}

namespace {

// As an absolute path without "." and ".." parts or a trailing separator, like abspath.
fs::path plain_absolute(const fs::path& p) {
  fs::path out = fs::absolute(p).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
    out = out.parent_path();
  return out;
}

}  // namespace

std::optional<fs::path> EffectLibrary::normalize_to_effects(const std::string& name) {
  const auto it = name_to_path_.find(name);
  std::error_code ec;
  if (it == name_to_path_.end() || !fs::exists(it->second, ec)) return std::nullopt;
  if (plain_absolute(it->second.parent_path()) != plain_absolute(dirs_.effects_dir)) {
    try {
      const auto dest = effect_file_path(dirs_, name);
      if (!dest) throw std::invalid_argument(fmt::format("'{}' cannot name a file", name));
      ensure_dirs(dirs_);
      write_file_atomically(*dest, read_file_bytes(it->second));
      it->second = *dest;
      preset_log(fmt::format("Copied legacy preset to '{}'", dest->string()));
    } catch (const std::exception& e) {
      preset_diagnostic(fmt::format("Copy of legacy preset {} failed", it->second.string()),
                        e.what());
    }
  }
  return it->second;
}

std::optional<WaveFn> EffectLibrary::engine_wave_fn() const {
  if (const auto engine = backend_.engine()) return engine->wave_fn();
  return std::nullopt;
}

GeneratorDefaults EffectLibrary::generator_defaults() const {
  return {backend_.text("/ondula/wave"),         backend_.real("/ondula/speed"),
          backend_.real("/ondula/amp"),          backend_.real("/ondula/offset"),
          backend_.real("/ondula/phase/spread"), backend_.real("/ondula/phase/offset")};
}

std::vector<std::string> EffectLibrary::active_names_for_display() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : active_)
    names.push_back(name);
  sort_names_for_display(names);
  return names;
}

void EffectLibrary::highlight(const std::string& name) {
  quietly([&] { view_->highlight_card(name); });  // recolouring a card is cosmetic
  try {
    std::optional<fs::path> path;
    if (const auto it = name_to_path_.find(name); it != name_to_path_.end()) path = it->second;
    if (!path) path = effect_file_path(dirs_, name);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) return;
    const Json effect = read_json_file(*path);
    const Json* attrs = nullptr;
    if (effect.is_object()) {
      if (const auto a = effect.find("attributes"); a != effect.end()) attrs = &*a;
    }
    push_selection_to_visualizer(flatten_targets(attrs ? *attrs : Json::object()));
  } catch (const std::exception& e) {
    preset_diagnostic(fmt::format("Selection of '{}' failed", name), e.what());
  }
}

void EffectLibrary::push_selection_to_visualizer(const std::vector<TargetRecord>& targets) {
  if (const auto viz = backend_.visualizer()) {
    if (auto* cap = viz::capability<viz::SelectTargets>(viz.get())) cap->select_targets(targets);
  }
}

void EffectLibrary::notify_visualizer_snapshot() {
  try {
    VisualizerState state;
    state.values = ParamSet{{"shape", backend_.text("/ondula/wave")},
                            {"speed", backend_.real("/ondula/speed")},
                            {"amp", backend_.real("/ondula/amp")},
                            {"offset", backend_.real("/ondula/offset")},
                            {"phase_spread", backend_.real("/ondula/phase/spread")},
                            {"phase_offset_deg", backend_.real("/ondula/phase/offset")}};
    try {
      state.attributes = backend_.get_attributes();
    } catch (const std::exception&) {
      state.attributes = AttributeMap{};
    }
    const auto viz = backend_.visualizer();
    viz::UpdateState* update = viz ? viz::capability<viz::UpdateState>(viz.get()) : nullptr;
    if (update) update->update_state(state);
  } catch (const std::exception& e) {
    preset_diagnostic("Visualizer snapshot failed", e.what());
  }
}

// Play/Pause and Mute are the window's own flags: Backend and its engine have no play or bypass
// switch for them to reach.
void EffectLibrary::toggle_play() {
  is_playing_ = !is_playing_;
}

void EffectLibrary::toggle_mute() {
  is_muted_ = !is_muted_;
}

std::string time_stamp_name(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return std::string(buf, n);
}

std::string save_name_from_entry(std::string_view typed, std::time_t now) {
  const std::string_view name = trim(typed);
  return name.empty() ? time_stamp_name(now) : std::string(name);
}

std::string EffectLibrary::default_save_name(std::time_t now) const {
  const int channels = std::max(1, backend_.num_channels());
  const int size = std::max(1, backend_.group_size());
  const int groups = (channels + size - 1) / size;
  std::string shape = backend_.text("/ondula/wave");
  if (shape.empty()) shape = "curved";
  return fmt::format("{}ch{}g_{}_{}a_{:.1f}s_{}", channels, groups, shape,
                     trunc_text(backend_.real("/ondula/amp")), backend_.real("/ondula/speed"),
                     time_stamp_name(now));
}

}  // namespace ondula

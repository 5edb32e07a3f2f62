// EffectLibrary: capturing the current state, saving it, deleting and clearing effects.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/backend.h"
#include "effects/group_params.h"
#include "effects/library.h"

namespace ondula {
namespace fs = std::filesystem;

namespace {

Json targets_json(const AttributeGroup* group) {
  Json list = Json::array();
  if (!group) return list;
  for (const auto& t : group->targets) {
    if (t.is_osc()) {
      Json target{{"type", t.type}, {"path", t.path}, {"uid", t.uid}};
      // Only targets that have them: files of rigs without templates stay as they were.
      if (t.form) target["form"] = std::string(value_form_name(*t.form));
      if (t.dmx) {
        target["universe"] = t.dmx->universe;
        target["slot"] = t.dmx->slot;
      }
      list.push_back(std::move(target));
    } else {
      list.push_back(Json{{"type", t.type}, {"ch", t.ch}, {"uid", t.uid}});
    }
  }
  return list;
}

}  // namespace

Json EffectLibrary::current_effect_dict(const SaveInclude& include) {
  Json effect = Json::object();
  if (include.shape) effect["shape"] = backend_.text("/ondula/wave");
  if (include.speed) {
    effect["speed"] = backend_.real("/ondula/speed");
    effect["bpm"] = backend_.real("/ondula/bpm");  // the pace of the groups in beat mode
  }
  if (include.amp_off) {
    effect["amp"] = backend_.real("/ondula/amp");
    effect["offset"] = backend_.real("/ondula/offset");
  }
  if (include.segments) {
    effect["segments"] =
        Json::array({backend_.real("/ondula/env/rise"), backend_.real("/ondula/env/high"),
                     backend_.real("/ondula/env/fall"), backend_.real("/ondula/env/low")});
    effect["gate_blackout"] = backend_.flag("/ondula/gate");
    effect["blackout_dmx"] = backend_.real("/ondula/blackout") * 255.0;
  }
  if (include.noiser) {
    effect["noiser_depth"] = backend_.real("/ondula/noiser/depth");
    effect["noiser_rate"] = backend_.real("/ondula/noiser/rate");
  }
  if (include.phase) {
    effect["phase_spread"] = backend_.real("/ondula/phase/spread");
    effect["phase_offset_deg"] = backend_.real("/ondula/phase/offset");
  }
  Json attributes = Json::object();
  if (!include.attributes.empty()) {
    try {
      const AttributeMap current = backend_.get_attributes();
      for (const auto& name : include.attributes)
        attributes[name] = targets_json(find_group(current, name));
    } catch (const std::exception&) {
      attributes = Json::object();
    }
  }
  effect["attributes"] = std::move(attributes);
  if (include.group_params) {
    // The ticked groups' own sets and overrides: what makes a chase, a fan or a wave.
    GroupParamsJson groups;
    try {
      groups = capture_group_params(backend_, include.attributes);
    } catch (const std::exception&) {
      groups = {};
    }
    effect["group_params"] = std::move(groups.group_params);
    effect["target_overrides"] = std::move(groups.target_overrides);
  }
  return effect;
}

void EffectLibrary::save_current_effect_selective() {
  try {
    ensure_dirs(dirs_);
  } catch (const std::exception& e) {
    preset_diagnostic(fmt::format("Cannot create {}", dirs_.effects_dir.string()), e.what());
    return;
  }
  const auto result = view_->run_save_dialog();
  if (!result) {
    preset_log("Save cancelled.");
    return;
  }
  save_effect(result->name, result->include);
}

Json EffectLibrary::effect_to_save(const SaveInclude& include) {
  Json effect = current_effect_dict(include);
  effect["tracks_hint"] = static_cast<std::int64_t>(backend_.num_channels());
  effect["category"] = classify_attributes(effect["attributes"]);
  return effect;
}

bool EffectLibrary::save_effect(const std::string& name, const SaveInclude& include,
                                std::uint64_t max_bytes) {
  const fs::path path = dirs_.effects_dir / (name + ".json");
  try {
    // The dialog refuses such names; this keeps any other caller inside the effects folder.
    if (const auto problem = effect_name_problem(name)) throw std::invalid_argument(*problem);
    ensure_dirs(dirs_);
    const std::string text = write_effect_json(effect_to_save(include));
    if (text.size() > max_bytes) {
      preset_log(fmt::format(
          "Refused remote save_effect of '{}': {} bytes, more than {} (ONDULA_MAX_EFFECT_MB); "
          "nothing written",
          name, text.size(), max_bytes));
      return false;
    }
    write_file_atomically(path, text);
    preset_log(fmt::format("Saved preset '{}' → {}", name, path.string()));
    view_->populate_presets();
    highlight(name);
    return true;
  } catch (const std::exception& e) {
    preset_log(fmt::format("Failed to save preset '{}' → {}", name, path.string()));
    preset_diagnostic(fmt::format("Save of '{}' failed", name), e.what());
    view_->show_error("Save preset", fmt::format("Échec d’enregistrement :\n{}", path.string()));
    return false;
  }
}

void EffectLibrary::delete_effect(const std::string& name) {
  // Only the effects folder: a legacy file is never deleted.
  const fs::path path = dirs_.effects_dir / (name + ".json");
  try {
    if (!effect_file_path(dirs_, name)) {
      throw std::invalid_argument(fmt::format("'{}' does not name a file of the library", name));
    }
    if (fs::exists(path)) {
      if (fs::is_directory(fs::symlink_status(path))) {
        throw fs::filesystem_error("is a directory", path,
                                   std::make_error_code(std::errc::is_a_directory));
      }
      fs::remove(path);
    }
    active_.erase(name);
    notify_visualizer_snapshot();
    preset_log(fmt::format("Deleted preset '{}' from {}", name, path.string()));
    view_->populate_presets();
    view_->refresh_active_panel();
  } catch (const std::exception& e) {
    preset_diagnostic(fmt::format("Delete of '{}' failed", name), e.what());
    view_->show_error("Delete preset", fmt::format("Impossible de supprimer :\n{}", path.string()));
  }
}

void EffectLibrary::clear_all_presets() {
  if (!view_->ask_yes_no("Confirm", "Delete ALL presets in effects/? This cannot be undone.")) {
    return;
  }
  std::error_code ec;
  if (fs::is_directory(dirs_.effects_dir, ec)) {
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dirs_.effects_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (to_lower(it->path().filename().string()).ends_with(".json")) doomed.push_back(it->path());
    }
    if (ec)
      preset_diagnostic(fmt::format("Cannot list {}", dirs_.effects_dir.string()), ec.message());
    for (const auto& path : doomed) {
      try {
        if (fs::is_directory(fs::symlink_status(path))) {
          throw fs::filesystem_error("is a directory", path,
                                     std::make_error_code(std::errc::is_a_directory));
        }
        fs::remove(path);
        preset_log(fmt::format("Removed {}", path.string()));
      } catch (const std::exception& e) {
        preset_diagnostic(fmt::format("Cannot remove {}", path.string()), e.what());
      }
    }
  }
  active_.clear();
  view_->populate_presets();
  view_->refresh_active_panel();
  notify_visualizer_snapshot();
  preset_log("Cleared all presets in effects/.");
}

}  // namespace ondula

#include "effects/catalog.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/console.h"
#include "base/number_format.h"

namespace ondula {
namespace fs = std::filesystem;

void preset_log(std::string_view text) {
  console_line(fmt::format("[PresetManager] {}", text));
}

void preset_diagnostic(std::string_view context, std::string_view details) {
  // A remote command's diagnostics count against the log's cap as its other lines do; standard
  // error's lines reach the log through the capture, which cannot tell them apart.
  if (PerMessageScope::active()) {
    console_line(fmt::format("[PresetManager] {}: {}", context, details));
    return;
  }
  const std::string line = fmt::format("[PresetManager] {}: {}\n", context, details);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string effect_name_of(std::string_view file_name) {
  return std::string(file_name.substr(0, file_name.size() - 5));
}

namespace {

bool is_effect_file_name(const std::string& name) {
  return !name.starts_with('.') && to_lower(name).ends_with(".json");
}

// Whether a file is a JSON object, as last found for the same file in the same state. A listing
// reads every look in full; without this, every /ondula/effect/list or recall from outside would
// parse every file again (up to 16 MiB each), and a flood of them would hold the library.
class ValidityCache {
 public:
  // The error of `path` (empty: a JSON object), read again only when it changed.
  std::string problem(const fs::path& path) {
    struct stat st {};
    const bool stamped = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const Stamp stamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (stamped) {
      std::lock_guard lock(mutex_);
      const auto it = known_.find(path.string());
      if (it != known_.end() && it->second.stamp == stamp) return it->second.problem;
    }
    // Checked without building the value: an ordered object takes each key in time linear in
    // its size, so reading a look of 100,000 overrides whole costs minutes, where this costs
    // milliseconds.
    std::string problem;
    try {
      const std::string bytes = read_file_bytes(path);
      const auto first = bytes.find_first_not_of(" \t\r\n");
      if (!Json::accept(bytes)) {
        problem = "not JSON";
      } else if (first == std::string::npos || bytes[first] != '{') {
        problem = "not a JSON object";
      }
    } catch (const std::exception& e) {
      problem = e.what();
      if (problem.empty()) problem = "unreadable";
    }
    // A file changed within the file system's time resolution of the last change could change
    // again with the same stamp: only what has been still for a while is kept.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (stamped && now.tv_sec - st.st_mtim.tv_sec >= 2) {
      std::lock_guard lock(mutex_);
      if (known_.size() >= kMaxEntries) known_.clear();  // folders come and go; start afresh
      known_[path.string()] = {stamp, problem};
    }
    return problem;
  }

 private:
  struct Stamp {
    ino_t inode;
    off_t size;
    time_t seconds;
    long nanoseconds;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Entry {
    Stamp stamp;
    std::string problem;
  };
  static constexpr std::size_t kMaxEntries = 20000;
  // Guards known_; a leaf, held for a lookup or an insertion only, never while reading a file.
  std::mutex mutex_;
  std::map<std::string, Entry> known_;
};

ValidityCache& validity_cache() {
  static ValidityCache cache;
  return cache;
}

// `say`: the skipped files get their lines (a listing the operator asked for).
void scan_folder(const fs::path& folder, EffectIndex& index, bool say = true) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    preset_diagnostic(fmt::format("Cannot list {}", folder.string()), ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!is_effect_file_name(file_name)) continue;
    const fs::path path = folder / file_name;
    // Anything but a regular file (a FIFO, a socket, a folder, a dangling link) and a file
    // above 16 MiB is refused by the reader without waiting on it.
    if (const std::string problem = validity_cache().problem(path); !problem.empty()) {
      if (!say) continue;
      preset_log(fmt::format("Skip invalid preset: {}", path.string()));
      preset_diagnostic(path.string(), problem);
      continue;
    }
    std::string name = effect_name_of(file_name);
    const bool known = std::any_of(index.begin(), index.end(),
                                   [&](const LibraryEntry& e) { return e.name == name; });
    if (!known) index.push_back({std::move(name), path});
  }
  if (ec) preset_diagnostic(fmt::format("Cannot list {}", folder.string()), ec.message());
}

}  // namespace

EffectIndex collect_all_jsons(const EffectsDirs& dirs) {
  EffectIndex index;
  scan_folder(dirs.effects_dir, index);
  for (const auto& legacy : dirs.legacy_dirs)
    scan_folder(legacy, index);

  preset_log(fmt::format("Found {} preset(s).", index.size()));
  EffectIndex by_name = index;
  std::sort(by_name.begin(), by_name.end(),
            [](const LibraryEntry& a, const LibraryEntry& b) { return a.name < b.name; });
  for (const auto& e : by_name)
    preset_log(fmt::format(" - {} -> {}", e.name, e.path.string()));
  return index;
}

std::vector<std::string> effect_names(const EffectsDirs& dirs) {
  EffectIndex index;
  scan_folder(dirs.effects_dir, index, false);
  for (const auto& legacy : dirs.legacy_dirs)
    scan_folder(legacy, index, false);
  std::vector<std::string> names;
  names.reserve(index.size());
  for (LibraryEntry& entry : index)
    names.push_back(std::move(entry.name));
  sort_names_for_display(names);
  return names;
}

std::string classify_attributes(const Json& attr_map) {
  static const std::set<std::string, std::less<>> kInt = {"INT"};
  static const std::set<std::string, std::less<>> kFocus = {"PAN", "TILT"};
  static const std::set<std::string, std::less<>> kColor = {"UV",    "RED",   "BLUE",
                                                            "AMBER", "GREEN", "WHITE"};
  if (!attr_map.is_object() || attr_map.empty()) return "EXTRA";
  bool has_int = false, has_focus = false, has_color = false;
  for (const auto& [key, _] : attr_map.items()) {
    const std::string name = to_upper(key);
    has_int = has_int || kInt.contains(name);
    has_focus = has_focus || kFocus.contains(name);
    has_color = has_color || kColor.contains(name);
  }
  if (has_int + has_focus + has_color != 1) return "EXTRA";
  return has_int ? "INT" : has_focus ? "FOCUS" : "COLOR";
}

std::optional<EffectTarget> read_effect_target(const Json& target) {
  if (!target.is_object()) return std::nullopt;
  const auto type = target.find("type");
  if (type == target.end() || !type->is_string()) return std::nullopt;
  const std::string kind = to_lower(type->get_ref<const std::string&>());
  if (kind == "osc") {
    const auto path = target.find("path");
    return EffectTarget{.path =
                            path == target.end() ? std::string() : json_to_value(*path).to_text()};
  }
  if (kind == "dmx") {
    const auto ch = target.find("ch");
    return EffectTarget{.osc = false, .ch = ch == target.end() ? Value() : json_to_value(*ch)};
  }
  return std::nullopt;
}

std::vector<TargetRecord> flatten_targets(const Json& attr_map) {
  std::vector<TargetRecord> out;
  if (!attr_map.is_object()) return out;
  for (const auto& [group, targets] : attr_map.items()) {
    if (!targets.is_array()) continue;
    for (const auto& t : targets) {
      const std::optional<EffectTarget> target = read_effect_target(t);
      if (!target) continue;
      if (target->osc)
        out.push_back({{"type", "osc"}, {"path", target->path}, {"attr", group}});
      else
        out.push_back({{"type", "dmx"}, {"ch", target->ch}, {"attr", group}});
    }
  }
  return out;
}

std::string effect_category(const Json& effect) {
  std::string category;
  if (const auto it = effect.find("category");
      it != effect.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    category = it->get<std::string>();
  } else {
    const auto attrs = effect.find("attributes");
    category = classify_attributes(attrs == effect.end() ? Json::object() : *attrs);
  }
  category = to_upper(category);
  return category == "FOCUS (PAN/TILT)" ? "FOCUS" : category;
}

int category_column(std::string_view category) {
  if (category == "INT") return 0;
  if (category == "FOCUS") return 1;
  if (category == "COLOR") return 2;
  return 3;
}

std::string trunc_text(double v) {
  if (!std::isfinite(v)) return format_number(v);
  return fmt::format("{:.0f}", std::trunc(v) + 0.0);  // + 0.0 turns -0 into 0
}

namespace {

std::optional<double> finite_number(const Json& set, const char* key) {
  if (!set.is_object()) return std::nullopt;
  const auto it = set.find(key);
  if (it == set.end()) return std::nullopt;
  const std::optional<double> v = json_to_value(*it).try_real();
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// The look's own per-group values, for the card: the first group's speed, and the first spread
// found, a group's own or one the window shared over the group's targets (their offsets carry it,
// "phase_spread_selection" says how much).
struct GroupLook {
  std::optional<double> speed;
  std::optional<double> spread;
  bool chase = false;
};

GroupLook group_look(const Json& effect) {
  GroupLook look;
  if (const auto groups = effect.find("group_params");
      groups != effect.end() && groups->is_object()) {
    for (const auto& [_, set] : groups->items()) {
      if (!look.speed) look.speed = finite_number(set, "speed");
      const std::optional<double> spread = finite_number(set, "phase_spread");
      if (spread && *spread != 0.0) {
        if (!look.spread) look.spread = spread;
        look.chase = true;
      }
    }
  }
  if (const auto overrides = effect.find("target_overrides");
      overrides != effect.end() && overrides->is_object()) {
    for (const auto& [_, targets] : overrides->items()) {
      if (!targets.is_object()) continue;
      std::optional<double> first_offset;
      for (const auto& [__, set] : targets.items()) {
        const std::optional<double> shared = finite_number(set, "phase_spread_selection");
        if (shared && *shared != 0.0) {
          if (!look.spread) look.spread = shared;
          look.chase = true;
        }
        // Targets of one group at different offsets chase each other.
        if (const auto offset = finite_number(set, "phase_offset_deg")) {
          if (first_offset && *offset != *first_offset) look.chase = true;
          if (!first_offset) first_offset = offset;
        }
      }
    }
  }
  return look;
}

}  // namespace

std::array<std::string, 7> effect_badges(const Json& effect, const GeneratorDefaults& d) {
  const auto number = [&](const char* key, double fallback) {
    const auto it = effect.find(key);
    if (it == effect.end()) return fallback;
    return json_number(*it).value_or(fallback);
  };
  // Cut toward zero; a value with no whole form falls back to the default.
  const auto whole = [&](const char* key, double fallback) {
    const double v = number(key, fallback);
    return trunc_text(std::isfinite(v) ? v : fallback);
  };
  std::string shape = d.shape;
  if (const auto it = effect.find("shape"); it != effect.end() && it->is_string())
    shape = it->get<std::string>();

  std::size_t targets = 0;
  if (const auto attrs = effect.find("attributes"); attrs != effect.end() && attrs->is_object()) {
    for (const auto& [_, list] : attrs->items())
      targets += list.is_array() ? list.size() : 0;
  }
  // A look that holds its groups' own speed and spread plays those, not the global ones.
  const GroupLook look = group_look(effect);
  return {
      fmt::format("shape:{}", shape),
      fmt::format("spd:{:.2f}", look.speed.value_or(number("speed", d.speed))),
      fmt::format("amp:{}", whole("amp", d.amp)),
      fmt::format("off:{}", whole("offset", d.offset)),
      fmt::format("spr:{:.2f}", look.spread.value_or(number("phase_spread", d.phase_spread))),
      fmt::format("φ:{}°", whole("phase_offset_deg", d.phase_offset_deg)),
      fmt::format("attr:{}", targets),
  };
}

bool effect_has_chase(const Json& effect) {
  return group_look(effect).chase;
}

void sort_names_for_display(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return to_lower(a) < to_lower(b);
  });
}

}  // namespace ondula

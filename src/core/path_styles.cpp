#include "core/path_styles.h"

#include <vector>

#include "base/text.h"
#include "core/backend.h"

namespace ondula {

const std::vector<AttrParamOption> kAttrParamOptions = {
    {"INTENSITY", {"DIMMER"}},
    {"FOCUS", {"PAN", "TILT"}},
    {"COLOUR", {"RED", "GREEN", "BLUE", "WHITE", "AMBER", "UV"}},
    {"EFFECT", {"INDEX", "ROTATE"}},
    {"BEAM", {"ZOOM", "FOCUS", "IRIS"}},
};

namespace {

bool is_device_style(std::string_view style) {
  return style == "device" || style == "devicephase";
}

bool is_level_style(std::string_view style) {
  return style == "circ" || style == "sub" || style == "subStick";
}

// Absent stays absent; anything else becomes trimmed text, and empty text counts as absent.
std::optional<std::string> nz(const Value& v) {
  if (v.is_none()) return std::nullopt;
  std::string text(trim(v.to_text()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

StyleCaps style_caps(std::string_view style) {
  if (is_device_style(style)) return {true, true, true};
  return {true, false, false};  // level styles, and any style not in the table
}

std::pair<std::optional<std::string>, std::optional<std::string>> style_defaults(
    std::string_view style) {
  if (is_device_style(trim(style))) return {"INTENSITY", "DIMMER"};
  return {std::nullopt, std::nullopt};
}

std::string build_path(std::string_view style_in, const Value& did, const Value& attr,
                       const Value& param) {
  const std::string style(trim(style_in));
  const auto id = nz(did);
  const auto a = nz(attr);
  const auto p = nz(param);
  std::string path = "/" + style;
  // "007" -> 7; throws if not. Appended in two steps: g++ 12 -O3 misreports `"/" + string&&`
  // under -Wrestrict.
  if (id) path.append("/").append(std::to_string(Value(*id).to_integer()));
  if (is_level_style(style)) return path + "/level";
  if (a) path += "/" + *a;
  if (p) path += "/" + *p;
  return path;
}

// Paths are split by hand: a backtracking regex recurses once per character and overflows the
// stack on a long path.
std::optional<PathSegments> split_target_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t at = 1;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view part =
        path.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (part.empty() || parts.size() == 4) return std::nullopt;
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  PathSegments out{.style = std::string(parts[0])};
  std::size_t next = 1;
  if (parts.size() > 1 && is_decimal_digits(parts[1])) out.id = std::string(parts[next++]);
  if (parts.size() - next > 2) return std::nullopt;
  if (next < parts.size()) out.attribute = std::string(parts[next++]);
  if (next < parts.size()) out.parameter = std::string(parts[next]);
  return out;
}

std::optional<long long> device_id_of_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos || slash == 1) return std::nullopt;
  const std::size_t end = path.find('/', slash + 1);
  const std::string_view id =
      path.substr(slash + 1, end == std::string_view::npos ? end : end - slash - 1);
  if (!is_decimal_digits(id)) return std::nullopt;
  try {
    return Value(std::string(id)).to_integer();
  } catch (const NotANumber&) {
    return std::nullopt;  // more digits than an id can hold: not an id
  }
}

std::set<long long> next_used_ids_for(const Backend& backend, std::string_view group) {
  const std::string wanted = to_upper(group);
  std::set<long long> used;
  for (const auto& g : backend.get_attributes()) {
    if (to_upper(g.name) != wanted) continue;
    for (const auto& t : g.targets) {
      if (to_lower(t.type) != "osc") continue;
      if (const auto id = device_id_of_path(t.path)) used.insert(*id);
    }
  }
  return used;
}

long long next_free_device_id(const Backend& backend, std::string_view group) {
  const auto used = next_used_ids_for(backend, group);
  long long id = 1;
  while (used.count(id))
    ++id;
  return id;
}

}  // namespace ondula

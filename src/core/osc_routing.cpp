#include "core/osc_routing.h"

#include <regex>

#include "core/backend.h"

namespace ondula {

const std::vector<AttrParamOption> ATTR_PARAM_OPTIONS = {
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

StyleCaps STYLE_CAPS(std::string_view style) {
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

std::set<long long> next_used_ids_for(const Backend& backend, std::string_view group) {
  static const std::regex kId(R"(^/[^/]+/(\d+)(?:/|$))", std::regex::icase);
  const std::string wanted = to_upper(group);
  std::set<long long> used;
  for (const auto& g : backend.get_attributes()) {
    if (to_upper(g.name) != wanted) continue;
    for (const auto& t : g.targets) {
      if (to_lower(t.type) != "osc") continue;
      std::smatch m;
      if (!std::regex_search(t.path, m, kId)) continue;
      try {
        used.insert(Value(m[1].str()).to_integer());
      } catch (const ValueError&) {
        // More digits than an id can hold: not an id.
      }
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

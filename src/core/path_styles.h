#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/value.h"

namespace ondula {

class Backend;

// The path styles of OSC targets, in the order the style chooser lists them; the first is the
// default. Device styles address one parameter of a numbered device (/device/12/INTENSITY/
// DIMMER); level styles address the level of a numbered item (/circ/5/level).
inline constexpr std::string_view kStyleSegOptions[] = {"devicephase", "device", "circ", "sub",
                                                        "subStick"};

// Attribute families and their parameters, in chooser order; the first parameter is the default.
struct AttrParamOption {
  std::string_view attribute;
  std::vector<std::string_view> parameters;
};
extern const std::vector<AttrParamOption> kAttrParamOptions;

// What a style lets the operator set.
struct StyleCaps {
  bool allow_id;
  bool allow_attr;
  bool allow_param;
};
// Caps of `style`; a style not in the table allows the id only.
StyleCaps style_caps(std::string_view style);

// The attribute and parameter the panel pre-selects for a style (none for level styles).
std::pair<std::optional<std::string>, std::optional<std::string>> style_defaults(
    std::string_view style);

// Assembles a target path. `did` may be an integer or text; an id that does not read as an
// integer throws NotANumber.
std::string build_path(std::string_view style, const Value& did = {}, const Value& attr = {},
                       const Value& param = {});

// The segments of a target path: "/style[/id][/attribute[/parameter]]", the id being decimal
// digits; nothing for another layout (more segments, an empty one, no leading "/").
struct PathSegments {
  std::string style;
  std::optional<std::string> id;
  std::optional<std::string> attribute;
  std::optional<std::string> parameter;
};
std::optional<PathSegments> split_target_path(std::string_view path);

// The device id a target path carries: its second segment when that is all decimal digits
// ("/circ/12/level" -> 12); nullopt otherwise, also for more digits than an id holds.
std::optional<long long> device_id_of_path(std::string_view path);
// Device ids already used by the OSC targets of `group` (case ignored), over all styles.
std::set<long long> next_used_ids_for(const Backend& backend, std::string_view group);
// The smallest id >= 1 not yet used in `group`.
long long next_free_device_id(const Backend& backend, std::string_view group);

}  // namespace ondula

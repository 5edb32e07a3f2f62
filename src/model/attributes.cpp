/*
 * Finds an attribute group by exact name, counts a group's OSC targets, and splits a reference
 * such as "dimmer#3" into an upper-cased group name and an optional whole-number ordinal.
 */
#include "model/attributes.h"

namespace ondula {

const AttributeGroup* find_group(const AttributeMap& map, std::string_view name) {
  for (const auto& g : map) {
    // The comparison is exact, so a lookup name matches only if it is already trimmed and
    // upper-cased the way stored names are.
    if (g.name == name) return &g;
  }
  return nullptr;
}

std::size_t osc_target_count(const AttributeGroup& group) {
  std::size_t n = 0;
  for (const auto& t : group.targets)
    n += t.is_osc() ? 1 : 0;
  return n;
}

std::string normalize_group_name(std::string_view name) {
  return to_upper(trim(name));
}

AttrRef parse_attr_ref(std::string_view reference) {
  const std::string ref = normalize_group_name(reference);
  const auto hash = ref.find('#');
  if (hash == std::string::npos) return {ref, std::nullopt};
  AttrRef out{ref.substr(0, hash), std::nullopt};
  try {
    out.ordinal = Value(ref.substr(hash + 1)).to_integer();
  } catch (const NotANumber&) {
    // DIMMER#DMX5 and the like address the group itself.
  }
  return out;
}

}  // namespace ondula

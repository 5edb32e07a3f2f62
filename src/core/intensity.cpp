#include "core/intensity.h"

#include "base/text.h"

namespace ondula {

bool path_carries_intensity(std::string_view path) {
  constexpr std::string_view kFamily = "intensity";
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(begin, end - begin);
    if (segment.size() == kFamily.size() && to_lower(segment) == kFamily) return true;
    begin = end + 1;
  }
  return false;
}

bool intensity_by_rig(const AttributeGroup& group) {
  if (group.name == "DIMMER" || group.name == "INTENSITY") return true;
  bool any = false;
  for (const AttributeTarget& target : group.targets) {
    if (!target.is_osc()) continue;
    if (!path_carries_intensity(target.path)) return false;
    any = true;
  }
  return any;
}

bool marked_intensity(const ParamSet* own) {
  if (!own) return false;
  const Value* mark = own->find(kIntensityKey);
  return mark && mark->truthy();
}

}  // namespace ondula

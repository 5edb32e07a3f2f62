#include "core/rig_builder.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "base/text.h"
#include "core/backend.h"

namespace ondula {
namespace {

constexpr std::string_view kForm =
    "GROUP=TEMPLATE:UNIVERSE:FIRSTxCOUNT, for example DIMMER=ola:1:1x12";

int whole(std::string_view text, std::string_view what) {
  int out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument(
        fmt::format("{} '{}' is not a whole number ({})", what, std::string(text), kForm));
  }
  return out;
}

const AddressTemplate* find_template(const std::vector<AddressTemplate>& templates,
                                     std::string_view name) {
  for (const AddressTemplate& t : templates) {
    if (to_lower(t.name) == to_lower(name)) return &t;
  }
  return nullptr;
}

}  // namespace

RigSpec parse_rig_spec(std::string_view text) {
  text = trim(text);
  const std::size_t eq = text.find('=');
  const std::size_t colon1 = text.find(':', eq == std::string_view::npos ? 0 : eq);
  const std::size_t colon2 = colon1 == std::string_view::npos ? colon1 : text.find(':', colon1 + 1);
  const std::size_t times = colon2 == std::string_view::npos ? colon2 : text.find('x', colon2 + 1);
  if (eq == std::string_view::npos || colon1 == std::string_view::npos ||
      colon2 == std::string_view::npos || times == std::string_view::npos) {
    throw std::invalid_argument(
        fmt::format("rig '{}' is not of the form {}", std::string(text), kForm));
  }
  RigSpec spec;
  spec.group = normalize_group_name(text.substr(0, eq));
  spec.template_name = std::string(trim(text.substr(eq + 1, colon1 - eq - 1)));
  spec.universe = whole(text.substr(colon1 + 1, colon2 - colon1 - 1), "universe");
  spec.first_slot = whole(text.substr(colon2 + 1, times - colon2 - 1), "first slot");
  spec.count = whole(text.substr(times + 1), "count");
  return spec;
}

std::optional<std::string> rig_spec_problem(const RigSpec& spec,
                                            const std::vector<AddressTemplate>& templates) {
  if (spec.group.empty()) return "the group has no name";
  if (spec.group.find_first_of("#/ ") != std::string::npos) {
    return fmt::format("group name '{}' may not hold '#', '/' or a space", spec.group);
  }
  const AddressTemplate* t = find_template(templates, spec.template_name);
  if (!t) {
    std::string names;
    for (const AddressTemplate& known : templates)
      names += (names.empty() ? "" : ", ") + known.name;
    return fmt::format("no address template '{}' (templates: {})", spec.template_name, names);
  }
  if (spec.universe < 0 || spec.universe > 32767) {
    return fmt::format("universe {} is not 0 to 32767", spec.universe);
  }
  if (spec.count < 1 || spec.first_slot < 1 || spec.first_slot + spec.count - 1 > 512) {
    return fmt::format("slots {} to {} do not fit a universe's 1 to 512", spec.first_slot,
                       spec.first_slot + spec.count - 1);
  }
  try {
    fill_template(*t, {.id = 1, .universe = spec.universe, .slot = spec.first_slot});
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return std::nullopt;
}

void apply_rig_spec(Backend& backend, const RigSpec& spec,
                    const std::vector<AddressTemplate>& templates) {
  if (const auto problem = rig_spec_problem(spec, templates)) throw std::invalid_argument(*problem);
  const AddressTemplate& t = *find_template(templates, spec.template_name);
  const TemplateFields fields = template_fields(t.address);
  std::vector<AttributeTarget> targets;
  targets.reserve(static_cast<std::size_t>(spec.count));
  for (int k = 0; k < spec.count; ++k) {
    const int slot = spec.first_slot + k;
    AttributeTarget target{"osc",
                           fill_template(t, {.id = k + 1,
                                             .universe = spec.universe,
                                             .slot = slot,
                                             .attr = spec.group,
                                             .param = spec.group}),
                           0, ""};
    target.form = t.form;
    if (fields.dmx()) target.dmx = DmxSlot{spec.universe, slot};
    targets.push_back(std::move(target));
  }
  backend.replace_group_targets(spec.group, std::move(targets));
}

}  // namespace ondula

/*
 * Maps each ValueForm to and from its name through one four-entry table, so both directions agree.
 * It also words the bounds checks for DMX universe and slot numbers.
 */
#include "model/value_form.h"

#include <array>
#include <utility>

namespace ondula {
namespace {

constexpr std::array<std::pair<ValueForm, std::string_view>, 4> kNames = {{
    {ValueForm::float01, "float01"},
    {ValueForm::float255, "float255"},
    {ValueForm::int255, "int255"},
    {ValueForm::float100, "float100"},
}};

}  // namespace

std::string_view value_form_name(ValueForm form) {
  for (const auto& [f, name] : kNames) {
    if (f == form) return name;
  }
  // Reached only for a value outside the four listed forms, which falls back to the first form's
  // name.
  return "float01";
}

std::optional<ValueForm> parse_value_form(std::string_view name) {
  for (const auto& [f, known] : kNames) {
    if (known == name) return f;
  }
  return std::nullopt;
}

std::optional<std::string> universe_problem(long long universe) {
  // Both ends are inclusive. A universe of -1 gives "universe must be 0 to 32767, not -1".
  if (universe >= 0 && universe <= DmxSlot::kMaxUniverse) return std::nullopt;
  std::string problem = "universe must be 0 to ";
  return problem.append(std::to_string(DmxSlot::kMaxUniverse))
      .append(", not ")
      .append(std::to_string(universe));
}

std::optional<std::string> slot_problem(long long slot) {
  // Slots count from 1, so 1 and 512 pass while 0 and 513 are refused.
  if (slot >= 1 && slot <= DmxSlot::kSlots) return std::nullopt;
  std::string problem = "slot must be 1 to ";
  return problem.append(std::to_string(DmxSlot::kSlots))
      .append(", not ")
      .append(std::to_string(slot));
}

}  // namespace ondula

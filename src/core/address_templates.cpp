#include "core/address_templates.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "base/text.h"
#include "core/backend.h"
#include "core/path_styles.h"

namespace ondula {
namespace {

constexpr std::array<std::string_view, 5> kFields = {"id", "u", "slot", "attr", "param"};

// Calls `on_text(piece)` and `on_field(name)` in address order; false at an unmatched brace.
template <typename OnText, typename OnField>
bool walk(std::string_view address, OnText&& on_text, OnField&& on_field) {
  std::size_t at = 0;
  while (at < address.size()) {
    const std::size_t open = address.find_first_of("{}", at);
    if (open == std::string_view::npos) {
      on_text(address.substr(at));
      break;
    }
    if (address[open] == '}') return false;
    const std::size_t close = address.find_first_of("{}", open + 1);
    if (close == std::string_view::npos || address[close] == '{') return false;
    on_text(address.substr(at, open - at));
    on_field(address.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return true;
}

bool known_field(std::string_view name) {
  for (const auto f : kFields) {
    if (f == name) return true;
  }
  return false;
}

}  // namespace

const std::vector<AddressTemplate>& builtin_templates() {
  static const std::vector<AddressTemplate> kBuiltins = {
      {"ola", "/dmx/universe/{u}/{slot}", ValueForm::float01, false},
      {"ola-int", "/dmx/universe/{u}/{slot}", ValueForm::int255, false},
      {"qlc", "/{u}/dmx/{slot}", ValueForm::float01, true},
      {"generic", "/{attr}/{id}", ValueForm::float01, false},
      // ETC Eos: a channel's intensity in percent, the channel numbered by the slot. No {u}:
      // channels are not DMX slots, so these never go out in a universe blob.
      {"eos", "/eos/chan/{slot}/intens", ValueForm::float100, false},
      // grandMA3: the fader of an executor of page 1 (a fader's travel is 0..100), behind the
      // prefix "gma3" that the console's OSC line is given. The page is fixed rather than taken
      // from {u} so these targets never go out in a universe blob, which grandMA3 does not read.
      {"gma3", "/gma3/Page1/Fader{slot}", ValueForm::float100, false},
  };
  return kBuiltins;
}

TemplateFields template_fields(std::string_view address) {
  TemplateFields out;
  walk(
      address, [](std::string_view) {},
      [&](std::string_view f) {
        out.id |= f == "id";
        out.universe |= f == "u";
        out.slot |= f == "slot";
        out.attr |= f == "attr";
        out.param |= f == "param";
      });
  return out;
}

std::optional<std::string> template_address_problem(std::string_view address) {
  if (!address.starts_with('/')) return "an address starts with \"/\"";
  for (const char c : address) {
    if (c == '#') return "an address holds no \"#\"";
    if (c == ' ' || (c >= '\t' && c <= '\r')) return "an address holds no space";
  }
  std::optional<std::string> unknown;
  int fields = 0;
  const bool matched = walk(
      address, [](std::string_view) {},
      [&](std::string_view f) {
        ++fields;
        if (!unknown && !known_field(f)) unknown = std::string(f);
      });
  if (!matched) return "a brace without its pair";
  if (unknown) {
    return fmt::format("unknown field {{{}}} (fields: {{id}} {{u}} {{slot}} {{attr}} {{param}})",
                       *unknown);
  }
  if (fields == 0) return "no field: give at least one of {id} {u} {slot} {attr} {param}";
  return std::nullopt;
}

std::optional<std::string> template_name_problem(std::string_view name,
                                                 const std::vector<AddressTemplate>& taken) {
  if (name.empty()) return "a template needs a name";
  if (trim(name) != name) return "a name starts and ends with no space";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return "a name holds no control character";
  }
  const std::string lower = to_lower(name);
  for (const auto style : kStyleSegOptions) {
    if (to_lower(style) == lower) return fmt::format("\"{}\" is a path style", name);
  }
  for (const auto& t : taken) {
    if (to_lower(t.name) == lower) return fmt::format("a template \"{}\" exists already", t.name);
  }
  return std::nullopt;
}

std::optional<std::string> template_problem(const AddressTemplate& t) {
  if (auto problem = template_address_problem(t.address)) return problem;
  if (t.universe_from_zero && !template_fields(t.address).universe) {
    return "only an address with {u} can count its universes from 0";
  }
  return std::nullopt;
}

std::string fill_template(const AddressTemplate& t, const TemplateValues& values) {
  std::string out;
  walk(
      t.address, [&](std::string_view text) { out.append(text); },
      [&](std::string_view f) {
        if (f == "id") {
          out.append(std::to_string(values.id));
        } else if (f == "u") {
          if (auto problem = universe_problem(values.universe))
            throw std::invalid_argument(*problem);
          if (t.universe_from_zero && values.universe < 1) {
            throw std::invalid_argument(fmt::format(
                "template \"{}\" counts universes from 1 here (written from 0)", t.name));
          }
          out.append(std::to_string(values.universe - (t.universe_from_zero ? 1 : 0)));
        } else if (f == "slot") {
          if (auto problem = slot_problem(values.slot)) throw std::invalid_argument(*problem);
          out.append(std::to_string(values.slot));
        } else if (f == "attr") {
          out.append(values.attr);
        } else if (f == "param") {
          out.append(values.param);
        }
      });
  return out;
}

std::set<int> used_slots_in(const Backend& backend, int universe) {
  std::set<int> used;
  for (const auto& g : backend.get_attributes()) {
    for (const auto& t : g.targets) {
      if (t.is_osc() && t.dmx && t.dmx->universe == universe) used.insert(t.dmx->slot);
    }
  }
  return used;
}

std::optional<int> next_free_slot(const Backend& backend, int universe) {
  const auto used = used_slots_in(backend, universe);
  for (int slot = 1; slot <= DmxSlot::kSlots; ++slot) {
    if (!used.count(slot)) return slot;
  }
  return std::nullopt;
}

}  // namespace ondula

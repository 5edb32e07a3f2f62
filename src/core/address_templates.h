#pragma once

// Address templates: path styles for any controller. A template is an OSC address with fields
// that the routing panel fills for each new target, and the value form its levels go out in:
// "/dmx/universe/{u}/{slot}" with int255 drives OLA's OSC input one slot at a time.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/value_form.h"

namespace ondula {

class Backend;

struct AddressTemplate {
  std::string name;
  std::string address;  // fields: {id}, {u}, {slot}, {attr}, {param}
  ValueForm form = ValueForm::float01;
  // {u} is written one below the universe chosen: the controller counts its universes from 0
  // where its operator counts them from 1 (QLC+).
  bool universe_from_zero = false;
  friend bool operator==(const AddressTemplate&, const AddressTemplate&) = default;
};

// "ola", "ola-int", "qlc", "generic", "eos" and "gma3", in the order the style chooser lists them
// after the five path styles.
const std::vector<AddressTemplate>& builtin_templates();

// Which fields an address uses.
struct TemplateFields {
  bool id = false;
  bool universe = false;
  bool slot = false;
  bool attr = false;
  bool param = false;
  // Both {u} and {slot}: its targets can go out in universe blobs.
  bool dmx() const { return universe && slot; }
};
TemplateFields template_fields(std::string_view address);

// Why `address` cannot be a template, in one sentence, or nothing: it must start with "/", hold
// at least one field, only the five known fields, no unmatched brace, no white space and no "#".
std::optional<std::string> template_address_problem(std::string_view address);
// Why `name` cannot name a new template among `taken` (compared without regard to case), or
// nothing: not empty, no white space at either end, no control character, and not the name of a
// path style or another template.
std::optional<std::string> template_name_problem(std::string_view name,
                                                 const std::vector<AddressTemplate>& taken);
// Why the whole template cannot be used (its name is not checked), or nothing.
std::optional<std::string> template_problem(const AddressTemplate& t);

// What fills the fields of one target.
struct TemplateValues {
  long long id = 1;
  int universe = 1;
  int slot = 1;
  std::string attr;
  std::string param;
};
// The address with its fields filled. Throws std::invalid_argument for a universe or slot out of
// range (also a universe 0 where the template counts from 0) when the address uses it.
std::string fill_template(const AddressTemplate& t, const TemplateValues& values);

// Slots of `universe` that targets of any group already take.
std::set<int> used_slots_in(const Backend& backend, int universe);
// The smallest slot of `universe` that no target takes, or nothing when all 512 are taken.
std::optional<int> next_free_slot(const Backend& backend, int universe);

}  // namespace ondula

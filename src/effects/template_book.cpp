#include "effects/template_book.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/console.h"
#include "base/text.h"
#include "effects/json.h"

namespace ondula {
namespace fs = std::filesystem;

namespace {

void warn(std::string_view what) {
  console_line(fmt::format("[WARN] templates.json: {}", what));
}

// One entry of the file, or why it cannot be used.
std::optional<AddressTemplate> read_entry(const std::string& name, const Json& entry,
                                          const std::vector<AddressTemplate>& taken,
                                          std::string& problem) {
  if (auto p = template_name_problem(name, taken)) {
    problem = *p;
    return std::nullopt;
  }
  if (!entry.is_object()) {
    problem = "not an object";
    return std::nullopt;
  }
  AddressTemplate t{.name = name};
  const auto address = entry.find("address");
  if (address == entry.end() || !address->is_string()) {
    problem = "\"address\" must be text";
    return std::nullopt;
  }
  t.address = address->get<std::string>();
  if (const auto form = entry.find("form"); form != entry.end()) {
    const auto parsed =
        form->is_string() ? parse_value_form(form->get<std::string>()) : std::nullopt;
    if (!parsed) {
      problem = "\"form\" must be float01, float255, int255 or float100";
      return std::nullopt;
    }
    t.form = *parsed;
  }
  if (const auto zero = entry.find("u_from_zero"); zero != entry.end()) {
    if (!zero->is_boolean()) {
      problem = "\"u_from_zero\" must be true or false";
      return std::nullopt;
    }
    t.universe_from_zero = zero->get<bool>();
  }
  if (auto p = template_problem(t)) {
    problem = *p;
    return std::nullopt;
  }
  return t;
}

bool builtin_name(std::string_view name) {
  for (const auto& t : builtin_templates()) {
    if (to_lower(t.name) == to_lower(name)) return true;
  }
  return false;
}

// "NAME (own)", or "NAME (own 2)" and on, whichever no template takes.
std::string free_name(std::string_view name, const std::vector<AddressTemplate>& taken) {
  std::string candidate = fmt::format("{} (own)", name);
  for (int n = 2; template_name_problem(candidate, taken); ++n)
    candidate = fmt::format("{} (own {})", name, n);
  return candidate;
}

}  // namespace

fs::path templates_file_for(const EffectsDirs& dirs) {
  return dirs.effects_dir.parent_path() / "templates.json";
}

void TemplateBook::load() {
  own_.clear();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file_, ec))) return;
  Json file;
  std::string broken;
  try {
    file = read_json_file(file_);
    if (!file.is_object()) broken = fmt::format("holds {}, not an object", file.type_name());
  } catch (const std::exception& e) {
    broken = e.what();
  }
  if (!broken.empty()) {
    // Kept for the operator to mend; the next save would otherwise write over it.
    fs::path aside = file_;
    aside += ".bad";
    fs::rename(file_, aside, ec);
    if (ec) {
      warn(
          fmt::format("{}; cannot keep it aside as {} ({}); only the built-in templates are "
                      "offered",
                      broken, aside.string(), ec.message()));
    } else {
      warn(fmt::format("{}; kept aside as {}; only the built-in templates are offered", broken,
                       aside.string()));
    }
    return;
  }
  std::vector<AddressTemplate> taken = builtin_templates();
  // A name that a newer version made built-in ("eos", "gma3"): the operator's template stays
  // under a name free of the built-ins and of every other name in the file, rather than being
  // left out and then dropped by the next save.
  std::vector<AddressTemplate> not_free = builtin_templates();
  for (const auto& [name, entry] : file.items()) {
    if (!builtin_name(name)) not_free.push_back({.name = name});
  }
  for (const auto& [name, entry] : file.items()) {
    std::string own_name = name;
    if (builtin_name(name)) {
      own_name = free_name(name, not_free);
      not_free.push_back({.name = own_name});
    }
    std::string problem;
    if (auto t = read_entry(own_name, entry, taken, problem)) {
      if (own_name != name) {
        warn(fmt::format("template \"{}\" has the name of a built-in template; kept as \"{}\"",
                         name, own_name));
      }
      taken.push_back(*t);
      own_.push_back(std::move(*t));
    } else {
      warn(fmt::format("template \"{}\" left out: {}", name, problem));
    }
  }
}

std::vector<AddressTemplate> TemplateBook::all() const {
  std::vector<AddressTemplate> out = builtin_templates();
  out.insert(out.end(), own_.begin(), own_.end());
  return out;
}

std::optional<AddressTemplate> TemplateBook::find(std::string_view name) const {
  for (const auto& t : builtin_templates()) {
    if (t.name == name) return t;
  }
  for (const auto& t : own_) {
    if (t.name == name) return t;
  }
  return std::nullopt;
}

std::optional<std::string> TemplateBook::add(const AddressTemplate& t) {
  if (auto p = template_name_problem(t.name, all())) return p;
  if (auto p = template_problem(t)) return p;
  std::vector<AddressTemplate> next = own_;
  next.push_back(t);
  if (auto p = write(next)) return p;
  own_ = std::move(next);
  return std::nullopt;
}

std::optional<std::string> TemplateBook::remove(std::string_view name) {
  std::vector<AddressTemplate> next;
  for (const auto& t : own_) {
    if (t.name != name) next.push_back(t);
  }
  if (next.size() == own_.size()) return fmt::format("no template of yours is named \"{}\"", name);
  if (auto p = write(next)) return p;
  own_ = std::move(next);
  return std::nullopt;
}

std::optional<std::string> TemplateBook::write(const std::vector<AddressTemplate>& list) const {
  Json file = Json::object();
  for (const auto& t : list) {
    Json entry{{"address", t.address}, {"form", std::string(value_form_name(t.form))}};
    if (t.universe_from_zero) entry["u_from_zero"] = true;
    file[t.name] = std::move(entry);
  }
  try {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);  // the write below says why if it matters
    write_file_atomically(file_, write_effect_json(file));
  } catch (const std::exception& e) {
    return fmt::format("cannot write {}: {}", file_.string(), e.what());
  }
  return std::nullopt;
}

}  // namespace ondula

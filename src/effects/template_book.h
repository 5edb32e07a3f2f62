#pragma once

// The operator's own address templates, kept in "templates.json" beside the effects folder:
//
//   {
//     "My node": {
//       "address": "/node/{u}/{slot}",
//       "form": "int255"
//     }
//   }
//
// "form" may be left out (float01); "u_from_zero": true writes {u} one below the universe
// chosen. The built-in templates are not in the file and cannot be replaced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_templates.h"
#include "effects/dirs.h"

namespace ondula {

// The folder holding the effects folder, + "templates.json".
std::filesystem::path templates_file_for(const EffectsDirs& dirs);

// UI thread only (the routing panel and the OSC setup window share one).
class TemplateBook {
 public:
  explicit TemplateBook(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file again. A missing file holds no template. A file that is not JSON or not an
  // object is renamed to "templates.json.bad" with a WARN line, and only the built-ins remain; a
  // template that cannot be used is left out with a WARN line naming it. One named as a built-in
  // is kept as "NAME (own)", with a WARN line.
  void load();

  // The built-ins, then the operator's in file order.
  std::vector<AddressTemplate> all() const;
  const std::vector<AddressTemplate>& own() const { return own_; }
  std::optional<AddressTemplate> find(std::string_view name) const;

  // Adds a template and writes the file (temporary file, then rename). Returns why it cannot be
  // added or written, in one sentence, or nothing; then the book is as it was.
  std::optional<std::string> add(const AddressTemplate& t);
  // Removes one of the operator's templates and writes the file; the same answer.
  std::optional<std::string> remove(std::string_view name);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<std::string> write(const std::vector<AddressTemplate>& list) const;

  std::filesystem::path file_;
  std::vector<AddressTemplate> own_;
};

}  // namespace ondula

#include "effects/dirs.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/env.h"
#include "base/utf8.h"
#include "model/value.h"

#ifndef ONDULA_SOURCE_DIR
#define ONDULA_SOURCE_DIR ""
#endif

namespace ondula {
namespace fs = std::filesystem;

EffectsDirs effects_dirs_for(const fs::path& app_base) {
  return {app_base, app_base / "effects", {app_base / "ui" / "presets"}};
}

fs::path app_base_for(const fs::path& executable, const fs::path& source_dir) {
  const fs::path folder = executable.parent_path();
  if (!source_dir.empty()) {
    // Component-wise prefix test, so /src/ondula-old is not inside /src/ondula.
    const fs::path rel = folder.lexically_relative(source_dir);
    if (!rel.empty() && *rel.begin() != "..") return source_dir;
  }
  return folder;
}

namespace {

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::current_path(ec) / "ondula";
  return exe;
}

}  // namespace

EffectsDirs effects_dirs_for_run(const RunPlace& place) {
  const fs::path folder = place.executable.parent_path();
  const fs::path installed_looks =
      (folder / ".." / "share" / "ondula" / "effects").lexically_normal();
  std::error_code ec;
  // The installed data folder beside the program makes it installed, wherever it stands (also
  // an install staged inside the source tree). A root account may write anywhere, so this is
  // checked before the folder's rights: an installed program never writes into /usr/bin.
  const bool installed = fs::is_directory(installed_looks, ec);
  const fs::path base = app_base_for(place.executable, place.source_dir);
  if (!installed && !place.source_dir.empty() && base == place.source_dir)
    return effects_dirs_for(base);
  if (!installed && place.executable_dir_writable) return effects_dirs_for(folder);
  return {folder, place.data_home / "ondula" / "effects", {installed_looks}};
}

namespace {

// $XDG_..._HOME, else HOME + `fallback`.
fs::path xdg_home(const std::optional<std::string>& xdg, const std::optional<std::string>& home,
                  const fs::path& fallback) {
  // The XDG rule: a relative value is invalid and ignored.
  if (xdg && fs::path(*xdg).is_absolute()) return *xdg;
  std::string dir = home.value_or("");
  if (dir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
  }
  return fs::path(dir) / fallback;
}

}  // namespace

fs::path user_data_home(const std::optional<std::string>& xdg_data_home,
                        const std::optional<std::string>& home) {
  return xdg_home(xdg_data_home, home, fs::path(".local") / "share");
}

fs::path user_state_home(const std::optional<std::string>& xdg_state_home,
                         const std::optional<std::string>& home) {
  return xdg_home(xdg_state_home, home, fs::path(".local") / "state");
}

const EffectsDirs& default_effects_dirs() {
  static const EffectsDirs dirs = [] {
    RunPlace place;
    place.executable = canonical_or_self(executable_path());
    if (!std::string_view(ONDULA_SOURCE_DIR).empty())
      place.source_dir = canonical_or_self(fs::path(ONDULA_SOURCE_DIR));
    place.data_home = user_data_home(get_env("XDG_DATA_HOME"), get_env("HOME"));
    place.executable_dir_writable = ::access(place.executable.parent_path().c_str(), W_OK) == 0;
    return effects_dirs_for_run(place);
  }();
  return dirs;
}

void ensure_dirs(const EffectsDirs& dirs) {
  fs::create_directories(dirs.effects_dir);
}

std::optional<std::string> effect_name_problem(std::string_view name) {
  if (name.empty()) return "The name is empty.";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "The name must not contain control characters.";
  }
  // Names reach console lines and file names as they are: only well-formed UTF-8 text.
  for (std::size_t at = 0; at < name.size();) {
    const auto c = utf8::decode_at(name, at);
    if (!c) return "The name is not UTF-8 text.";
    at += c->length;
  }
  for (char c : std::string_view("/\\<>:\"|?*")) {
    if (name.find(c) != std::string_view::npos)
      return fmt::format("The name must not contain \"{}\".", c);
  }
  if (name.find("..") != std::string_view::npos) return "The name must not contain \"..\".";
  if (name.front() == '.')
    return "The name must not start with \".\" (hidden files are not listed).";
  if (name.back() == '.' || name.back() == ' ')
    return "The name must not end with a dot or a blank.";
  // Device names that Windows refuses as file names, with or without an extension.
  const std::string stem = to_upper(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                        stem[3] >= '1' && stem[3] <= '9';
  if (numbered || std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end())
    return fmt::format("\"{}\" is a reserved device name.", name);
  if (name.size() + 5 > 255) return "The name is too long.";
  return std::nullopt;
}

std::optional<fs::path> effect_file_path(const EffectsDirs& dirs, std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return dirs.effects_dir / (std::string(name) + ".json");
}

std::string folder_list_repr(const std::vector<fs::path>& folders) {
  std::string out = "[";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string s = folders[i].string();
    const char q =
        (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    if (i > 0) out += ", ";
    out += q;
    for (char c : s) {
      if (c == '\\' || c == q) out += '\\';
      out += c;
    }
    out += q;
  }
  return out + "]";
}

}  // namespace ondula

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondula {

// Where effects live. The program uses default_effects_dirs(); tests build their own around a
// temporary folder so they never touch a real library.
struct EffectsDirs {
  std::filesystem::path app_base;
  std::filesystem::path effects_dir;               // every effect is saved here
  std::vector<std::filesystem::path> legacy_dirs;  // read only: never created, written or cleared
};

// APP_BASE + "effects" and APP_BASE + "ui/presets".
EffectsDirs effects_dirs_for(const std::filesystem::path& app_base);

// APP_BASE is the folder of the executable, except for a run from the source tree (the build
// tree lives inside it): then it is the root of the tree, so a developer's effects are the
// repository's effects/. Both paths should be canonical.
std::filesystem::path app_base_for(const std::filesystem::path& executable,
                                   const std::filesystem::path& source_dir);

// Where a run of the program stands, as the effects folders are chosen from it.
struct RunPlace {
  std::filesystem::path executable;  // canonical
  std::filesystem::path source_dir;  // canonical; empty for a build outside its source tree
  std::filesystem::path data_home;   // the user's data folder (see user_data_home)
  bool executable_dir_writable = true;
};

// The folders of a run:
// - an installed program, which has the installed data folder <exe dir>/../share/ondula/effects
//   beside it (wherever it stands, also inside the source tree) or, outside the source tree, a
//   folder it cannot write: effects in data_home/ondula/effects, and the installed looks read
//   from that data folder like a legacy folder (listed, copied on first apply, never written);
// - from the source tree or its build tree: the source tree's effects/ and ui/presets/;
// - anywhere else: the executable's folder, as effects_dirs_for.
EffectsDirs effects_dirs_for_run(const RunPlace& place);

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the account's home
// folder when HOME is unset or empty).
std::filesystem::path user_data_home(const std::optional<std::string>& xdg_data_home,
                                     const std::optional<std::string>& home);

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state, by the same rules.
std::filesystem::path user_state_home(const std::optional<std::string>& xdg_state_home,
                                      const std::optional<std::string>& home);

// The folders of this run, computed once.
const EffectsDirs& default_effects_dirs();

// Creates the effects folder and its missing parents; nothing when it exists. Throws
// std::filesystem::filesystem_error when it cannot.
void ensure_dirs(const EffectsDirs& dirs);

// Why `name` cannot name an effect file, or nothing when it can. A name must stay a single file
// name inside the effects folder on every platform the library may be copied to, and must not
// start with "." (the listing hides such files).
std::optional<std::string> effect_name_problem(std::string_view name);

// EFFECTS_DIR + "{name}.json", or nothing when that would not be a file directly inside the
// effects folder (a name holding "/", "\\" or NUL, or an empty one). New names must also pass
// effect_name_problem.
std::optional<std::filesystem::path> effect_file_path(const EffectsDirs& dirs,
                                                      std::string_view name);

// Python-style literal of a folder list for the start-of-window line: ['/a', '/b'].
std::string folder_list_repr(const std::vector<std::filesystem::path>& folders);

}  // namespace ondula

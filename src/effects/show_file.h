#pragma once

// The autosaved show, $XDG_STATE_HOME/ondula/show.json: what Backend::show_state() copies, as a
// JSON object with a "version" key so the layout can grow (readers ignore keys they do not know).
// It is written in the effect files' layout and replaced whole, never edited in place.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/show_state.h"
#include "effects/json.h"

namespace ondula {

class Backend;

inline constexpr int kShowFileVersion = 1;

// $XDG_STATE_HOME/ondula/show.json, or ~/.local/state/ondula/show.json.
std::filesystem::path default_show_file();

// The show as the file holds it, in the effect files' layout: "version", "generator",
// "masters", "tempo", "output", "remote", and the rig as effects hold it ("attributes",
// "group_params", "target_overrides").
std::string show_file_text(const ShowState& show);

// Writes the show over `path` through a temporary file in its folder (created when missing):
// written, flushed to disk, renamed, and the folder flushed, so a kill at any moment leaves the
// old file or the new one whole. Throws std::system_error or std::filesystem::filesystem_error.
void save_show_file(const std::filesystem::path& path, const ShowState& show);

// Whether a change to `address` (a route of the table, or the rig's) alters what the file holds:
// not the running flag, Link's peers, the remote status or the output switch.
bool show_file_holds(std::string_view address);

enum class RestoreOutcome {
  missing,    // no file: a fresh start
  restored,   // read; entries that could not be used were skipped, each with a WARN line
  set_aside,  // not JSON or no object: renamed to show.json.bad, one WARN line, a fresh start
  unreadable  // could not be read (permissions, not a regular file): one WARN line, a fresh start
};

// Brings the show of `path` back into `backend` (as ChangeOrigin::restore): the generator's
// values, the rig, the groups' sets and overrides, masters, tempo and Link, the output and the
// remote settings, in that order. Temporary files that a killed run left beside it are removed.
RestoreOutcome restore_show_file(Backend& backend, const std::filesystem::path& path);

// The restore of one parsed show; each entry that has the wrong type or value is skipped with a
// "[WARN] show.json: ..." line and the others still restore.
void restore_show_json(Backend& backend, const Json& show);

}  // namespace ondula

#pragma once

// The remote commands of the effect library (/ondula/effect/apply, save, list, delete).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/effect_commands.h"
#include "effects/library.h"

namespace ondula {

// Runs one remote command on `library`, on the thread that owns the library (the UI thread of
// the window, or under SharedEffectLibrary's lock). A name must pass the save dialog's rules,
// else the command is refused with one line and nothing is read or written; list takes none.
// The window's refreshes still happen, its message boxes do not: nobody at the window asked for
// the command, and a box would wait for them. Apply recalls the look as --preset does (the
// effect, then its quick values); save captures everything: every block, every group, the
// groups' own parameters.
// A remote save runs within the limits of Backend's StoreLimits (looks in the folder, bytes per
// file) and, `in_background`, is captured here and written by the library's EffectSaver, one at
// a time, so a remote-control worker never waits for the file (the headless run); in place it is
// written at once and the window follows it (card, highlight), on the window's thread.
enum class RemoteSave { in_place, in_background };
void run_effect_command(EffectLibrary& library, const EffectCommand& command,
                        RemoteSave save = RemoteSave::in_place);

// Applies the effect `name` as a recall from outside the window (--preset, remote control): the
// library is listed anew, the effect applied (merged or replacing the layout), then its quick
// values, fading over `fade_s` (none: the backend's fade time). The error to report when the
// name is not in the library or the apply failed.
std::optional<std::string> recall_preset(EffectLibrary& library, const std::string& name,
                                         bool merge, std::optional<double> fade_s = std::nullopt);

// The effect library of a run without a window, shared by start-up (--preset) and the
// remote-control workers.
//
// Thread rules: every use of the library holds `mutex_` for the whole operation, so commands
// from several workers run one at a time. Inside, Backend's operations take Backend's lock:
// `mutex_` comes first, and nothing holding a Backend lock ever takes it.
class SharedEffectLibrary : public std::enable_shared_from_this<SharedEffectLibrary> {
 public:
  explicit SharedEffectLibrary(Backend& backend, EffectsDirs dirs = default_effects_dirs())
      : library_(backend, std::move(dirs)) {}
  SharedEffectLibrary(const SharedEffectLibrary&) = delete;
  SharedEffectLibrary& operator=(const SharedEffectLibrary&) = delete;

  // For Backend::set_effect_command_handler: runs each command on the calling worker. The
  // handler keeps this object alive.
  EffectCommandHandler handler();

  template <typename F>
  auto with_library(F&& use) {
    std::lock_guard lock(mutex_);
    return use(library_);
  }

 private:
  std::mutex mutex_;
  EffectLibrary library_;
};

}  // namespace ondula

#pragma once

// The remote routes /ondula/effect/... and the effect library meet here: the library lives above
// core, so the routes hand each command to a handler that the program installs on Backend.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondula {

struct EffectCommand {
  enum class Kind { apply, save, list, remove };
  Kind kind = Kind::list;
  std::string name;    // as received; empty for list
  bool merge = false;  // apply only: merge into the layout instead of replacing it
  // apply only: the fade in seconds; none takes /ondula/effect/fade's.
  std::optional<double> fade_s;
  // list only: where the names go back to (the sender of the request), none when reply_port is 0.
  std::string reply_host;
  int reply_port = 0;
};

// The operation a command stands for, as the console lines name it: "apply_preset",
// "save_effect", "list_presets", "delete_effect".
std::string_view effect_command_operation(EffectCommand::Kind kind);

// Runs or hands over one command.
//
// Thread rules: called on the remote-control workers ("OSCIn-worker"), several at a time, while
// the UI thread and the publishing tick run. A handler must therefore be safe to call from any
// thread and must never touch a Qt widget itself: with a window it queues the command for the UI
// thread; without one it runs it on its own library under a lock of its own. A handler holds no
// Backend lock while it is called, so it may call any Backend operation.
using EffectCommandHandler = std::function<void(const EffectCommand&)>;

}  // namespace ondula

// The remote routes of the effect library: /ondula/effect/apply, save, list and delete. The
// library lives above core; each command goes to the handler the program installed on Backend.
#include <fmt/format.h>

#include "base/console.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/osc_in.h"

namespace ondula {

std::string_view effect_command_operation(EffectCommand::Kind kind) {
  switch (kind) {
    case EffectCommand::Kind::apply:
      return "apply_preset";
    case EffectCommand::Kind::save:
      return "save_effect";
    case EffectCommand::Kind::list:
      return "list_presets";
    case EffectCommand::Kind::remove:
      return "delete_effect";
  }
  return "list_presets";
}

bool OSCInServer::route_effect(std::string_view address, const std::vector<std::string>& segs,
                               const std::vector<Value>& values, const std::string& args_text) {
  const std::string_view word = segs.size() >= 2 ? std::string_view(segs[1]) : std::string_view();
  EffectCommand command;
  if (word == "apply") {
    command.kind = EffectCommand::Kind::apply;
  } else if (word == "save") {
    command.kind = EffectCommand::Kind::save;
  } else if (word == "list") {
    command.kind = EffectCommand::Kind::list;
  } else if (word == "delete") {
    command.kind = EffectCommand::Kind::remove;
  } else {
    return false;
  }
  const std::string_view operation = effect_command_operation(command.kind);

  std::string call;
  if (command.kind == EffectCommand::Kind::list) {
    call = fmt::format("{}()", operation);
    // The names go back to whoever asked: a console reads them, not only the log.
    const Sender sender = current_sender();
    command.reply_host = sender.ip;
    command.reply_port = sender.port;
  } else {
    // The name is the first argument, a string; the library checks it as the save dialog does.
    const std::string* name = values.empty() ? nullptr : values.front().text_if();
    if (!name) {
      console_line(fmt::format("[OSC IN] WARN: {} needs the effect name as a string (args={})",
                               remote_text(address, false), args_text),
                   LineKind::per_message);
      return true;
    }
    command.name = *name;
    if (command.kind == EffectCommand::Kind::apply) {
      // After the name, by type: a float is the fade, anything else the merge flag (as any
      // second argument was before fades).
      for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i].is_real()) {
          command.fade_s = values[i].to_real();
        } else {
          command.merge = coerce_bool(values[i]);
        }
      }
      if (command.fade_s && !(*command.fade_s >= 0.0 && *command.fade_s <= Backend::kMaxFadeS)) {
        console_line(
            fmt::format("[OSC IN] WARN: {} refused: a fade is 0 to {} seconds (args={})",
                        remote_text(address, false), format_number(Backend::kMaxFadeS), args_text),
            LineKind::per_message);
        return true;
      }
      call = fmt::format("{}({}, merge={}{})", operation, remote_text(command.name),
                         format_bool(command.merge),
                         command.fade_s ? ", fade=" + format_number(*command.fade_s) : "");
    } else {
      call = fmt::format("{}({})", operation, remote_text(command.name));
    }
  }

  if (stopping_.load()) {
    console_line(fmt::format("[OSC IN] WARN: closing; {} dropped", call), LineKind::per_message);
    return true;
  }
  const auto handler = backend_.effect_command_handler();
  if (!handler) {
    console_line(
        fmt::format("[OSC IN] WARN: no effect library for {}", remote_text(address, false)),
        LineKind::per_message);
    return true;
  }
  console_line(fmt::format("[OSC IN] -> {}", call), LineKind::per_message);
  try {
    (*handler)(command);
  } catch (const std::exception& e) {
    console_line(fmt::format("[OSC IN] ERROR {}: {}", call, remote_text(e.what(), false)),
                 LineKind::per_message);
  }
  return true;
}

}  // namespace ondula

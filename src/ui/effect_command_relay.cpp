#include "ui/effect_command_relay.h"

#include <fmt/format.h>

#include <QMetaObject>

#include "base/console.h"
#include "base/text.h"

namespace ondula {

void EffectCommandRelay::post(const EffectCommand& command) {
  std::lock_guard lock(mutex_);
  if (!target_) {
    console_line(fmt::format("[OSC IN] WARN: the window is closing; {}({}) dropped",
                             effect_command_operation(command.kind),
                             command.name.empty() ? "" : remote_text(command.name)),
                 LineKind::per_message);
    return;
  }
  QMetaObject::invokeMethod(
      target_,
      [run = run_, command] {
        const PerMessageScope per_message;  // its lines are the remote sender's, as on a worker
        run(command);
      },
      Qt::QueuedConnection);
}

void EffectCommandRelay::detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace ondula

#pragma once

#include <QObject>
#include <functional>
#include <mutex>

#include "core/effect_commands.h"

namespace ondula {

// Carries the remote effect commands from the remote-control workers to the UI thread, where
// the window's effect library lives.
//
// Thread rules: post() runs on the "OSCIn-worker" threads and only queues a call on `target`;
// `run` is called later on the target's (UI) thread. `mutex_` guards `target_` and is held while
// a call is queued or a dropped one is said (only Qt's event queue and the console are touched
// under it, both leaves), so once detach() has returned no call is queued any more, and calls
// still queued are dropped by Qt with the target object.
class EffectCommandRelay {
 public:
  using Run = std::function<void(const EffectCommand&)>;

  EffectCommandRelay(QObject* target, Run run) : target_(target), run_(std::move(run)) {}
  EffectCommandRelay(const EffectCommandRelay&) = delete;
  EffectCommandRelay& operator=(const EffectCommandRelay&) = delete;

  void post(const EffectCommand& command);
  // On the target's thread, before the target goes.
  void detach();

 private:
  std::mutex mutex_;
  QObject* target_;
  const Run run_;
};

}  // namespace ondula

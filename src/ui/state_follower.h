#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/change_hub.h"

namespace ondula {

class Backend;

// A view's link to the show state: every change anyone writes reaches `on_batch` on this
// object's (UI) thread, coalesced, one change per address with its latest value. The hub's wake
// posts one queued call and no more until that call has run, so a burst of writes costs the UI
// thread one call with one batch.
//
// Thread rules: the wake runs on the hub's thread ("StateEvents") and only posts; `on_batch`
// runs on this object's thread. The destructor unsubscribes (waiting for a wake in progress)
// before the object goes, and Qt drops a queued call whose target is gone.
class StateFollower : public QObject {
  Q_OBJECT

 public:
  using OnBatch = std::function<void(const std::vector<Change>&)>;

  StateFollower(Backend& backend, OnBatch on_batch, QObject* parent = nullptr);
  ~StateFollower() override;

  // Takes what is waiting now and hands it on, if anything is: the queued call's work, also for
  // a caller that wants the view current at once.
  void follow_now();

 private:
  OnBatch on_batch_;
  std::atomic<bool> queued_{false};  // a call is posted and has not started yet
  std::unique_ptr<ChangeHub::Subscription> subscription_;
};

}  // namespace ondula

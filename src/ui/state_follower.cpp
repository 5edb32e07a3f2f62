#include "ui/state_follower.h"

#include <utility>

#include "core/backend.h"

namespace ondula {

StateFollower::StateFollower(Backend& backend, OnBatch on_batch, QObject* parent)
    : QObject(parent), on_batch_(std::move(on_batch)) {
  subscription_ = backend.changes().subscribe([this] {
    // Only the first wake since the last call posts; the call takes everything that came.
    if (!queued_.exchange(true))
      QMetaObject::invokeMethod(
          this, [this] { follow_now(); }, Qt::QueuedConnection);
  });
}

StateFollower::~StateFollower() {
  subscription_.reset();  // no wake runs after this; a call still queued dies with this object
}

void StateFollower::follow_now() {
  // Cleared before the take: a change that lands after it wakes again and posts a new call.
  queued_.store(false);
  if (!subscription_) return;
  const std::vector<Change> batch = subscription_->take();
  if (!batch.empty() && on_batch_) on_batch_(batch);
}

}  // namespace ondula

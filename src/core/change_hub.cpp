#include "core/change_hub.h"

#include <pthread.h>

#include <unordered_map>

#include "base/quietly.h"

namespace ondula {
namespace {

thread_local ChangeOrigin t_origin = ChangeOrigin::local;

}  // namespace

std::string_view origin_name(ChangeOrigin origin) {
  switch (origin) {
    case ChangeOrigin::local:
      return "local";
    case ChangeOrigin::remote:
      return "remote";
    case ChangeOrigin::effect:
      return "effect";
    case ChangeOrigin::link:
      return "link";
    case ChangeOrigin::tap:
      return "tap";
    case ChangeOrigin::restore:
      return "restore";
  }
  return "local";
}

ChangeOriginScope::ChangeOriginScope(ChangeOrigin origin) : previous_(t_origin) {
  t_origin = origin;
}

ChangeOriginScope::~ChangeOriginScope() {
  t_origin = previous_;
}

ChangeOrigin ChangeOriginScope::current() {
  return t_origin;
}

// One subscriber's changes since its last take, one per address. Guarded by ChangeHub::mutex_.
struct ChangeHub::Subscription::Box {
  std::function<void()> wake;
  std::vector<Change> changes;
  std::unordered_map<std::string, std::size_t> index;  // address -> place in `changes`
  bool signalled = false;                              // woken (or about to be) since the last take
  bool needs_wake = false;
};

ChangeHub::Subscription::Subscription(ChangeHub& hub, std::shared_ptr<Box> box)
    : hub_(hub), box_(std::move(box)) {}

ChangeHub::Subscription::~Subscription() {
  hub_.unsubscribe(box_);
}

std::vector<Change> ChangeHub::Subscription::take() {
  std::vector<Change> out;
  std::lock_guard lock(hub_.mutex_);
  out.swap(box_->changes);
  box_->index.clear();
  box_->signalled = false;
  return out;
}

ChangeHub::ChangeHub() = default;

ChangeHub::~ChangeHub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ChangeHub::Subscription> ChangeHub::subscribe(std::function<void()> wake) {
  auto box = std::make_shared<Subscription::Box>();
  box->wake = std::move(wake);
  {
    std::lock_guard lock(mutex_);
    boxes_.push_back(box);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  return std::unique_ptr<Subscription>(new Subscription(*this, std::move(box)));
}

void ChangeHub::publish(std::string address, Value value) {
  publish(std::move(address), std::move(value), ChangeOriginScope::current());
}

void ChangeHub::publish(std::string address, Value value, ChangeOrigin origin) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t version = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
    for (const auto& box : boxes_) {
      if (const auto at = box->index.find(address); at != box->index.end()) {
        Change& kept = box->changes[at->second];
        kept.value = value;
        kept.origin = origin;
        kept.version = version;
      } else {
        box->index.emplace(address, box->changes.size());
        box->changes.push_back({address, value, origin, version});
      }
      if (!box->signalled) {
        box->signalled = true;
        box->needs_wake = true;
        wake = true;
      }
    }
    if (wake) pending_wakes_ = true;
  }
  if (wake) wake_cv_.notify_one();
}

void ChangeHub::run() {
  ::pthread_setname_np(::pthread_self(), "StateEvents");  // as ps and top show it
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_cv_.wait(lock, [this] { return pending_wakes_ || stopping_; });
    if (stopping_) return;
    pending_wakes_ = false;
    std::vector<std::shared_ptr<Subscription::Box>> due;
    for (const auto& box : boxes_) {
      if (box->needs_wake) {
        box->needs_wake = false;
        due.push_back(box);
      }
    }
    waking_ = true;
    lock.unlock();
    for (const auto& box : due) {
      // A subscriber's failure is its own: the others are still told, and the hub goes on.
      quietly([&] { box->wake(); });
    }
    due.clear();
    lock.lock();
    waking_ = false;
    round_cv_.notify_all();
  }
}

void ChangeHub::unsubscribe(const std::shared_ptr<Subscription::Box>& box) {
  std::unique_lock lock(mutex_);
  std::erase(boxes_, box);
  // A wake of this box may be running: wait for its round, unless this is that wake itself.
  if (std::this_thread::get_id() != thread_.get_id()) {
    round_cv_.wait(lock, [this] { return !waking_; });
  }
}

}  // namespace ondula

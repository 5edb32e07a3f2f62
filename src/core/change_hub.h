#pragma once

// The one place every write to the show's state passes through: it bumps a version and tells
// each subscriber what changed (the route's address, the new value, who wrote it), latest value
// first. A write only records the change under a short leaf lock and never calls a subscriber;
// the hub's own thread ("StateEvents") wakes the subscribers that have something new, with no
// lock held. A subscriber takes its changes when it can: one that falls behind finds the latest
// value of each changed address, never a queue without end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/value.h"

namespace ondula {

// Who wrote a change. The writer's thread says it through ChangeOriginScope; code that says
// nothing writes as `local` (the program itself: the window, start-up).
enum class ChangeOrigin { local, remote, effect, link, tap, restore };

std::string_view origin_name(ChangeOrigin origin);

// The origin of the changes this thread writes while it lives; scopes nest.
class ChangeOriginScope {
 public:
  explicit ChangeOriginScope(ChangeOrigin origin);
  ~ChangeOriginScope();
  ChangeOriginScope(const ChangeOriginScope&) = delete;
  ChangeOriginScope& operator=(const ChangeOriginScope&) = delete;
  static ChangeOrigin current();

 private:
  ChangeOrigin previous_;
};

// The address of a change to the rig: groups or targets added, removed, renumbered or replaced.
inline constexpr std::string_view kRigAddress = "/ondula/rig";

struct Change {
  std::string
      address;  // the route: "/ondula/master/speed", "/ondula/attr/DIMMER/2/amp", kRigAddress
  Value value;  // the new value; none for a rig change or a key that went back to its group
  ChangeOrigin origin = ChangeOrigin::local;
  std::uint64_t version = 0;  // the hub's version after this change
};

class ChangeHub {
 public:
  ChangeHub();
  ~ChangeHub();
  ChangeHub(const ChangeHub&) = delete;
  ChangeHub& operator=(const ChangeHub&) = delete;

  // A subscriber's mailbox. `wake` runs on the hub's thread, without a lock, each time the box
  // goes from empty to holding something; take() then gives what arrived since the last take, one
  // change per address, in the order each address first changed. Destroying it unsubscribes and
  // waits for a wake in progress, so `wake` never runs after that.
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    std::vector<Change> take();

   private:
    friend class ChangeHub;
    struct Box;
    Subscription(ChangeHub& hub, std::shared_ptr<Box> box);
    ChangeHub& hub_;
    std::shared_ptr<Box> box_;
  };

  std::unique_ptr<Subscription> subscribe(std::function<void()> wake);

  // Records one change as written by ChangeOriginScope::current(). Any thread, under any of the
  // program's locks: it takes only the hub's leaf lock and never waits for a subscriber.
  void publish(std::string address, Value value);
  void publish(std::string address, Value value, ChangeOrigin origin);

  // Bumped by every change.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  void run();
  void unsubscribe(const std::shared_ptr<Subscription::Box>& box);

  std::atomic<std::uint64_t> version_{0};
  // Guards boxes_, every box's changes and flags, and stopping_. A leaf: nothing is called and no
  // other lock is taken while it is held.
  std::mutex mutex_;
  std::condition_variable wake_cv_;
  // Signalled when a wake round ends, for an unsubscribe that waits for its wake.
  std::condition_variable round_cv_;
  std::vector<std::shared_ptr<Subscription::Box>> boxes_;
  bool pending_wakes_ = false;
  bool waking_ = false;  // the hub's thread is calling wakes
  bool stopping_ = false;
  std::thread thread_;  // started with the first subscriber
};

}  // namespace ondula

#include "core/change_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ondula {
namespace {

using namespace std::chrono_literals;

// Counts its wakes and lets a test wait for the next one.
struct Waker {
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;

  std::function<void()> fn() {
    return [this] {
      std::lock_guard lock(m);
      ++wakes;
      cv.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return wakes >= n; });
  }
};

TEST(ChangeHub, TellsEachSubscriberWhatChangedAndWhoWroteIt) {
  ChangeHub hub;
  Waker a, b;
  auto sub_a = hub.subscribe(a.fn());
  auto sub_b = hub.subscribe(b.fn());
  hub.publish("/ondula/master/size", 0.5);
  {
    const ChangeOriginScope remote(ChangeOrigin::remote);
    hub.publish("/ondula/attr/DIMMER/2/amp", 40.0);
  }
  EXPECT_EQ(hub.version(), 2u);
  ASSERT_TRUE(a.wait_for(1));
  ASSERT_TRUE(b.wait_for(1));
  for (auto* sub : {sub_a.get(), sub_b.get()}) {
    const std::vector<Change> got = sub->take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, "/ondula/master/size");
    EXPECT_EQ(got[0].value, Value(0.5));
    EXPECT_EQ(got[0].origin, ChangeOrigin::local);
    EXPECT_EQ(got[0].version, 1u);
    EXPECT_EQ(got[1].address, "/ondula/attr/DIMMER/2/amp");
    EXPECT_EQ(got[1].origin, ChangeOrigin::remote);
    EXPECT_EQ(got[1].version, 2u);
  }
  EXPECT_TRUE(sub_a->take().empty());
}

// A subscriber that does not keep up finds the latest value of each address, not a queue: it is
// woken once until it takes, however many changes come.
TEST(ChangeHub, ASlowSubscriberGetsTheLatestValueOfEachAddress) {
  ChangeHub hub;
  Waker w;
  auto sub = hub.subscribe(w.fn());
  for (int i = 1; i <= 10000; ++i) {
    hub.publish("/ondula/bpm", 60.0 + i % 200);
    hub.publish("/ondula/master/speed", i / 10000.0);
  }
  hub.publish("/ondula/bpm", 128.0);
  ASSERT_TRUE(w.wait_for(1));
  std::this_thread::sleep_for(20ms);  // room for a wrong second wake to show
  EXPECT_EQ(w.wakes, 1);
  const std::vector<Change> got = sub->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].address, "/ondula/bpm");  // in the order each address first changed
  EXPECT_EQ(got[0].value, Value(128.0));
  EXPECT_EQ(got[0].version, 20001u);
  EXPECT_EQ(got[1].value, Value(1.0));

  hub.publish("/ondula/bpm", 90.0);  // after a take, the next change wakes again
  ASSERT_TRUE(w.wait_for(2));
  EXPECT_EQ(sub->take().size(), 1u);
}

TEST(ChangeHub, AFailingSubscriberKeepsNoOtherFromItsChanges) {
  ChangeHub hub;
  auto bad = hub.subscribe([] { throw std::runtime_error("view gone"); });
  Waker w;
  auto good = hub.subscribe(w.fn());
  hub.publish("/ondula/running", true);
  ASSERT_TRUE(w.wait_for(1));
  hub.publish("/ondula/running", false);
  good->take();
  hub.publish("/ondula/running", true);
  ASSERT_TRUE(w.wait_for(2));
}

// Destroying a subscription waits for its wake in progress, and no wake comes after it: a view
// can unsubscribe in its destructor and be sure nothing calls into it later.
TEST(ChangeHub, NoWakeRunsAfterItsSubscriptionIsGone) {
  ChangeHub hub;
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      hub.publish("/ondula/bpm", 100.0 + i % 100);
  });
  for (int round = 0; round < 200; ++round) {
    gone = false;
    auto sub = hub.subscribe([&] {
      std::this_thread::yield();
      if (gone) late.fetch_add(1);
    });
    std::this_thread::yield();
    sub.reset();
    gone = true;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(late.load(), 0);
}

// A wake may end its own subscription (a view that closes on the change it hears of).
TEST(ChangeHub, AWakeMayEndItsOwnSubscription) {
  ChangeHub hub;
  std::unique_ptr<ChangeHub::Subscription> sub;
  Waker w;
  auto witness = hub.subscribe(w.fn());
  sub = hub.subscribe([&] { sub.reset(); });
  hub.publish("/ondula/link", true);
  ASSERT_TRUE(w.wait_for(1));
  witness->take();
  hub.publish("/ondula/link", false);
  ASSERT_TRUE(w.wait_for(2));
  EXPECT_EQ(sub, nullptr);
}

}  // namespace
}  // namespace ondula

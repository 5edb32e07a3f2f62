// Also built with ThreadSanitizer (the tsan preset).
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace ondula {
namespace {

TEST(WorkerPool, RunsTasksOnNamedThreads) {
  std::atomic<int> runs{0};
  std::mutex m;
  std::set<std::string> names;
  {
    WorkerPool pool(3, 100, "a-very-long-pool-name");
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(pool.try_submit([&] {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        std::lock_guard lock(m);
        names.insert(name);
        ++runs;
      }));
    }
    pool.stop();
    EXPECT_EQ(pool.completed(), 100u);
    EXPECT_EQ(pool.dropped(), 0u);
  }
  EXPECT_EQ(runs.load(), 100);
  EXPECT_EQ(names, std::set<std::string>{"a-very-long-poo"});
}

TEST(WorkerPool, FullQueueDropsAndStopDrainsWhatIsQueued) {
  WorkerPool pool(1, 2, "pool");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> runs{0};
  ASSERT_TRUE(pool.try_submit([&] {
    started.set_value();
    released.wait();
    ++runs;
  }));
  started.get_future().wait();  // the worker is busy; the queue is empty
  EXPECT_TRUE(pool.try_submit([&] { ++runs; }));
  EXPECT_TRUE(pool.try_submit([&] { throw std::runtime_error("a failing task"); }));
  EXPECT_FALSE(pool.try_submit([&] { ++runs; }));
  EXPECT_EQ(pool.dropped(), 1u);

  std::thread stopper([&] { pool.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pool.try_submit([&] { ++runs; }));  // stopping: refused
  release.set_value();
  stopper.join();
  EXPECT_EQ(runs.load(), 2);  // the blocked task and the queued one, none after stop
  EXPECT_EQ(pool.completed(), 3u);
  EXPECT_EQ(pool.submitted(), 3u);
  EXPECT_EQ(pool.dropped(), 2u);
  pool.stop();  // idempotent
}

TEST(WorkerPool, WeightsBoundTheQueueButAnEmptyQueueTakesAnyTask) {
  WorkerPool pool(1, 100, "pool", 10);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool.try_submit(
      [&] {
        started.set_value();
        released.wait();
      },
      50));  // more than the limit, into an empty queue
  started.get_future().wait();
  EXPECT_TRUE(pool.try_submit([] {}, 50));  // the queue is empty again: taken
  EXPECT_FALSE(pool.try_submit([] {}, 1));  // 50 queued of 10
  release.set_value();
  pool.stop();
  EXPECT_EQ(pool.completed(), 2u);

  WorkerPool weighed(1, 100, "pool", 10);
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  std::promise<void> started2;
  ASSERT_TRUE(weighed.try_submit([&] {
    started2.set_value();
    released2.wait();
  }));
  started2.get_future().wait();
  EXPECT_TRUE(weighed.try_submit([] {}, 6));
  EXPECT_FALSE(weighed.try_submit([] {}, 5));  // 6 + 5 > 10
  EXPECT_TRUE(weighed.try_submit([] {}, 4));
  release2.set_value();
  weighed.stop();
  EXPECT_EQ(weighed.completed(), 3u);
  EXPECT_EQ(weighed.dropped(), 1u);
}

}  // namespace
}  // namespace ondula

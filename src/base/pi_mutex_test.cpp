#include "base/pi_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace ondula {
namespace {

using namespace std::chrono_literals;

TEST(RecursivePiMutex, TheHolderMayTakeItAgainAndOthersWait) {
  RecursivePiMutex mutex;
  std::lock_guard outer(mutex);
  {
    std::lock_guard inner(mutex);  // the same thread again: no deadlock
  }
  bool other_got_it = true;
  std::thread([&] { other_got_it = mutex.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
}

// Puts the calling thread on `cpu` at SCHED_FIFO `priority`; false where that is not allowed.
bool run_at(int cpu, int priority) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Three real-time threads on one CPU: a low one holds the mutex, a middle one spins, a high one
// waits for the mutex. Without inheritance the spinner keeps the holder off the CPU, so the high
// one waits for as long as the spinner spins; with it, the holder runs at the waiter's priority,
// lets go, and the high one gets the mutex while the spinner still spins.
TEST(RecursivePiMutex, AHolderOfLowPriorityRunsAtItsWaitersPriority) {
  {
    std::atomic<bool> allowed{false};
    std::thread([&] { allowed = run_at(0, 1); }).join();
    if (!allowed) GTEST_SKIP() << "SCHED_FIFO is not allowed here (no CAP_SYS_NICE)";
  }
  RecursivePiMutex mutex;
  std::atomic<bool> held{false}, spinning{false}, stop_spinning{false}, waiter_in{false};
  std::atomic<bool> got_while_spinning{false};

  std::thread holder([&] {
    run_at(0, 1);
    std::lock_guard lock(mutex);
    held = true;
    held.notify_one();
    waiter_in.wait(false);  // blocked, not spinning: the CPU stays free for the others
    // Work that needs the CPU the spinner takes, unless this thread is raised.
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  held.wait(false);
  std::thread spinner([&] {
    run_at(0, 5);
    spinning = true;
    spinning.notify_one();
    // Bounded, so a system without inheritance ends the test rather than the machine.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!stop_spinning && std::chrono::steady_clock::now() < until) {
    }
    spinning = false;
  });
  spinning.wait(false);
  std::thread waiter([&] {
    run_at(0, 10);
    waiter_in = true;
    waiter_in.notify_one();
    std::lock_guard lock(mutex);
    got_while_spinning = spinning.load();
    stop_spinning = true;
  });
  waiter.join();
  spinner.join();
  holder.join();
  EXPECT_TRUE(got_while_spinning);
}

}  // namespace
}  // namespace ondula

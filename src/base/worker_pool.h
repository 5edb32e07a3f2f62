#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/quietly.h"

namespace ondula {

// A fixed set of threads running tasks from a bounded queue. Submitting never blocks: when the
// queue is full (or the pool is stopping) the task is dropped and counted, so a flood costs
// bounded memory and threads. The queue holds at most `capacity` tasks and, when tasks carry a
// weight (their size in bytes, say), at most `max_weight` in all, except that an empty queue
// takes any one task.
//
// Thread rules: try_submit() from any thread; stop() from any thread but a worker's.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  // `name` becomes the threads' name (at most 15 characters are kept); `setup`, when given, runs
  // first on each worker thread (its priority, say).
  WorkerPool(std::size_t threads, std::size_t capacity, const std::string& name,
             std::size_t max_weight = SIZE_MAX, std::function<void()> setup = {})
      : capacity_(capacity), max_weight_(max_weight) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.emplace_back([this, name, setup] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        if (setup) setup();
        run();
      });
    }
  }

  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false (and counted as dropped) when the queue is full or the pool stops.
  bool try_submit(Task task, std::size_t weight = 0) {
    {
      std::lock_guard lock(mutex_);
      const bool room = queue_.size() < capacity_ &&
                        (queue_.empty() ||
                         (queued_weight_ <= max_weight_ && weight <= max_weight_ - queued_weight_));
      if (!stopping_ && room) {
        queue_.push_back({std::move(task), weight});
        queued_weight_ += weight;
        ++submitted_;
        ready_.notify_one();
        return true;
      }
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  // Refuses new tasks, runs every task already queued, then joins the threads. When it returns
  // no task runs or will run. Idempotent.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    std::lock_guard join_lock(join_mutex_);
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
  }

  std::uint64_t submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
  }
  std::uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        task = std::move(queue_.front().task);
        queued_weight_ -= queue_.front().weight;
        queue_.pop_front();
      }
      // Tasks report their own failures; one that escapes must not end the worker.
      quietly(task);
      completed_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  struct Queued {
    Task task;
    std::size_t weight;
  };

  const std::size_t capacity_;
  const std::size_t max_weight_;
  // Guards queue_, queued_weight_, stopping_ and submitted_. A leaf lock: held only to push or
  // pop, never while a task runs or while joining.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Queued> queue_;
  std::size_t queued_weight_ = 0;
  bool stopping_ = false;
  std::uint64_t submitted_ = 0;
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // Serialises concurrent stop() calls around the joins; taken after mutex_ is released.
  std::mutex join_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace ondula

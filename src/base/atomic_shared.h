#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace ondula {

// A shared_ptr<const T> that one thread replaces as a whole while others read it: a reader gets
// either the old or the new object, never a mixture, and keeps it alive for as long as it holds
// the copy.
//
// Not std::atomic<std::shared_ptr>: libstdc++ 12 releases that type's internal lock with relaxed
// order after a load, so a load and a later store are formally unordered (ThreadSanitizer reports
// it). Here a one-bit spin lock with acquire/release order guards the pointer; it is held only
// for a pointer copy or swap, never across a call, and the old object is released outside it.
template <typename T>
class AtomicShared {
 public:
  using Ptr = std::shared_ptr<const T>;

  AtomicShared() = default;
  explicit AtomicShared(Ptr p) : p_(std::move(p)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  Ptr load() const {
    lock();
    Ptr copy = p_;
    unlock();
    return copy;
  }

  void store(Ptr p) {
    lock();
    p_.swap(p);
    unlock();
    // `p` now holds the old object, released here outside the lock.
  }

  // Stores `p` unless another thread holds the lock this moment: for a thread that must never
  // wait (the real-time output), which then keeps its object for the next try.
  bool try_store(Ptr& p) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    p_.swap(p);
    unlock();
    return true;
  }

 private:
  void lock() const {
    for (int spins = 0; busy_.exchange(true, std::memory_order_acquire); ++spins) {
      // A yield lets only threads of the same priority run: a real-time thread that spins on a
      // holder of normal priority, preempted in its copy, would keep the holder off this core
      // for as long as the scheduler's real-time limit allows. After a few turns it sleeps.
      if (spins < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  void unlock() const { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  Ptr p_;
};

}  // namespace ondula

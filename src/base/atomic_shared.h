#pragma once

#include <atomic>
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

 private:
  void lock() const {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed))
        std::this_thread::yield();
    }
  }
  void unlock() const { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  Ptr p_;
};

}  // namespace ondula

#pragma once

#include <atomic>
#include <memory>

namespace ondula {

// A shared_ptr<const T> that one thread replaces as a whole while others read it: a reader gets
// either the old or the new object, never a mixture, and keeps it alive for as long as it holds
// the copy.
template <typename T>
class AtomicShared {
 public:
  using Ptr = std::shared_ptr<const T>;

  AtomicShared() = default;
  explicit AtomicShared(Ptr p) : p_(std::move(p)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  Ptr load() const { return p_.load(std::memory_order_acquire); }
  void store(Ptr p) { p_.store(std::move(p), std::memory_order_release); }

 private:
  std::atomic<Ptr> p_;
};

}  // namespace ondula

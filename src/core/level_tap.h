#pragma once

// The levels of the last publishing tick, for a view that shows them (the window's level bars).
// The output thread copies them out only when a view asked since its last copy, so a view that
// reads at the screen's rate costs a tick one copy of its levels per frame shown, and a tick that
// nobody watches one atomic exchange.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_shared.h"

namespace ondula {

class LevelTap {
 public:
  struct Group {
    std::string name;
    std::size_t first = 0;    // into `levels`
    std::size_t targets = 0;  // the group's OSC targets, in their order
    bool operator==(const Group&) const = default;
  };
  struct Frame {
    std::uint64_t tick = 0;  // counts the frames handed over
    std::vector<Group> groups;
    std::vector<float> levels;  // 0..1, one per OSC target, group after group
  };

  // Any thread: the latest frame (null before the first), and a request for the next one.
  std::shared_ptr<const Frame> take();
  // The output thread, once per tick: whether a view asked for a frame; clears the request.
  bool wanted() { return wanted_.exchange(false, std::memory_order_acq_rel); }
  // The output thread: hands a frame over (it numbers it); while a view copies the last one this
  // very moment the frame is dropped and the request kept, so the tick never waits.
  void offer(Frame frame);

 private:
  // Lock-free on both sides: the output thread never waits for a view.
  std::atomic<bool> wanted_{false};
  std::uint64_t offered_ = 0;  // written by one tick at a time (Backend::publish_mutex_)
  AtomicShared<Frame> latest_;
};

}  // namespace ondula

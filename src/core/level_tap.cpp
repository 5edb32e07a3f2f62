#include "core/level_tap.h"

#include <utility>

namespace ondula {

std::shared_ptr<const LevelTap::Frame> LevelTap::take() {
  wanted_.store(true, std::memory_order_release);
  return latest_.load();
}

void LevelTap::offer(Frame frame) {
  frame.tick = ++offered_;
  latest_.store(std::make_shared<const Frame>(std::move(frame)));
}

}  // namespace ondula

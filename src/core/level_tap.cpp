#include "core/level_tap.h"

#include <utility>

namespace ondula {

std::shared_ptr<const LevelTap::Frame> LevelTap::take() {
  wanted_.store(true, std::memory_order_release);
  return latest_.load();
}

void LevelTap::offer(Frame frame) {
  frame.tick = ++offered_;
  std::shared_ptr<const Frame> next = std::make_shared<const Frame>(std::move(frame));
  // A view copying the latest frame this moment keeps it: the tick does not wait, the view asks
  // again and the next tick offers a newer one.
  if (!latest_.try_store(next)) wanted_.store(true, std::memory_order_release);
}

}  // namespace ondula

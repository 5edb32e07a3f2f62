#include "base/deadline.h"

#include <time.h>

#include <cerrno>

namespace ondula {

static_assert(std::chrono::steady_clock::is_steady);

void sleep_until(MonoTime deadline) {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  if (since.count() <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  // The absolute form returns EINTR without changing `ts`: sleeping again keeps the deadline.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace ondula

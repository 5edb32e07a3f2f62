#pragma once

#include <chrono>

namespace ondula {

// A point in time on the monotonic clock (CLOCK_MONOTONIC: what std::chrono::steady_clock reads
// on Linux).
using MonoTime = std::chrono::steady_clock::time_point;

// Sleeps until `deadline` with clock_nanosleep and TIMER_ABSTIME: an absolute deadline, so a
// series of sleeps never drifts by the time spent between them. Returns at once when the deadline
// has passed; an interrupting signal does not cut the sleep short.
void sleep_until(MonoTime deadline);

}  // namespace ondula

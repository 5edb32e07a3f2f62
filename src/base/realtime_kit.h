#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace ondula {

// What RealtimeKit answered: granted (the thread now runs at `priority`, under `policy`, e.g.
// "SCHED_RR"), or why not in words for the operator.
struct RealtimeKitAnswer {
  bool granted = false;
  int priority = 0;
  std::string policy;
  std::string why_not;
};

// Asks RealtimeKit (rtkit, on the system bus) to put thread `tid` of this process at real-time
// `priority`, lowered to the most it grants. RealtimeKit serves only a process whose hard
// RLIMIT_RTTIME is within its bound, so this lowers the process's RLIMIT_RTTIME to that bound
// first when it is higher (a real-time thread that runs that long without sleeping is killed).
// Gives up after `timeout` in all, whatever the bus does, so a start never hangs on it.
RealtimeKitAnswer ask_realtime_kit(pid_t tid, int priority, std::chrono::milliseconds timeout);

}  // namespace ondula

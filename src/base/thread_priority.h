#pragma once

#include <chrono>
#include <string>

namespace ondula {

// Makes the calling thread `steps` nice levels kinder (Linux: per thread). Threads whose work can
// wait a few milliseconds (remote-control handlers, an effect recalled over OSC) then give way to
// the output thread when both cores are busy, so the wire keeps its pace. Raising a thread's nice
// value needs no privilege. Throws std::system_error when the system refuses.
void lower_thread_priority(int steps);

// The real-time priority the output thread asks for: above every normal thread, below the
// kernel's own and audio servers' (which take 20 and up through RealtimeKit).
inline constexpr int kOutputRealtimePriority = 10;

// What raise_to_realtime got: when granted, how ("SCHED_FIFO 10", "SCHED_RR 10 through
// RealtimeKit"); else why not, in words for the operator.
struct RealtimeOutcome {
  bool granted = false;
  std::string text;
};

// How long raise_to_realtime waits on RealtimeKit in all: a thread's start never hangs on the bus.
inline constexpr std::chrono::milliseconds kRealtimeKitTimeout{1000};

// Puts the calling thread under SCHED_FIFO at `priority` (reset to normal in a child process),
// which the system grants to root, to CAP_SYS_NICE, or within RLIMIT_RTPRIO. Where the system
// does not permit it, asks RealtimeKit (rtkit over D-Bus, as desktops have), which may grant
// SCHED_RR at a priority of at most its own bound, and lowers the process's RLIMIT_RTTIME to its
// bound. When refused, the thread's scheduling is unchanged.
RealtimeOutcome raise_to_realtime(int priority);

}  // namespace ondula

#pragma once

#include <optional>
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

// Puts the calling thread under SCHED_FIFO at `priority` (reset to normal in a child process),
// which the system grants to root, to CAP_SYS_NICE, or within RLIMIT_RTPRIO. Nothing when
// granted; else why not, in words for the operator, the thread's scheduling unchanged.
std::optional<std::string> raise_to_realtime(int priority);

}  // namespace ondula

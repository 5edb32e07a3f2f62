#include "base/thread_priority.h"

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/realtime_kit.h"

namespace ondula {

void lower_thread_priority(int steps) {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);  // -1 is a valid nice value: errno tells
  if ((now == -1 && errno != 0) || ::setpriority(PRIO_PROCESS, tid, now + steps) != 0)
    throw std::system_error(errno, std::generic_category(), "setpriority");
}

RealtimeOutcome raise_to_realtime(int priority) {
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  sched_param param{};
  param.sched_priority = priority;
  // A child the program starts (the renderer, a helper) must not inherit a real-time thread.
  if (::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
    return {true, fmt::format("SCHED_FIFO {}", priority)};
  const int error = errno;
  if (error != EPERM)
    return {false, fmt::format("refused by the system ({})", std::strerror(error))};
  rlimit limit{};
  const rlim_t allowed = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
  const std::string not_permitted = fmt::format(
      "not permitted (the limit on real-time priority, RLIMIT_RTPRIO, is {}, under {}, and the "
      "program is neither root nor holds CAP_SYS_NICE)",
      allowed == RLIM_INFINITY ? std::string("unlimited") : std::to_string(allowed), priority);
  const RealtimeKitAnswer kit = ask_realtime_kit(tid, priority, kRealtimeKitTimeout);
  if (kit.granted)
    return {true, fmt::format("{} {} through RealtimeKit", kit.policy, kit.priority)};
  return {false, fmt::format("{}, and RealtimeKit: {}", not_permitted, kit.why_not)};
}

}  // namespace ondula

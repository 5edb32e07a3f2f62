#include "base/thread_priority.h"

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ondula {

void lower_thread_priority(int steps) {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);  // -1 is a valid nice value: errno tells
  if ((now == -1 && errno != 0) || ::setpriority(PRIO_PROCESS, tid, now + steps) != 0)
    throw std::system_error(errno, std::generic_category(), "setpriority");
}

std::optional<std::string> raise_to_realtime(int priority) {
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  sched_param param{};
  param.sched_priority = priority;
  // A child the program starts (the renderer, a helper) must not inherit a real-time thread.
  if (::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return std::nullopt;
  const int error = errno;
  if (error != EPERM) return fmt::format("the system refuses ({})", std::strerror(error));
  rlimit limit{};
  const rlim_t allowed = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
  return fmt::format(
      "not permitted: the limit on real-time priority (RLIMIT_RTPRIO) is {}, under {}, and the "
      "program is neither root nor holds CAP_SYS_NICE",
      allowed == RLIM_INFINITY ? std::string("unlimited") : std::to_string(allowed), priority);
}

}  // namespace ondula

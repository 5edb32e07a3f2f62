#include "base/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ondula {

void lower_thread_priority(int steps) {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);  // -1 is a valid nice value: errno tells
  if ((now == -1 && errno != 0) || ::setpriority(PRIO_PROCESS, tid, now + steps) != 0)
    throw std::system_error(errno, std::generic_category(), "setpriority");
}

}  // namespace ondula

#include "base/realtime_kit.h"

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace ondula {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

using Clock = std::chrono::steady_clock;

std::string errno_text(int negative_errno) {
  return std::strerror(-negative_errno);
}

// A bus connection that is closed, never flushed: flushing could wait on a peer that reads
// nothing.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A reply, or why there is none.
struct Reply {
  Message message;
  std::string error;
};

std::uint64_t usec_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 1));
}

int keep_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<Message*>(userdata)->reset(sd_bus_message_ref(m));
  return 0;
}

// Sends `request` and drives the connection (its authentication and Hello included) until the reply
// or `deadline`. sd_bus_call would wait on the connection's own set-up without a bound.
Reply call(sd_bus* bus, sd_bus_message* request, Clock::time_point deadline) {
  Message reply;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, request, keep_reply, &reply, usec_until(deadline));
  if (r < 0) return {{}, fmt::format("cannot send ({})", errno_text(r))};
  const std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> slot_owner(slot,
                                                                                sd_bus_slot_unref);
  while (!reply) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return {{}, fmt::format("the bus failed ({})", errno_text(r))};
    if (r > 0) continue;
    if (Clock::now() >= deadline) return {{}, "no answer in time"};
    r = sd_bus_wait(bus, usec_until(deadline));
    if (r < 0) return {{}, fmt::format("the bus failed ({})", errno_text(r))};
  }
  if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(reply.get());
    return {{}, e->message ? e->message : e->name};
  }
  return {std::move(reply), {}};
}

// A property of RealtimeKit's, of D-Bus type `type` ("i" or "x").
template <typename T>
std::optional<T> property(sd_bus* bus, const char* name, const char* type,
                          Clock::time_point deadline, std::string& why) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kService, kObject,
                                         "org.freedesktop.DBus.Properties", "Get");
  Message m(raw);
  if (r >= 0) r = sd_bus_message_append(m.get(), "ss", kInterface, name);
  if (r < 0) {
    why = fmt::format("cannot ask for {} ({})", name, errno_text(r));
    return std::nullopt;
  }
  Reply reply = call(bus, m.get(), deadline);
  if (!reply.message) {
    why = reply.error;
    return std::nullopt;
  }
  T value{};
  r = sd_bus_message_read(reply.message.get(), "v", type, &value);
  if (r < 0) {
    why = fmt::format("unreadable {} ({})", name, errno_text(r));
    return std::nullopt;
  }
  return value;
}

// RealtimeKit refuses a process that may keep a core longer than its bound without sleeping.
std::optional<std::string> bound_realtime_run(std::int64_t usec_max) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0)
    return fmt::format("cannot read RLIMIT_RTTIME ({})", std::strerror(errno));
  const auto bound = static_cast<rlim_t>(usec_max);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= bound) return std::nullopt;
  limit.rlim_cur = limit.rlim_max = bound;
  if (::setrlimit(RLIMIT_RTTIME, &limit) != 0)
    return fmt::format("cannot set RLIMIT_RTTIME to {} us ({})", usec_max, std::strerror(errno));
  return std::nullopt;
}

std::string policy_name(int policy) {
  switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO:
      return "SCHED_FIFO";
    case SCHED_RR:
      return "SCHED_RR";
    default:
      return fmt::format("policy {}", policy);
  }
}

}  // namespace

RealtimeKitAnswer ask_realtime_kit(pid_t tid, int priority, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  RealtimeKitAnswer answer;
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const char* address = env && *env ? env : kDefaultSystemBus;

  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  Bus bus(raw);
  if (r >= 0) r = sd_bus_set_address(bus.get(), address);
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) {
    answer.why_not = fmt::format("no system bus at {} ({})", address, errno_text(r));
    return answer;
  }

  const auto most =
      property<std::int32_t>(bus.get(), "MaxRealtimePriority", "i", deadline, answer.why_not);
  if (!most) return answer;
  const auto usec_max =
      property<std::int64_t>(bus.get(), "RTTimeUSecMax", "x", deadline, answer.why_not);
  if (!usec_max) return answer;
  if (*most < 1) {
    answer.why_not = fmt::format("it grants no real-time priority (its most is {})", *most);
    return answer;
  }
  if (const auto refused = bound_realtime_run(*usec_max)) {
    answer.why_not = *refused;
    return answer;
  }

  const int asked = std::min(priority, static_cast<int>(*most));
  sd_bus_message* m_raw = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &m_raw, kService, kObject, kInterface,
                                     "MakeThreadRealtime");
  Message m(m_raw);
  if (r >= 0)
    r = sd_bus_message_append(m.get(), "tu", static_cast<std::uint64_t>(tid),
                              static_cast<std::uint32_t>(asked));
  if (r < 0) {
    answer.why_not = fmt::format("cannot ask ({})", errno_text(r));
    return answer;
  }
  Reply reply = call(bus.get(), m.get(), deadline);
  if (!reply.message) {
    answer.why_not = reply.error;
    return answer;
  }
  // RealtimeKit chooses the policy (SCHED_RR unless told otherwise): say what the thread has.
  const int policy = ::sched_getscheduler(tid);
  sched_param param{};
  if (policy < 0 || ::sched_getparam(tid, &param) != 0 || param.sched_priority < 1) {
    answer.why_not = "it answered, yet the thread is not real-time";
    return answer;
  }
  // A child the program starts must not inherit real time; a thread may add the flag itself.
  if ((policy & SCHED_RESET_ON_FORK) == 0 &&
      ::sched_setscheduler(tid, policy | SCHED_RESET_ON_FORK, &param) != 0) {
    answer.why_not = fmt::format("granted without reset on fork, which the thread cannot add ({})",
                                 std::strerror(errno));
    const sched_param normal{};  // going back to normal needs no privilege
    if (::sched_setscheduler(tid, SCHED_OTHER, &normal) != 0)
      answer.why_not += fmt::format(", nor go back to normal ({})", std::strerror(errno));
    return answer;
  }
  answer.granted = true;
  answer.priority = param.sched_priority;
  answer.policy = policy_name(policy);
  return answer;
}

}  // namespace ondula

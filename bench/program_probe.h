#pragma once

// What the benchmarks that run the headless program as a child share: the rig they publish, a
// receiver that counts what arrives, the child's CPU time, and starting it.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_priority.h"

namespace ondula {
class Backend;
}

namespace ondula::bench {

// The rig of the publishing benchmarks: four groups, half the targets on byte-level paths, the
// phases spread and one override per group. Its first message is the first of every tick.
void route_rig(Backend& b, int n);
inline constexpr std::string_view kFirstPath = "/devicephase/1/INTENSITY/DIMMER";

// A UDP port free on 127.0.0.1 at the moment of asking (the child's remote-control port).
int free_udp_port();
// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// A UDP socket on 127.0.0.1 with room for everything (so nothing is dropped and every message
// costs the sender its full delivery), reading every datagram on a thread of its own, counting
// messages (bundles walked element by element) and keeping the kernel's arrival time of each
// tick's first message.
class Receiver {
 public:
  // `first_path`: the address of every tick's first message. A `realtime_priority` above 0 puts
  // the reading thread at that SCHED_FIFO priority where it may; realtime() says how it went.
  explicit Receiver(std::string_view first_path = kFirstPath, int realtime_priority = 0);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int port() const { return port_; }
  // Once the reading thread has asked: whether it runs at real-time priority, and how or why not.
  RealtimeOutcome realtime();
  std::uint64_t messages() const { return messages_.load(); }
  // Kernel arrival times (ns, CLOCK_REALTIME) of the ticks' first messages.
  std::vector<std::int64_t> tick_starts();

 private:
  void run(int realtime_priority);
  void count(const std::uint8_t* d, std::size_t n, std::int64_t stamp);

  std::string first_path_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> messages_{0};
  std::mutex mutex_;  // guards starts_ and realtime_ between the reading thread and callers; a leaf
  std::vector<std::int64_t> starts_;
  std::optional<RealtimeOutcome> realtime_;
  std::condition_variable asked_;  // realtime_ was set
  std::thread thread_;
};

// CPU time of each thread of `pid` so far, in ns, from the scheduler's own accounting, by thread
// name (threads of one name added up).
std::map<std::string, std::int64_t> cpu_ns_by_thread(pid_t pid);

// Starts `args` with HOME set to `home`, no ONDULA_* variable but those in `env` ("NAME=value"),
// standard output to the file `out` and standard error to /dev/null. -1 when it cannot start.
pid_t spawn_program(const std::vector<std::string>& args, const std::string& home,
                    const std::string& out, const std::vector<std::string>& env);

}  // namespace ondula::bench

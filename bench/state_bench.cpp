// How fast a view learns of a change: from a remote write leaving a sender's socket to a subscriber
// of the show state holding it, with 5,000 targets publishing and 1,000 writes a second, each to
// a target of its own. Prints state_change_to_view_ms_p99 (goal: at most 5 ms).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "headline.h"
#include "osc/encoder.h"
#include "program_probe.h"

namespace ondula {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kTargets = 5000;
constexpr int kWritesPerSecond = 1000;
constexpr int kSeconds = 5;

// The per-message lines go nowhere: the figure is the hub's, not the terminal's.
class NoLines : public ConsoleSink {
 public:
  void write_lines(std::string_view, LineKind) override {}
};

int run() {
  static NoLines no_lines;
  install_console_sink(&no_lines);

  Backend backend;
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= kTargets; ++i)
    targets.push_back(
        {{"type", "osc"}, {"path", fmt::format("/devicephase/{}/INTENSITY/DIMMER", i)}});
  backend.set_attributes({{"DIMMER", targets}});
  backend.set_output_form({.quiet = true});
  const int sink_port = bench::free_udp_port();
  backend.set_osc_out_target("127.0.0.1", sink_port);
  const int port = bench::free_udp_port();
  backend.write_osc_port(port);
  backend.start_osc();
  backend.start();
  backend.start_output();

  // When each target's write left, and how long its change took to reach the view.
  std::vector<SteadyClock::time_point> sent(kTargets + 1);
  std::mutex m;
  std::vector<double> latencies_ms;
  std::unique_ptr<ChangeHub::Subscription> view;
  view = backend.changes().subscribe([&] {
    const auto now = SteadyClock::now();
    for (const Change& c : view->take()) {
      int ordinal = 0;
      if (std::sscanf(c.address.c_str(), "/ondula/attr/DIMMER/%d/amp", &ordinal) != 1) continue;
      std::lock_guard lock(m);
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(now - sent[ordinal]).count());
    }
  });

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = SteadyClock::now();
  const auto period = std::chrono::microseconds(1000000 / kWritesPerSecond);
  const int writes = std::min(kTargets, kWritesPerSecond * kSeconds);
  for (int i = 1; i <= writes; ++i) {
    std::this_thread::sleep_until(start + period * i);
    std::vector<std::uint8_t> datagram;
    const double amp = i % 200;
    osc::encode_message(fmt::format("/ondula/attr/DIMMER/{}/amp", i),
                        std::span<const double>(&amp, 1), datagram);
    {
      std::lock_guard lock(m);
      sent[i] = SteadyClock::now();
    }
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  // The last writes' changes arrive within moments; a second is generous.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::close(fd);
  view.reset();
  backend.stop_output();
  backend.shutdown();
  install_console_sink(nullptr);

  std::lock_guard lock(m);
  if (latencies_ms.empty()) {
    std::fprintf(stderr, "no change reached the view\n");
    return 1;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1,
                                 static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  std::printf("state changes seen: %zu of %d writes; median %.3f ms, max %.3f ms\n",
              latencies_ms.size(), writes, at(0.5), latencies_ms.back());
  bench::headline("state_change_to_view_ms_p99", at(0.99), 3);
  return 0;
}

}  // namespace
}  // namespace ondula

int main() {
  return ondula::run();
}

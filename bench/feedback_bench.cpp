// How soon a controller sees a change: from a remote write leaving a sender's socket to its
// feedback datagram on the controller's socket, with 5,000 targets publishing at 20 ticks a second
// and 200 writes a second spread over four targets' faders (each moved every 20 ms, so feedback
// coalesces them to one message per tick). A value that a later one replaced before it left is
// never sent; each value that arrives is timed from its own write. Prints
// feedback_change_to_wire_ms_p99 (goal: at most one output period plus 2 ms, 52 ms at 20 ticks a
// second). Then a sync of the 5,000 targets, each with a phase of its own, to the controller:
// feedback_sync_ms_5000, from the request leaving to the last value arriving.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "headline.h"
#include "osc/decoder.h"
#include "osc/encoder.h"
#include "program_probe.h"

namespace ondula {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kTargets = 5000;
constexpr int kFaders = 4;
constexpr int kWritesPerSecond = 200;
constexpr int kSeconds = 5;
constexpr int kWrites = kWritesPerSecond * kSeconds;
// Write i sets its fader to i * kStep, so the value names the write.
constexpr double kStep = 0.25;

// The per-message lines go nowhere: the figure is feedback's, not the terminal's.
class NoLines : public ConsoleSink {
 public:
  void write_lines(std::string_view, LineKind) override {}
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int run() {
  static NoLines no_lines;
  install_console_sink(&no_lines);

  Backend backend;
  std::vector<TargetArgs> targets;
  for (int i = 1; i <= kTargets; ++i)
    targets.push_back({.path = Value(fmt::format("/devicephase/{}/INTENSITY/DIMMER", i))});
  backend.add_attribute_targets("DIMMER", targets);
  backend.set_output_form({.quiet = true});
  backend.set_osc_out_target("127.0.0.1", bench::free_udp_port());
  const int port = bench::free_udp_port();
  backend.set_osc_bind("127.0.0.1");
  backend.write_osc_port(port);
  backend.start_osc();
  backend.start();
  backend.start_output();

  // The controller's socket, read on a thread of its own.
  const int controller = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me = loopback(0);
  ::bind(controller, reinterpret_cast<sockaddr*>(&me), sizeof me);
  socklen_t len = sizeof me;
  ::getsockname(controller, reinterpret_cast<sockaddr*>(&me), &len);
  if (backend.feedback().add("127.0.0.1", ntohs(me.sin_port))) {
    std::fprintf(stderr, "the feedback destination was refused\n");
    return 1;
  }

  std::vector<SteadyClock::time_point> sent(kWrites + 1);
  std::mutex m;
  std::vector<double> latencies_ms;
  std::atomic<bool> stop{false};
  // During the sync: the values that arrived and when the last one did.
  std::atomic<bool> syncing{false};
  // Off once the writes are over: the sync's set-up takes the faders' own values away, and their
  // feedback (the group's value) would read as old writes.
  std::atomic<bool> timing{true};
  std::atomic<std::size_t> synced{0};
  std::atomic<SteadyClock::rep> last_synced{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(65536);
    while (!stop.load()) {
      pollfd p{controller, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(controller, buf.data(), buf.size(), 0);
      const auto now = SteadyClock::now();
      if (n <= 0) continue;
      if (syncing.load()) {
        ++synced;
        last_synced = now.time_since_epoch().count();
        continue;
      }
      const osc::DecodeResult r =
          osc::decode_packet(std::span(buf.data(), static_cast<std::size_t>(n)));
      if (!timing.load() || !r.ok() || r.messages.empty() ||
          !r.messages[0].address.ends_with("/amp"))
        continue;
      const auto* amp = std::get_if<float>(&r.messages[0].args.at(0));
      if (!amp) continue;
      const long i = std::lround(*amp / kStep);
      if (i < 1 || i > kWrites) continue;
      std::lock_guard lock(m);
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - sent[i]).count());
    }
  });

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback(port);
  const auto start = SteadyClock::now();
  const auto period = std::chrono::microseconds(1000000 / kWritesPerSecond);
  for (int i = 1; i <= kWrites; ++i) {
    std::this_thread::sleep_until(start + period * i);
    std::vector<std::uint8_t> datagram;
    const double amp = i * kStep;
    osc::encode_message(fmt::format("/ondula/attr/DIMMER/{}/amp", 1 + i % kFaders),
                        std::span<const double>(&amp, 1), datagram);
    {
      std::lock_guard lock(m);
      sent[i] = SteadyClock::now();
    }
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  // The last writes' feedback leaves within a tick; a second is generous.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  timing = false;
  std::map<std::int64_t, ParamSet> own;
  for (int k = 1; k <= kTargets; ++k)
    own[k] = ParamSet{{"phase_offset_deg", Value(k * 0.5)}};
  backend.set_group_params("DIMMER", ParamSet{}, own);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // their feedback is out of the way
  syncing = true;
  const auto sync_sent = SteadyClock::now();
  std::vector<std::uint8_t> request;
  osc::encode_message("/ondula/sync", std::span<const double>(), request);
  ::sendto(controller, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  // Done once nothing more has come for half a second.
  std::size_t seen = 0;
  do {
    seen = synced.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (synced.load() != seen || seen == 0);
  const double sync_ms =
      std::chrono::duration<double, std::milli>(
          SteadyClock::time_point(SteadyClock::duration(last_synced.load())) - sync_sent)
          .count();
  stop = true;
  reader.join();
  ::close(fd);
  ::close(controller);
  const double out_period_ms = 1000.0 / backend.real("/ondula/out/rate");
  backend.stop_output();
  backend.shutdown();
  install_console_sink(nullptr);

  std::lock_guard lock(m);
  if (latencies_ms.empty()) {
    std::fprintf(stderr, "no feedback reached the controller\n");
    return 1;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    return latencies_ms[std::min(latencies_ms.size() - 1,
                                 static_cast<std::size_t>(q * latencies_ms.size()))];
  };
  std::printf(
      "feedback: %zu messages for %d writes to %d faders (coalesced per tick of %.0f ms); median "
      "%.3f ms, max %.3f ms; goal: p99 at most %.0f ms\n",
      latencies_ms.size(), kWrites, kFaders, out_period_ms, at(0.5), latencies_ms.back(),
      out_period_ms + 2.0);
  bench::headline("feedback_change_to_wire_ms_p99", at(0.99), 3);
  std::printf("sync: %zu values of 5,000 targets with a phase of their own each\n", seen);
  bench::headline("feedback_sync_ms_5000", sync_ms, 1);
  return 0;
}

}  // namespace
}  // namespace ondula

int main() {
  return ondula::run();
}

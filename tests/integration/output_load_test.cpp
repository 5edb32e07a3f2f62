// The output on a machine whose every core is busy: with a spinning thread per core beside it,
// the output thread still ticks and its receiver still gets the ticks. Where real-time priority
// is granted (root, CAP_SYS_NICE, RLIMIT_RTPRIO) the thread takes its turn ahead of the loops;
// elsewhere the scheduler still shares the cores. No time is asserted: ticks are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/console.h"
#include "core/backend.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, looking every 10 ms, at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(OutputUnderLoad, KeepsTickingWithABusyLoopOnEveryCore) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  ConsoleTap tap([&](std::string_view l) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(l);
  });
  Backend b;
  testing::UdpSink sink;
  b.set_osc_out_target("127.0.0.1", sink.port());
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 256; ++i)
    targets.push_back({{"type", "osc"}, {"path", "/d/" + std::to_string(i)}});
  b.set_attributes({{"DIMMER", targets}});
  b.set_output_form({.quiet = true});

  std::atomic<bool> stop{false};
  std::vector<std::thread> loops;
  for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
    loops.emplace_back([&] {
      volatile std::uint64_t spins = 0;
      while (!stop.load(std::memory_order_relaxed))
        spins = spins + 1;
    });
  }
  b.start_output();
  const std::uint64_t before = b.output_counters().ticks;
  // 40 ticks: two seconds at 20 a second, as long as the loops let it take.
  const bool ticked = eventually([&] { return b.output_counters().ticks >= before + 40; }, 60s);
  // The receiver has datagrams of the ticks (read while the output still sends: draining it
  // would never end).
  const bool received = sink.receive(5000).has_value();
  stop = true;
  for (std::thread& t : loops)
    t.join();
  b.stop_output();
  EXPECT_TRUE(ticked) << b.output_counters().ticks - before << " ticks";
  EXPECT_TRUE(received);

  // The thread says whether it got real-time priority once a process, at the first start (this
  // one, unless another test of the process started an output before).
  std::lock_guard lock(lines_mutex);
  const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[OSC OUT] The output thread runs at");
  });
  EXPECT_LE(said, 1);
}

}  // namespace
}  // namespace ondula

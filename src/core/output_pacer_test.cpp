// The output thread: deadlines on the monotonic clock, skips after an overrun, reports, stop.
#include "core/output_pacer.h"

#include <gtest/gtest.h>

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
using Clock = std::chrono::steady_clock;

struct Call {
  MonoTime deadline;
  MonoTime called;
  SendSpread spread;
  std::uint64_t skipped_before = 0;  // the pacer's count of skipped deadlines at the call
};

// Records every tick; the tick numbered `slow_call` takes `slow_for`.
struct Recorder {
  std::mutex m;
  std::vector<Call> calls;
  std::size_t slow_call = SIZE_MAX;
  std::chrono::nanoseconds slow_for{0};
  MonoTime slow_ended{};
  std::atomic<const OutputPacer*> pacer{nullptr};

  OutputPacer::Tick tick() {
    return [this](MonoTime deadline, const SendSpread& spread) {
      std::size_t n;
      {
        std::lock_guard lock(m);
        const OutputPacer* p = pacer.load();
        calls.push_back({deadline, Clock::now(), spread, p ? p->skipped() : 0});
        n = calls.size() - 1;
      }
      if (n == slow_call) {
        std::this_thread::sleep_for(slow_for);
        std::lock_guard lock(m);
        slow_ended = Clock::now();
      }
      return true;
    };
  }
  std::vector<Call> snapshot() {
    std::lock_guard lock(m);
    return calls;
  }
};

TEST(OutputPacer, TicksAtAbsoluteDeadlinesNeverBeforeThem) {
  Recorder rec;
  OutputPacer pacer({.tick = rec.tick(), .rate = [] { return 50.0; }});
  EXPECT_EQ(OutputPacer::period_of(50.0), 20ms);
  EXPECT_EQ(OutputPacer::period_of(3.0), std::chrono::nanoseconds(333'333'334));  // rounded up
  pacer.start();
  pacer.start();  // one thread
  EXPECT_TRUE(pacer.running());
  std::this_thread::sleep_for(300ms);
  pacer.stop();
  EXPECT_FALSE(pacer.running());
  const auto calls = rec.snapshot();
  ASSERT_GE(calls.size(), 5u);
  // Deadlines are t0 + k / rate exactly, whenever the ticks ran: no drift. (A machine under load
  // may make a tick overrun; the deadlines it skips are counted, also one skipped after the last
  // call, just before the stop.)
  EXPECT_LE((calls.back().deadline - calls[0].deadline) / 20ms,
            static_cast<std::int64_t>(calls.size() - 1 + pacer.skipped()));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ((calls[k].deadline - calls[0].deadline) % 20ms, 0ms) << k;
    EXPECT_GE(calls[k].called, calls[k].deadline);
    EXPECT_EQ(calls[k].spread.start, calls[k].deadline);
    EXPECT_EQ(calls[k].spread.window, 10ms);  // the first half of the period
  }
  EXPECT_EQ(pacer.ticks(), calls.size());
  EXPECT_GT(pacer.last_period(), 0ns);
}

TEST(OutputPacer, AnOverrunSkipsToTheNextDeadlineAheadAndCountsTheSkips) {
  Recorder rec;
  rec.slow_call = 2;
  rec.slow_for = 250ms;  // at 50 Hz, at least 12 deadlines are gone by its end
  OutputPacer pacer({.tick = rec.tick(), .rate = [] { return 50.0; }});
  rec.pacer = &pacer;
  pacer.start();
  // Until the tick after the slow one has run, however long a loaded machine takes.
  const auto give_up = Clock::now() + 20s;
  while (rec.snapshot().size() < 4 && Clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  pacer.stop();
  const auto calls = rec.snapshot();
  ASSERT_GE(calls.size(), 4u);
  const auto step = [&](std::size_t k) { return (calls[k].deadline - calls[0].deadline) / 20ms; };
  // The next tick is a deadline on the grid after the slow one ended, not a late burst, and the
  // deadlines jumped over were counted by then. (A loaded machine may make an earlier tick overrun
  // too, and how late the sleep ends depends on it, so no bound here is a fixed time.)
  EXPECT_EQ((calls[3].deadline - calls[0].deadline) % 20ms, 0ms);
  EXPECT_GT(calls[3].deadline, rec.slow_ended);
  EXPECT_EQ(calls[3].skipped_before - calls[2].skipped_before,
            static_cast<std::uint64_t>(step(3) - step(2) - 1));
  EXPECT_GE(step(3) - step(2) - 1, 12);
}

TEST(OutputPacer, ReportsEachWindowAndFollowsANewRate) {
  std::atomic<double> rate{100.0};
  std::mutex m;
  std::vector<OutputPacer::Window> windows;
  Recorder rec;
  OutputPacer pacer({.tick = rec.tick(),
                     .rate = [&] { return rate.load(); },
                     .report =
                         [&](const OutputPacer::Window& w) {
                           std::lock_guard lock(m);
                           windows.push_back(w);
                         },
                     .report_every = 200ms});
  pacer.start();
  std::this_thread::sleep_for(330ms);
  rate = 10.0;
  std::this_thread::sleep_for(500ms);
  pacer.stop();
  const auto calls = rec.snapshot();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.back().deadline - calls[calls.size() - 2].deadline, 100ms);
  std::lock_guard lock(m);
  ASSERT_GE(windows.size(), 2u);
  EXPECT_GE(windows[0].seconds, 0.2);
  // Every deadline of the window either ticked or was skipped (a busy machine skips some).
  EXPECT_NEAR(static_cast<double>(windows[0].ticks + windows[0].skipped) / windows[0].seconds,
              100.0, 15.0);
  std::uint64_t reported = 0;
  for (const auto& w : windows)
    reported += w.ticks;
  EXPECT_LE(reported, pacer.ticks());
}

TEST(OutputPacer, StopHurriesTheSlicesOfTheTickInProgress) {
  std::atomic<bool> in_tick{false};
  OutputPacer pacer({.tick =
                         [&](MonoTime, const SendSpread& spread) {
                           in_tick = true;
                           // A tick whose slices would wait half of a 1 Hz period.
                           while (!spread.hurry->load() &&
                                  Clock::now() < spread.start + spread.window)
                             std::this_thread::sleep_for(1ms);
                           return true;
                         },
                     .rate = [] { return 1.0; }});
  pacer.start();
  while (!in_tick)
    std::this_thread::sleep_for(1ms);
  const auto t0 = Clock::now();
  pacer.stop();
  EXPECT_LT(Clock::now() - t0, 200ms);
  EXPECT_EQ(pacer.ticks(), 1u);
}

TEST(OutputPacer, BackendPublishesOnItsOwnThreadAtTheRateAndCountsWhatLeft) {
  testing::UdpSink sink;
  Backend b;
  b.set_attributes({{"DIMMER", std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/d/1"}},
                                                         {{"type", "osc"}, {"path", "/d/2"}}}}});
  b.set_osc_out_target("127.0.0.1", sink.port());
  b.set_osc_out_rate(50);
  b.set_output_form({.quiet = true});
  b.start_output();
  EXPECT_TRUE(b.output_running());
  std::this_thread::sleep_for(500ms);
  b.stop_output();
  EXPECT_FALSE(b.output_running());
  const OutputCounters c = b.output_counters();
  const auto got = sink.drain(100);
  EXPECT_EQ(got.size(), c.messages);
  EXPECT_EQ(c.messages, 2 * c.ticks);
  // 50 ticks a second for half a second: the rate limit lets every scheduled tick through.
  EXPECT_GE(c.ticks + c.skipped, 24u);
  EXPECT_LE(c.ticks, 27u);
  EXPECT_NEAR(c.last_period_s, 0.02, 0.015);
}

TEST(OutputPacer, TheQuietSummaryLine) {
  EXPECT_EQ(output_summary_line(3980, "127.0.0.1", 7000, 9.97, 199, 1),
            "[OSC OUT] 3980 messages to 127.0.0.1:7000 in 10.0 s (19.96 ticks/s, 1 ticks skipped)");
  EXPECT_EQ(output_summary_line(0, "10.0.0.5", 9000, 10.04, 0, 0),
            "[OSC OUT] 0 messages to 10.0.0.5:9000 in 10.0 s (0.0 ticks/s, 0 ticks skipped)");
  EXPECT_EQ(
      output_summary_line(1000000, "10.0.0.5", 9000, 10.0, 500, 0),
      "[OSC OUT] 1000000 messages to 10.0.0.5:9000 in 10.0 s (50.0 ticks/s, 0 ticks skipped)");
}

}  // namespace
}  // namespace ondula

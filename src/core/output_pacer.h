#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/deadline.h"
#include "osc/send_form.h"

namespace ondula {

// The output thread, "OSCOut": runs the publishing tick at absolute deadlines on the monotonic
// clock, t0 + k / rate, so the rate never drifts with the ticks' own duration. A tick that
// overruns its slot skips to the next deadline that is still ahead, and the deadlines passed over
// are counted. Each tick's slices are spread over the first half of its period.
//
// A real-time thread must never starve the machine, so a tick's work is bounded: a tick
// evaluates at most the store's limit of targets and sends them in slices with sleeps between,
// a send waits at most UdpSocket::kMaxWait for room, and the thread then sleeps until its next
// deadline. A tick that overruns leaves at least a quarter of a period free (kMinRestDivisor)
// before the next, skipping deadlines to do so, so the other threads always get their turn.
//
// Thread rules: start() and stop() from any thread but the output thread itself (Backend calls
// them without holding its lock, since the tick takes it). The counters are atomics, read from
// any thread at any time. `mutex_` only serialises start() and stop().
class OutputPacer {
 public:
  // One tick due at `deadline`; true when it published (the output switch and the rate limit let
  // it through). Its failures are its own to report: one that escapes is said in one line.
  using Tick = std::function<bool(MonoTime deadline, const SendSpread& spread)>;
  // Ticks per second, read after every tick: a new rate takes effect from the next deadline.
  using Rate = std::function<double()>;
  // What a report window held: published ticks, skipped deadlines, its length in seconds.
  struct Window {
    std::uint64_t ticks = 0;
    std::uint64_t skipped = 0;
    double seconds = 0.0;
  };
  using Report = std::function<void(const Window&)>;

  struct Options {
    Tick tick;
    Rate rate;
    Report report;  // on the output thread, every `report_every`; none when empty
    std::chrono::nanoseconds report_every = std::chrono::seconds(10);
    // Ask for real-time scheduling (SCHED_FIFO, raise_to_realtime) when the thread starts, so
    // that a busy machine does not delay the ticks; the first start in the process says in one
    // line whether it was granted.
    bool realtime = false;
  };

  explicit OutputPacer(Options options);
  ~OutputPacer();  // stop()
  OutputPacer(const OutputPacer&) = delete;
  OutputPacer& operator=(const OutputPacer&) = delete;

  // Starts the thread, whose first tick is due at once. Does nothing while it runs. Throws
  // std::system_error when no thread can be made.
  void start();
  // Ends the thread after the tick in progress, whose slices still waiting are then dropped.
  void stop();
  bool running() const;

  // Published ticks, deadlines skipped after overruns, and the time between the starts of the
  // last two published ticks (0 before the second), since construction.
  std::uint64_t ticks() const { return ticks_.load(std::memory_order_relaxed); }
  std::uint64_t skipped() const { return skipped_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds last_period() const {
    return std::chrono::nanoseconds(last_period_ns_.load(std::memory_order_relaxed));
  }

  // The period of `rate_hz` ticks per second, rounded up to whole nanoseconds so that ticks are
  // never closer together than the rate allows.
  static std::chrono::nanoseconds period_of(double rate_hz);

 private:
  void run();
  // Sleeps until `deadline`, waking at least every kStopCheck to notice stop(); false on stop.
  bool wait_until(MonoTime deadline) const;
  static constexpr std::chrono::milliseconds kStopCheck{50};
  // The part of a period left free after a tick that overran.
  static constexpr int kMinRestDivisor = 4;

  const Options options_;
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<std::int64_t> last_period_ns_{0};
  std::atomic<bool> stopping_{false};

  // Serialises start() and stop() and guards thread_. Never taken by the output thread.
  mutable std::mutex mutex_;
  std::thread thread_;
};

// The quiet output's line for one report window: "[OSC OUT] {n} messages to {ip}:{port} in {s} s
// ({rate} ticks/s, {skipped} ticks skipped)", the seconds to a tenth and the rate to a
// hundredth.
std::string output_summary_line(std::uint64_t messages, std::string_view ip, std::int64_t port,
                                double seconds, std::uint64_t ticks, std::uint64_t skipped);
// The same for several destinations, given as "{ip}:{port}, {ip}:{port}".
std::string output_summary_line(std::uint64_t messages, std::string_view destinations,
                                double seconds, std::uint64_t ticks, std::uint64_t skipped);

}  // namespace ondula

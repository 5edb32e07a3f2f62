#include "core/output_pacer.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <exception>
#include <optional>

#include "base/console.h"
#include "base/number_format.h"
#include "base/quietly.h"
#include "base/thread_priority.h"

namespace ondula {

OutputPacer::OutputPacer(Options options) : options_(std::move(options)) {}

OutputPacer::~OutputPacer() {
  stop();
}

std::chrono::nanoseconds OutputPacer::period_of(double rate_hz) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(1e9 / rate_hz)));
}

void OutputPacer::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_.store(false);
  thread_ = std::thread([this] { run(); });
}

void OutputPacer::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  stopping_.store(true);
  thread_.join();
}

bool OutputPacer::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

bool OutputPacer::wait_until(MonoTime deadline) const {
  for (;;) {
    if (stopping_.load()) return false;
    const MonoTime now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    sleep_until(std::min(deadline, now + kStopCheck));
  }
}

void OutputPacer::run() {
  ::pthread_setname_np(::pthread_self(), "OSCOut");
  if (options_.realtime) {
    const RealtimeOutcome realtime = raise_to_realtime(kOutputRealtimePriority);
    // Said once a process: the output starts and stops with every Start and close.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      console_line(realtime.granted
                       ? fmt::format("[OSC OUT] The output thread runs at real-time priority ({}).",
                                     realtime.text)
                       : fmt::format("[OSC OUT] The output thread runs at normal priority, so a "
                                     "busy machine may delay its ticks: real-time priority {}. The "
                                     "README says how to grant it.",
                                     realtime.text));
    }
  }
  using std::chrono::steady_clock;
  std::chrono::nanoseconds period = period_of(options_.rate());
  MonoTime deadline = steady_clock::now();
  std::optional<MonoTime> last_start;
  MonoTime window_start = deadline;
  std::uint64_t window_ticks = ticks_.load(), window_skipped = skipped_.load();

  while (wait_until(deadline)) {
    const MonoTime started = steady_clock::now();
    bool published = false;
    try {
      published = options_.tick(deadline, {deadline, period / 2, &stopping_});
    } catch (const std::exception& e) {
      console_line(std::string("[OSC OUT] ERROR: tick failed: ") + e.what());
    } catch (...) {
      console_line("[OSC OUT] ERROR: tick failed");
    }
    if (published) {
      ticks_.fetch_add(1, std::memory_order_relaxed);
      if (last_start) last_period_ns_.store((started - *last_start).count());
      last_start = started;
    }

    period = period_of(options_.rate());
    deadline += period;
    const MonoTime done = steady_clock::now();
    if (done > deadline) {
      // Overran its slot: the deadlines already gone are skipped, never run late in a burst, and
      // so is one that would leave the rest of the machine less than a quarter of a period.
      auto missed = (done - deadline) / period + 1;
      if (deadline + missed * period - done < period / kMinRestDivisor) ++missed;
      skipped_.fetch_add(static_cast<std::uint64_t>(missed), std::memory_order_relaxed);
      deadline += missed * period;
    }

    if (options_.report && done - window_start >= options_.report_every) {
      const std::uint64_t ticks = ticks_.load(), skipped = skipped_.load();
      // A summary that cannot be printed is not worth stopping the output for.
      quietly([&] {
        options_.report({ticks - window_ticks, skipped - window_skipped,
                         std::chrono::duration<double>(done - window_start).count()});
      });
      window_start = done;
      window_ticks = ticks;
      window_skipped = skipped;
    }
  }
}

std::string output_summary_line(std::uint64_t messages, std::string_view ip, std::int64_t port,
                                double seconds, std::uint64_t ticks, std::uint64_t skipped) {
  return output_summary_line(messages, fmt::format("{}:{}", ip, port), seconds, ticks, skipped);
}

std::string output_summary_line(std::uint64_t messages, std::string_view destinations,
                                double seconds, std::uint64_t ticks, std::uint64_t skipped) {
  const double rate = seconds > 0.0 ? static_cast<double>(ticks) / seconds : 0.0;
  return fmt::format("[OSC OUT] {} messages to {} in {} s ({} ticks/s, {} ticks skipped)", messages,
                     destinations, format_number(std::round(seconds * 10.0) / 10.0),
                     format_number(std::round(rate * 100.0) / 100.0), skipped);
}

}  // namespace ondula

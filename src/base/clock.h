#pragma once

#include <atomic>
#include <memory>

namespace ondula {

// Time as Backend, the engine, the sender and the publishing tick read it. Injected so that tests
// step time instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic high-resolution clock; only differences are meaningful.
  virtual double monotonic() const = 0;
  // Seconds since the Unix epoch.
  virtual double wall() const = 0;
};

// The real clocks (std::chrono::steady_clock and system_clock).
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to. Safe to read and advance from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double monotonic_start = 1000.0, double wall_start = 1.7e9)
      : mono_(monotonic_start), wall_(wall_start) {}
  double monotonic() const override { return mono_.load(); }
  double wall() const override { return wall_.load(); }
  void advance(double seconds) {
    mono_.store(mono_.load() + seconds);
    wall_.store(wall_.load() + seconds);
  }
  void set_monotonic(double seconds) { mono_.store(seconds); }

 private:
  std::atomic<double> mono_;
  std::atomic<double> wall_;
};

}  // namespace ondula

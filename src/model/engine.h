#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_shared.h"
#include "base/clock.h"
#include "model/waves.h"

namespace ondula {

// One DMX universe of one-byte levels; channel c lives at index c - 1.
inline constexpr int kLfoChannels = 512;
using LFOFrame = std::array<std::uint8_t, kLfoChannels>;

// Receives every frame that has at least one channel. Failures are printed, never fatal.
class FrameTransport {
 public:
  virtual ~FrameTransport() = default;
  virtual void send(const LFOFrame& frame) = 0;
};

// Constructor arguments of LFOEngine that are passed by name.
struct LFOEngineOptions {
  std::function<void(std::shared_ptr<const LFOFrame> frame, double mean)> callback;
  std::optional<std::vector<int>> targets;  // an empty list means none
  std::string group_mode = "all";
  std::int64_t group_size = 1;
  double phase_spread = 1.0;
  double phase_offset_rad = 0.0;
  std::shared_ptr<Clock> clock = system_clock();
};

// Arguments of LFOEngine::set_params: each one given replaces its field; phase_offset_deg wins
// over phase_offset_rad.
struct LFOEngineParams {
  std::optional<double> speed, amp, offset;
  std::optional<WaveFn> wave_fn;
  std::optional<std::int64_t> start_channel, num_channels;
  std::optional<bool> async_mode;
  std::optional<std::string> group_mode;
  std::optional<std::int64_t> group_size;
  std::optional<double> phase_spread, phase_offset_rad, phase_offset_deg;
};

// A thread that computes, `samplerate_hz` times a second, a 512-channel frame from one wave
// function with the channels' phases staggered by phase group, and hands it to the callback and
// the transport.
//
// Thread rules: every field is replaced as a whole and atomically (the loop reads each once per
// frame without a lock, so a frame may mix values from before and after an update). Locks, in
// order: lifecycle_mutex_ (start/stop) -> sleep_mutex_ (the loop's wait and the run flag);
// produce_mutex_ is taken by loop threads only, never together with another engine lock. The
// callback and the transport run on the loop thread under produce_mutex_; they may call any
// setter but not start or stop.
class LFOEngine {
 public:
  using Callback = std::function<void(std::shared_ptr<const LFOFrame> frame, double mean)>;

  LFOEngine(double samplerate_hz, WaveFn wave_fn, double speed, double amp, double offset,
            std::int64_t start_channel, std::int64_t num_channels, bool async_mode,
            LFOEngineOptions options = {});
  // Stops the loop and waits for every loop thread this engine started.
  ~LFOEngine();
  LFOEngine(const LFOEngine&) = delete;
  LFOEngine& operator=(const LFOEngine&) = delete;

  // Starts the loop thread unless the engine already runs.
  void start();
  // Clears the run flag and waits at most 0.5 s for the loop thread to end. A loop that is
  // still busy then ends at its next check and never delivers another frame.
  void stop();
  bool running() const { return running_.load(); }

  void set_transport(std::shared_ptr<FrameTransport> transport);
  void set_callback(Callback callback);
  // An empty list or none selects the contiguous range start_channel .. + num_channels - 1.
  void set_targets(std::optional<std::vector<int>> targets);
  void set_speed(double hz);
  void set_params(const LFOEngineParams& p);

  double samplerate_hz() const { return samplerate_hz_; }
  double dt() const { return dt_; }
  WaveFn wave_fn() const { return *wave_fn_.load(); }
  double speed() const { return speed_.load(); }
  double amp() const { return amp_.load(); }
  double offset() const { return offset_.load(); }
  std::int64_t start_channel() const { return start_channel_.load(); }
  std::int64_t num_channels() const { return num_channels_.load(); }
  std::optional<std::vector<int>> targets() const;
  bool async_mode() const { return async_mode_.load(); }
  std::string group_mode() const { return *group_mode_.load(); }
  std::int64_t group_size() const { return group_size_.load(); }
  double phase_spread() const { return phase_spread_.load(); }
  double phase_offset_rad() const { return phase_offset_rad_.load(); }
  double last_frame_time() const { return last_frame_time_.load(); }
  std::vector<double> last_group_levels() const { return *last_group_levels_.load(); }

  // One frame from the current fields at the current clock reading; updates last_frame_time
  // and last_group_levels. Throws what the wave function throws.
  struct Frame {
    std::shared_ptr<const LFOFrame> levels;
    double mean = 0.0;
    bool has_channels = false;
  };
  Frame compute_frame();
  // What the loop does once per period: compute a frame, then hand it to the transport (if the
  // frame has channels) and the callback. Throws only what the wave function throws.
  void produce_frame();

 private:
  struct LoopThread {
    std::thread thread;
    std::future<void> done;
  };

  void loop(std::uint64_t generation);
  void deliver(const Frame& frame);
  bool live(std::uint64_t generation) const { return generation_.load() == generation; }
  void reap_finished_locked();

  const double samplerate_hz_;
  const double dt_;
  const std::shared_ptr<Clock> clock_;
  const double t0_;

  AtomicShared<WaveFn> wave_fn_;
  std::atomic<double> speed_;
  std::atomic<double> amp_;
  std::atomic<double> offset_;
  std::atomic<std::int64_t> start_channel_;
  std::atomic<std::int64_t> num_channels_;
  AtomicShared<std::vector<int>> targets_;  // null: the contiguous range
  std::atomic<bool> async_mode_;
  AtomicShared<std::string> group_mode_;
  std::atomic<std::int64_t> group_size_;
  std::atomic<double> phase_spread_;
  std::atomic<double> phase_offset_rad_;
  AtomicShared<Callback> callback_;
  AtomicShared<std::shared_ptr<FrameTransport>> transport_;
  std::atomic<double> last_frame_time_{0.0};
  AtomicShared<std::vector<double>> last_group_levels_;

  // Run flag, and the number of the one loop allowed to produce frames; a loop whose number is
  // no longer current ends at its next check. Both change under sleep_mutex_ so a waiting loop
  // cannot miss the wake-up.
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> generation_{0};

  // Guards current_ and stale_ (threads that outlived stop's wait, joined later).
  std::mutex lifecycle_mutex_;
  std::optional<LoopThread> current_;
  std::vector<LoopThread> stale_;
  // Held by a loop from its generation check to the end of its frame's delivery, so a replaced
  // loop can never deliver after a new one has begun.
  std::mutex produce_mutex_;
  // Leaf: the loop's timed wait between frames.
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
};

}  // namespace ondula

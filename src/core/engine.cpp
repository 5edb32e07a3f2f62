#include "core/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numbers>

#include "base/console.h"

namespace ondula {
namespace {

std::shared_ptr<const std::vector<int>> targets_or_none(std::optional<std::vector<int>> targets) {
  if (!targets || targets->empty()) return nullptr;
  return std::make_shared<const std::vector<int>>(std::move(*targets));
}

constexpr double kStopWaitSeconds = 0.5;

// Phase of the channels of group g among G: the offset plus the spread share of 2 pi g / G.
double group_phase(std::int64_t g, std::int64_t groups, double spread, double offset_rad) {
  const double base = groups > 1 ? TAU * static_cast<double>(g) / static_cast<double>(groups) : 0.0;
  return offset_rad + spread * base;
}

struct PhaseTable {
  std::int64_t groups = -1;
  double spread = 0.0;
  double offset_rad = 0.0;
  std::vector<double> phase;
};
// More groups than channels never occur with Backend; beyond this, phases are computed as needed.
constexpr std::int64_t kMaxCachedGroups = 4 * LFO_CHANNELS;

}  // namespace

LFOEngine::LFOEngine(double samplerate_hz, WaveFn wave_fn, double speed, double amp, double offset,
                     std::int64_t start_channel, std::int64_t num_channels, bool async_mode,
                     LFOEngineOptions options)
    : samplerate_hz_(samplerate_hz),
      dt_(1.0 / samplerate_hz),
      clock_(options.clock ? std::move(options.clock) : system_clock()),
      t0_(clock_->monotonic()),
      wave_fn_(std::make_shared<const WaveFn>(wave_fn)),
      speed_(speed),
      amp_(amp),
      offset_(offset),
      start_channel_(start_channel),
      num_channels_(num_channels),
      targets_(targets_or_none(std::move(options.targets))),
      async_mode_(async_mode),
      group_mode_(std::make_shared<const std::string>(std::move(options.group_mode))),
      group_size_(std::max<std::int64_t>(1, options.group_size)),
      phase_spread_(options.phase_spread),
      phase_offset_rad_(options.phase_offset_rad),
      callback_(options.callback ? std::make_shared<const Callback>(std::move(options.callback))
                                 : nullptr),
      last_group_levels_(std::make_shared<const std::vector<double>>()) {}

LFOEngine::~LFOEngine() {
  stop();
  std::lock_guard lock(lifecycle_mutex_);
  for (auto& t : stale_)
    t.thread.join();
  stale_.clear();
}

void LFOEngine::reap_finished_locked() {
  std::erase_if(stale_, [](LoopThread& t) {
    if (t.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    t.thread.join();
    return true;
  });
}

void LFOEngine::start() {
  std::lock_guard lock(lifecycle_mutex_);
  reap_finished_locked();
  if (running_.load()) return;
  std::uint64_t generation;
  {
    std::lock_guard sleep(sleep_mutex_);
    generation = generation_.load() + 1;
    generation_.store(generation);
    running_.store(true);
  }
  std::promise<void> done;
  LoopThread t;
  t.done = done.get_future();
  t.thread = std::thread([this, generation, done = std::move(done)]() mutable {
    loop(generation);
    done.set_value();
  });
  current_ = std::move(t);
}

void LFOEngine::stop() {
  std::lock_guard lock(lifecycle_mutex_);
  {
    std::lock_guard sleep(sleep_mutex_);
    running_.store(false);
    generation_.store(generation_.load() + 1);
  }
  sleep_cv_.notify_all();
  if (current_) {
    const auto waited = current_->done.wait_for(std::chrono::duration<double>(kStopWaitSeconds));
    if (waited == std::future_status::ready) {
      current_->thread.join();
    } else {
      stale_.push_back(std::move(*current_));
    }
    current_.reset();
  }
  reap_finished_locked();
}

void LFOEngine::set_transport(std::shared_ptr<FrameTransport> transport) {
  transport_.store(
      transport ? std::make_shared<const std::shared_ptr<FrameTransport>>(std::move(transport))
                : nullptr);
}

void LFOEngine::set_callback(Callback callback) {
  callback_.store(callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr);
}

void LFOEngine::set_targets(std::optional<std::vector<int>> targets) {
  targets_.store(targets_or_none(std::move(targets)));
}

std::optional<std::vector<int>> LFOEngine::targets() const {
  auto t = targets_.load();
  if (!t) return std::nullopt;
  return *t;
}

void LFOEngine::set_speed(double hz) {
  speed_.store(hz);
}

void LFOEngine::set_params(const LFOEngineParams& p) {
  if (auto s = p.rate_hz ? p.rate_hz : p.frequency ? p.frequency : p.freq ? p.freq : p.speed) {
    speed_.store(*s);
  }
  if (p.amp) amp_.store(*p.amp);
  if (p.offset) offset_.store(*p.offset);
  if (p.wave_fn) wave_fn_.store(std::make_shared<const WaveFn>(*p.wave_fn));
  if (p.start_channel) start_channel_.store(*p.start_channel);
  if (p.num_channels) num_channels_.store(*p.num_channels);
  if (p.async_mode) async_mode_.store(*p.async_mode);
  if (p.group_mode) group_mode_.store(std::make_shared<const std::string>(*p.group_mode));
  if (p.group_size) group_size_.store(std::max<std::int64_t>(1, *p.group_size));
  if (p.phase_spread) phase_spread_.store(*p.phase_spread);
  if (p.phase_offset_deg) {
    phase_offset_rad_.store(*p.phase_offset_deg * std::numbers::pi / 180.0);
  } else if (p.phase_offset_rad) {
    phase_offset_rad_.store(*p.phase_offset_rad);
  }
}

LFOEngine::Frame LFOEngine::_compute_frame() {
  auto levels = std::make_shared<LFOFrame>();
  levels->fill(0);
  const double t = clock_->monotonic() - t0_;
  last_frame_time_.store(t);

  // Each field is read once, so the whole frame uses one value of each.
  const auto targets = targets_.load();
  const auto wave = wave_fn_.load();
  const double speed = speed_.load();
  const double amp = amp_.load();
  const double offset = offset_.load();
  const double spread = phase_spread_.load();
  const double offset_rad = phase_offset_rad_.load();
  const std::int64_t groups =
      async_mode_.load() ? std::max<std::int64_t>(1, group_size_.load()) : 1;

  std::vector<double> sums(static_cast<std::size_t>(groups), 0.0);
  std::vector<std::int64_t> counts(static_cast<std::size_t>(groups), 0);
  double total = 0.0;
  std::int64_t n = 0;
  std::int64_t g = 0;  // n mod groups, kept without a division per channel
  const WaveFn& w = *wave;
  LFOFrame& out = *levels;
  // Channel phases by group, kept between frames while the phase settings stay the same.
  thread_local PhaseTable table;
  const std::int64_t used_groups = std::min<std::int64_t>(groups, kMaxCachedGroups);
  if (table.groups != groups || table.spread != spread || table.offset_rad != offset_rad) {
    table.groups = groups;
    table.spread = spread;
    table.offset_rad = offset_rad;
    table.phase.resize(static_cast<std::size_t>(used_groups));
    for (std::int64_t k = 0; k < used_groups; ++k)
      table.phase[static_cast<std::size_t>(k)] = group_phase(k, groups, spread, offset_rad);
  }
  auto put = [&](std::int64_t channel) {
    const double phase = g < used_groups ? table.phase[static_cast<std::size_t>(g)]
                                         : group_phase(g, groups, spread, offset_rad);
    const int v = w(t, speed, amp, offset, phase);
    const std::uint8_t byte = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    out[static_cast<std::size_t>(channel - 1)] = byte;
    total += byte;
    sums[static_cast<std::size_t>(g)] += byte;
    ++counts[static_cast<std::size_t>(g)];
    ++n;
    if (++g == groups) g = 0;
  };
  if (targets) {
    for (int c : *targets) {
      if (c >= 1 && c <= LFO_CHANNELS) put(c);
    }
  } else {
    const std::int64_t s = std::max<std::int64_t>(1, start_channel_.load());
    const std::int64_t count = std::max<std::int64_t>(0, num_channels_.load());
    const std::int64_t last = std::min<std::int64_t>(LFO_CHANNELS, s + count - 1);
    for (std::int64_t c = s; c <= last; ++c)
      put(c);
  }

  Frame frame;
  frame.levels = std::move(levels);
  if (n == 0) {
    last_group_levels_.store(std::make_shared<const std::vector<double>>());
    return frame;
  }
  frame.has_channels = true;
  frame.mean = total / static_cast<double>(n);
  auto group_levels = std::make_shared<std::vector<double>>(static_cast<std::size_t>(groups), 0.0);
  for (std::size_t g = 0; g < sums.size(); ++g) {
    if (counts[g] > 0) (*group_levels)[g] = sums[g] / static_cast<double>(counts[g]);
  }
  last_group_levels_.store(std::move(group_levels));
  return frame;
}

void LFOEngine::deliver(const Frame& frame) {
  if (frame.has_channels) {
    if (auto transport = transport_.load()) {
      try {
        (*transport)->send(*frame.levels);
      } catch (const std::exception& e) {
        console_line(std::string("[LFOEngine] transport error: ") + e.what());
      } catch (...) {
        console_line("[LFOEngine] transport error: unknown error");
      }
    }
  }
  if (auto callback = callback_.load()) {
    try {
      (*callback)(frame.levels, frame.mean);
    } catch (...) {
      // A consumer's failure never stops the engine.
    }
  }
}

void LFOEngine::_produce_frame() {
  deliver(_compute_frame());
}

void LFOEngine::loop(std::uint64_t generation) {
  using seconds = std::chrono::duration<double>;
  double prev = clock_->monotonic();
  while (live(generation)) {
    const double elapsed = clock_->monotonic() - prev;
    if (elapsed < dt_) {
      std::unique_lock sleep(sleep_mutex_);
      sleep_cv_.wait_for(sleep, seconds(dt_ - elapsed), [&] { return !live(generation); });
    }
    prev = clock_->monotonic();
    std::lock_guard produce(produce_mutex_);
    if (!live(generation)) break;
    Frame frame;
    try {
      frame = _compute_frame();
    } catch (...) {
      // A failing wave function ends the loop; the engine stays silent until stop and start.
      return;
    }
    // A loop replaced while it computed drops its frame: only the current loop delivers.
    if (!live(generation)) break;
    deliver(frame);
  }
}

}  // namespace ondula

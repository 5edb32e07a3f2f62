#include "model/engine.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <exception>
#include <numbers>

#include "base/console.h"
#include "base/quietly.h"

namespace ondula {
namespace {

std::shared_ptr<const std::vector<int>> targets_or_none(std::optional<std::vector<int>> targets) {
  if (!targets || targets->empty()) return nullptr;
  return std::make_shared<const std::vector<int>>(std::move(*targets));
}

constexpr double kStopWaitSeconds = 0.5;

// Phase of the channels of group g among G: the offset plus the spread share of 2 pi g / G.
double group_phase(std::int64_t g, std::int64_t groups, double spread, double offset_rad) {
  const double base =
      groups > 1 ? kTau * static_cast<double>(g) / static_cast<double>(groups) : 0.0;
  return offset_rad + spread * base;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The per-thread working set of a frame. Every channel of a phase group gets the same level, so
// a frame evaluates the wave once per distinct phase of the groups in use (once in all when the
// spread is 0), not once per channel. The phases stay while the settings that make them do; the
// buffers keep their size, so a steady engine allocates nothing here.
struct FrameScratch {
  std::int64_t groups = -1;
  std::size_t used = 0;  // groups that have channels: min(groups, channel count)
  double spread = 0.0;
  double offset_rad = 0.0;
  std::vector<double> phases;       // distinct phases, in group order
  std::vector<std::size_t> which;   // group -> its phase in `phases`
  std::vector<int> levels;          // the wave at each of `phases`
  std::vector<std::uint8_t> bytes;  // group -> its channels' byte

  void prepare(std::int64_t g_count, std::size_t in_use, double spr, double off) {
    if (g_count == groups && in_use == used && same_bits(spr, spread) &&
        same_bits(off, offset_rad)) {
      return;
    }
    groups = g_count;
    used = in_use;
    spread = spr;
    offset_rad = off;
    phases.clear();
    which.resize(used);
    for (std::size_t g = 0; g < used; ++g) {
      const double ph = group_phase(static_cast<std::int64_t>(g), groups, spread, offset_rad);
      // Same bits, same arguments, same level: the wave is a function of its arguments.
      if (phases.empty() || !same_bits(ph, phases.back())) phases.push_back(ph);
      which[g] = phases.size() - 1;
    }
    levels.resize(phases.size());
    bytes.resize(used);
  }
};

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
    ::pthread_setname_np(::pthread_self(), "LFOEngine");  // as ps and top show it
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
  if (p.speed) speed_.store(*p.speed);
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

LFOEngine::Frame LFOEngine::compute_frame() {
  auto levels = std::make_shared<LFOFrame>();  // value-initialised: all zero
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

  // The channel list: the valid targets in order (duplicates stay), else the range.
  auto valid = [](int c) { return c >= 1 && c <= kLfoChannels; };
  std::int64_t first = 1;
  std::int64_t last = 0;
  std::size_t n = 0;
  if (targets) {
    n = static_cast<std::size_t>(std::count_if(targets->begin(), targets->end(), valid));
  } else {
    first = std::max<std::int64_t>(1, start_channel_.load());
    const std::int64_t count = std::max<std::int64_t>(0, num_channels_.load());
    last = std::min<std::int64_t>(kLfoChannels, first + count - 1);
    n = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
  }

  Frame frame;
  frame.levels = levels;
  if (n == 0) {
    last_group_levels_.store(std::make_shared<const std::vector<double>>());
    return frame;
  }

  // Channel i belongs to group i mod G, so only the first min(G, n) groups have channels.
  thread_local FrameScratch scratch;
  const std::size_t used =
      static_cast<std::size_t>(std::min<std::int64_t>(groups, static_cast<std::int64_t>(n)));
  scratch.prepare(groups, used, spread, offset_rad);
  wave->at_phases(t, speed, amp, offset, scratch.phases, scratch.levels);
  for (std::size_t g = 0; g < used; ++g) {
    const int v = scratch.levels[scratch.which[g]];
    scratch.bytes[g] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }

  // Whole levels add up exactly, so the sum does not depend on the order of the channels.
  LFOFrame& out = *levels;
  std::uint64_t total = 0;
  std::size_t g = 0;
  auto put = [&](std::int64_t channel) {
    const std::uint8_t byte = scratch.bytes[g];
    out[static_cast<std::size_t>(channel - 1)] = byte;
    total += byte;
    if (++g == used) g = 0;
  };
  if (targets) {
    for (int c : *targets) {
      if (valid(c)) put(c);
    }
  } else {
    for (std::int64_t c = first; c <= last; ++c)
      put(c);
  }

  frame.has_channels = true;
  frame.mean = static_cast<double>(total) / static_cast<double>(n);
  // A group's level is the mean of equal bytes: the byte itself; groups without channels read 0.
  auto group_levels = std::make_shared<std::vector<double>>(static_cast<std::size_t>(groups), 0.0);
  std::copy(scratch.bytes.begin(), scratch.bytes.end(), group_levels->begin());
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
    // A consumer's failure never stops the engine; the next frame is handed over as usual.
    quietly([&] { (*callback)(frame.levels, frame.mean); });
  }
}

void LFOEngine::produce_frame() {
  deliver(compute_frame());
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
      frame = compute_frame();
    } catch (const std::exception& e) {
      // A failing wave function ends the loop; the engine stays silent until stop and start.
      console_line(std::string("[LFOEngine] frame failed, engine halted: ") + e.what());
      return;
    }
    // A loop replaced while it computed drops its frame: only the current loop delivers.
    if (!live(generation)) break;
    deliver(frame);
  }
}

}  // namespace ondula

// Backend: the global generator controls, start and stop, and the engine's frame hand-over.
#include <algorithm>
#include <climits>
#include <numbers>

#include "base/console.h"
#include "core/backend.h"

namespace ondula {
namespace {

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

double deg_to_rad(double deg) {
  return deg * std::numbers::pi / 180.0;
}

}  // namespace

// Each setter converts before it stores, so a value that does not convert changes nothing; the
// store and the engine update happen under one hold of mutex_, so concurrent setters reach the
// engine in the order they reached the store.

template <typename T>
void Backend::store_wave_value(T& field, T value) {
  Lock lock(mutex_);
  field = std::move(value);
  reapply_wave();
}

template <typename T>
void Backend::store_engine_value(T& field, T value, const LFOEngineParams& params) {
  Lock lock(mutex_);
  field = std::move(value);
  if (engine_) engine_->set_params(params);
}

void Backend::set_wave(const Value& name) {
  const std::string lower = name.is_none() ? std::string() : to_lower(name.to_text());
  const std::string shape = lower == "linear" ? "linear" : "curved";
  store_wave_value(shape_name_, shape);
  changes_.publish("/ondula/wave", shape);
}

void Backend::set_speed(const Value& speed) {
  const double v = speed.to_real();
  Lock lock(mutex_);
  speed_ = v;
  apply_speed_to_engine();
  changes_.publish("/ondula/speed", v);
}

void Backend::set_amp(const Value& amp) {
  const double v = amp.to_real();
  store_engine_value(amp_, v, {.amp = v});
  changes_.publish("/ondula/amp", v);
}

void Backend::set_offset(const Value& offset) {
  const double v = offset.to_real();
  store_engine_value(offset_, v, {.offset = v});
  changes_.publish("/ondula/offset", v);
}

void Backend::set_async(const Value& on) {
  const bool v = on.truthy();
  store_engine_value(async_mode_, v, {.async_mode = v});
}

void Backend::set_group_mode(const std::string& mode) {
  store_engine_value(group_mode_, mode, {.group_mode = mode});
}

void Backend::set_group_size(const Value& size) {
  const int v = static_cast<int>(std::clamp<std::int64_t>(size.to_integer(), 1, INT_MAX));
  store_engine_value(group_size_, v, {.group_size = v});
}

void Backend::set_env_rise(const Value& v) {
  const double x = clamp01(v.to_real());
  store_wave_value(env_rise_, x);
  changes_.publish("/ondula/env/rise", x);
}

void Backend::set_env_high(const Value& v) {
  const double x = clamp01(v.to_real());
  store_wave_value(env_high_, x);
  changes_.publish("/ondula/env/high", x);
}

void Backend::set_env_fall(const Value& v) {
  const double x = clamp01(v.to_real());
  store_wave_value(env_fall_, x);
  changes_.publish("/ondula/env/fall", x);
}

void Backend::set_env_low(const Value& v) {
  const double x = clamp01(v.to_real());
  store_wave_value(env_low_, x);
  changes_.publish("/ondula/env/low", x);
}

void Backend::set_blackout(const Value& level01) {
  const double x = clamp01(level01.to_real());
  store_wave_value(blackout_dmx_, x * 255.0);
  changes_.publish("/ondula/blackout", x);
}

void Backend::set_gate_blackout(const Value& on) {
  const bool flag = on.truthy();
  store_wave_value(gate_blackout_, flag);
  changes_.publish("/ondula/gate", flag);
}

void Backend::set_noiser_enabled(const Value& on) {
  const bool flag = on.truthy();
  store_wave_value(noiser_enabled_, flag);
  changes_.publish("/ondula/noiser/enabled", flag);
}

void Backend::set_noiser_depth(const Value& depth) {
  const double x = clamp01(depth.to_real());
  Lock lock(mutex_);
  noiser_depth_ = x;
  if (noiser_enabled_) reapply_wave();
  changes_.publish("/ondula/noiser/depth", x);
}

void Backend::set_noiser_rate(const Value& rate_hz) {
  const double x = std::max(0.01, rate_hz.to_real());
  Lock lock(mutex_);
  noiser_rate_ = x;
  if (noiser_enabled_) reapply_wave();
  changes_.publish("/ondula/noiser/rate", x);
}

void Backend::set_phase_spread(const Value& spread) {
  const double x = clamp01(spread.to_real());
  Lock lock(mutex_);
  phase_spread_ = x;
  apply_phase_to_engine();
  changes_.publish("/ondula/phase/spread", x);
}

void Backend::set_phase_offset_deg(const Value& degrees) {
  const double x = degrees.to_real();
  Lock lock(mutex_);
  phase_offset_deg_ = x;
  apply_phase_to_engine();
  changes_.publish("/ondula/phase/offset", x);
}

void Backend::reapply_wave() {
  Lock lock(mutex_);
  if (engine_) engine_->set_params({.wave_fn = engine_wave_fn()});
}

void Backend::apply_speed_to_engine() {
  Lock lock(mutex_);
  if (engine_) engine_->set_speed(speed_);
}

void Backend::apply_phase_to_engine() {
  Lock lock(mutex_);
  if (engine_) {
    engine_->set_params(
        {.phase_spread = phase_spread_, .phase_offset_rad = deg_to_rad(phase_offset_deg_)});
  }
}

void Backend::start() {
  rebuild_attr_lanes_all();
  std::shared_ptr<LFOEngine> engine;
  {
    Lock lock(mutex_);
    const WaveFn w = engine_wave_fn();
    if (!engine_) {
      engine_ = std::make_shared<LFOEngine>(
          20.0, w, speed_, amp_, offset_, start_channel_, num_channels_, true,
          LFOEngineOptions{
              .callback = [this](std::shared_ptr<const LFOFrame> frame,
                                 double mean) { on_value_update(std::move(frame), mean); },
              .targets = active_channels_seq_,
              .group_mode = group_mode_,
              .group_size = group_size_,
              .clock = clock_,
          });
    } else {
      engine_->set_params({.amp = amp_,
                           .offset = offset_,
                           .wave_fn = w,
                           .start_channel = start_channel_,
                           .num_channels = num_channels_,
                           .async_mode = true,
                           .group_mode = group_mode_,
                           .group_size = group_size_});
      engine_->set_targets(active_channels_seq_);
    }
    apply_speed_to_engine();
    apply_phase_to_engine();
    engine_->set_transport(nullptr);
    engine = engine_;
  }
  set_visualizer_paused(false);
  engine->start();
  console_line("[Backend] LFO started (programmer only).");
}

void Backend::stop() {
  std::shared_ptr<LFOEngine> engine;
  {
    Lock lock(mutex_);
    engine = engine_;
  }
  // Waits up to 0.5 s for the loop: never while holding mutex_.
  if (engine) engine->stop();
  set_visualizer_paused(true);
  console_line("[Backend] LFO stopped.");
}

void Backend::on_value_update(std::shared_ptr<const LFOFrame> frame, double mean) {
  if (frame) last_frame_.store(std::move(frame));
  current_value_.store(mean);
}

double Backend::current_value() const {
  return current_value_.load();
}

std::vector<std::uint8_t> Backend::last_frame() const {
  const auto frame = last_frame_.load();
  if (!frame) return std::vector<std::uint8_t>(kLfoChannels, 0);
  return {frame->begin(), frame->end()};
}

std::shared_ptr<LFOEngine> Backend::engine() const {
  Lock lock(mutex_);
  return engine_;
}

std::vector<double> Backend::get_programmer_values01() const {
  std::vector<int> channels = active_channels_seq();
  if (channels.empty()) channels = {1};
  const auto frame = last_frame_.load();
  std::vector<double> out;
  out.reserve(channels.size());
  for (int c : channels) {
    double v = 0.0;
    if (frame && c >= 1 && c <= kLfoChannels) v = (*frame)[static_cast<std::size_t>(c - 1)] / 255.0;
    out.push_back(clamp01(v));
  }
  return out;
}

}  // namespace ondula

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

// A write converts before it stores, so a value that does not convert changes nothing; the
// store, the engine update and the change told happen under one hold of mutex_, so concurrent
// writes reach the engine and the hub in the order they reached the store.

template <typename T>
void Backend::store_engine_value(T& field, T value, const LFOEngineParams& params) {
  Lock lock(mutex_);
  field = std::move(value);
  if (engine_) engine_->set_params(params);
}

void Backend::write_generator(const ParamRow& row, const Value& value) {
  Value taken;
  if (row.type == "T") {
    taken = value.truthy();
  } else if (!row.choices.empty()) {
    const std::string word = value.is_none() ? std::string() : to_lower(value.to_text());
    std::string_view rest = row.choices;
    std::string_view pick = rest.substr(0, rest.find('|'));
    while (!rest.empty()) {
      const std::string_view choice = rest.substr(0, rest.find('|'));
      if (choice == word) pick = choice;
      rest.remove_prefix(std::min(rest.size(), choice.size() + 1));
    }
    taken = std::string(pick);
  } else {
    double x = value.to_real();
    // NaN reads as the bottom of the range, as a wave cannot use it.
    if (row.clamp) x = std::max(row.clamp->min, std::min(x, row.clamp->max));
    taken = x;
  }
  Lock lock(mutex_);
  generator_[param_index(row)] = taken;
  if (engine_) {
    switch (row.apply) {
      case ParamApply::wave:
        reapply_wave();
        break;
      case ParamApply::noise:
        if (generator_locked("noiser_enabled").truthy()) reapply_wave();
        break;
      case ParamApply::speed:
        apply_speed_to_engine();
        break;
      case ParamApply::amp:
        engine_->set_params({.amp = taken.to_real()});
        break;
      case ParamApply::offset:
        engine_->set_params({.offset = taken.to_real()});
        break;
      case ParamApply::phase:
        apply_phase_to_engine();
        break;
    }
  }
  changes_.publish(std::string(row.address), taken);
}

const Value& Backend::generator_locked(std::string_view key) const {
  return generator_[param_index(*find_group_param(key))];
}

ParamSet Backend::generator_set_locked() const {
  ParamSet set;
  for (const ParamRow& row : param_table()) {
    if (row.global_generator()) set.set(row.key, generator_[param_index(row)]);
  }
  return set;
}

// The setters the remote routes' lines name: each one write through the table.
void Backend::set_wave(const Value& name) {
  write("/ondula/wave", name);
}
void Backend::set_speed(const Value& speed) {
  write("/ondula/speed", speed);
}
void Backend::set_amp(const Value& amp) {
  write("/ondula/amp", amp);
}
void Backend::set_offset(const Value& offset) {
  write("/ondula/offset", offset);
}
void Backend::set_env_rise(const Value& v) {
  write("/ondula/env/rise", v);
}
void Backend::set_env_high(const Value& v) {
  write("/ondula/env/high", v);
}
void Backend::set_env_fall(const Value& v) {
  write("/ondula/env/fall", v);
}
void Backend::set_env_low(const Value& v) {
  write("/ondula/env/low", v);
}
void Backend::set_blackout(const Value& level01) {
  write("/ondula/blackout", level01);
}
void Backend::set_gate_blackout(const Value& on) {
  write("/ondula/gate", on);
}
void Backend::set_noiser_enabled(const Value& on) {
  write("/ondula/noiser/enabled", on);
}
void Backend::set_noiser_depth(const Value& depth) {
  write("/ondula/noiser/depth", depth);
}
void Backend::set_noiser_rate(const Value& rate_hz) {
  write("/ondula/noiser/rate", rate_hz);
}
void Backend::set_phase_spread(const Value& spread) {
  write("/ondula/phase/spread", spread);
}
void Backend::set_phase_offset_deg(const Value& degrees) {
  write("/ondula/phase/offset", degrees);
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

void Backend::reapply_wave() {
  Lock lock(mutex_);
  if (engine_) engine_->set_params({.wave_fn = engine_wave_fn()});
}

void Backend::apply_speed_to_engine() {
  Lock lock(mutex_);
  if (engine_) engine_->set_speed(generator_locked("speed").to_real());
}

void Backend::apply_phase_to_engine() {
  Lock lock(mutex_);
  if (engine_) {
    engine_->set_params(
        {.phase_spread = generator_locked("phase_spread").to_real(),
         .phase_offset_rad = deg_to_rad(generator_locked("phase_offset_deg").to_real())});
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
          20.0, w, generator_locked("speed").to_real(), generator_locked("amp").to_real(),
          generator_locked("offset").to_real(), start_channel_, num_channels_, true,
          LFOEngineOptions{
              .callback = [this](std::shared_ptr<const LFOFrame> frame,
                                 double mean) { on_value_update(std::move(frame), mean); },
              .targets = active_channels_seq_,
              .group_mode = group_mode_,
              .group_size = group_size_,
              .clock = clock_,
          });
    } else {
      engine_->set_params({.amp = generator_locked("amp").to_real(),
                           .offset = generator_locked("offset").to_real(),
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

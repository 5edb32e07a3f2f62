// Backend: the pausable time base, wave functions from parameters, evaluation of targets through
// the masters and the beat, and the visualizer's track set.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "base/quietly.h"
#include "core/backend.h"
#include "viz/scene.h"

namespace ondula {
namespace {

// A group's set with one target's overrides laid over it, read without copying either: the same
// answers as the merged copy, at no allocation per target.
struct MergedView {
  const ParamSet& group;
  const ParamSet* overrides;

  const Value* find(std::string_view key) const {
    if (overrides) {
      if (const Value* v = overrides->find(key)) return v;
    }
    return group.find(key);
  }
  double real_or(std::string_view key, double fallback) const {
    const Value* v = find(key);
    return v ? param_real(key, *v) : fallback;
  }
  bool truthy_or(std::string_view key, bool fallback) const {
    const Value* v = find(key);
    return v ? v->truthy() : fallback;
  }
};

struct PlainView {
  const ParamSet& set;
  const Value* find(std::string_view key) const { return set.find(key); }
  double real_or(std::string_view key, double fallback) const { return set.real_or(key, fallback); }
  bool truthy_or(std::string_view key, bool fallback) const { return set.truthy_or(key, fallback); }
};

template <typename View>
WaveFn wave_fn_from(const View& p) {
  const Value* wave = p.find("wave");
  // Text is used as it stands (the builder ignores case); anything else as its text form.
  std::string other;
  std::string_view shape = "curved";
  if (wave && !wave->is_none()) {
    if (const std::string* s = wave->text_if()) {
      shape = *s;
    } else {
      other = wave->to_text();
      shape = other;
    }
  }
  if (shape.empty()) shape = "curved";
  WaveFn base = make_segmented(shape, p.real_or("env_rise", 1.0), p.real_or("env_high", 0.0),
                               p.real_or("env_fall", 1.0), p.real_or("env_low", 0.0),
                               {.gate_blackout = p.truthy_or("gate_blackout", false),
                                .blackout_dmx = p.real_or("blackout", 0.0) * 255.0});
  if (p.truthy_or("noiser_enabled", false)) {
    const double depth = p.real_or("noiser_depth", 0.0);
    if (depth > 1e-6) {
      base = wrap_with_noise(base, std::clamp(depth, 0.0, 1.0),
                             std::max(0.01, p.real_or("noiser_rate", 8.0)));
    }
  }
  return base;
}

// What a target's evaluation reads from its merged set, read in the order the evaluation reads
// it, so text that is not a number fails on the same key as ever.
struct TargetParams {
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  double spread = 0.0;
  double off_deg = 0.0;
  WaveFn wave;
  double beats = 0.0;  // above 0: the cycle length in beats, the position coming from the beat
};

template <typename View>
TargetParams read_target_params(const View& p) {
  TargetParams r;
  r.speed = p.real_or("speed", 1.0);
  r.amp = p.real_or("amp", 127.5);
  r.offset = p.real_or("offset", 127.5);
  r.spread = p.real_or("phase_spread", 0.0);
  r.off_deg = p.real_or("phase_offset_deg", 0.0);
  r.wave = wave_fn_from(p);
  r.beats = p.real_or("beats", 0.0);
  return r;
}

// Position of target i of n in its cycle, 0..1. A group in beat mode counts cycles in beats, one
// that runs free in its speed over the master speed's time.
double cycle_position(const TargetParams& p, const EvalInstant& at, std::size_t i, std::size_t n) {
  const double phi = p.off_deg / 360.0 + p.spread * static_cast<double>(i) / static_cast<double>(n);
  const double x = (p.beats > 0.0 ? *at.beat / p.beats : p.speed * at.warped) + phi;
  return x - std::floor(x);
}

// The wave's level `s` at a target's position as its value 0..1, after the target's amp and
// offset and the master size.
double value01_of_level(const TargetParams& p, const EvalInstant& at, int s) {
  const double y = std::clamp(0.5 + (s - 127.5) / 255.0, 0.0, 1.0);
  const double swing = p.amp * at.master_size;
  const double level = std::clamp(p.offset + swing * (y - 0.5) * 2.0, 0.0, 255.0);
  return level / 255.0;
}

// The wave's level at a position: its cycle runs once over 0..1, around the middle of the range.
int level_at(const WaveFn& wave, double u) {
  return wave(u, 1.0, 127.5, 127.5, 0.0);
}

void levels_at(const WaveFn& wave, std::span<const double> u, std::span<int> out) {
  wave.at_times(u, 1.0, 127.5, 127.5, 0.0, out);
}

// The targets of a group that read the group's own set: evaluated together once the group's
// targets have been read. Kept by each thread that evaluates, so a tick allocates nothing.
struct SharedSetTargets {
  std::vector<std::size_t> index;
  std::vector<double> position;
  std::vector<int> level;

  void clear() {
    index.clear();
    position.clear();
  }
};

// A track's speed, amp and phase offset as the drawing reads them (position = speed * t + phase
// around the time base's reading), so the curve shows what goes out at that reading.
void follow_masters(Track& track, double beats, const EvalInstant& at) {
  double shift;  // cycles added to the track's own phase
  if (beats > 0.0) {
    track.speed = at.bpm / 60.0 / beats;
    shift = *at.beat / beats - track.speed * at.t;
  } else {
    shift = track.speed * (at.warped - at.master_speed * at.t);
    track.speed *= at.master_speed;
  }
  track.phase_offset_deg += 360.0 * (shift - std::floor(shift));
  track.amp *= at.master_size;
}

}  // namespace

void Backend::set_visualizer_paused(bool paused) {
  Lock lock(mutex_);
  const double now = clock_->monotonic();
  if (paused && !viz_paused_) {
    viz_paused_ = true;
    viz_pause_start_ = now;
    viz_pause_beat_.reset();
    if (beat_clock_) viz_pause_beat_ = beat_clock_->capture(now).beat;
  } else if (!paused && viz_paused_) {
    viz_paused_accum_ += viz_pause_start_ ? now - *viz_pause_start_ : 0.0;
    viz_pause_start_.reset();
    viz_paused_ = false;
  } else {
    return;
  }
  changes_.publish("/ondula/running", !paused);
}

bool Backend::running() const {
  Lock lock(mutex_);
  return !viz_paused_;
}

void Backend::reset_visualizer_timebase() {
  Lock lock(mutex_);
  viz_time0_ = clock_->monotonic();
  viz_paused_ = false;
  viz_pause_start_.reset();
  viz_paused_accum_ = 0.0;
  changes_.publish("/ondula/running", true);
  // The warped time restarts with the time base.
  warp_t0_ = 0.0;
  warp_w0_ = 0.0;
}

double Backend::viz_now() const {
  Lock lock(mutex_);
  const double now = clock_->monotonic();
  double pause = viz_paused_accum_;
  if (viz_paused_ && viz_pause_start_) pause += now - *viz_pause_start_;
  return now - viz_time0_ - pause;
}

WaveFn Backend::wave_fn_from_params(const ParamSet& params) {
  return wave_fn_from(PlainView{params});
}

WaveFn Backend::engine_wave_fn() const {
  Lock lock(mutex_);
  return wave_fn_from_params(generator_set_locked());
}

EvalInstant Backend::eval_instant_locked(double t) const {
  EvalInstant at;
  at.t = t;
  at.master_speed = master_speed_;
  at.warped = warp_w0_ + master_speed_ * (t - warp_t0_);
  at.master_size = master_size_;
  return at;
}

void Backend::need_beat_locked(EvalInstant& at) {
  if (at.beat) return;
  // The clock time of reading t while the time base runs; paused, it stands at the pause.
  const BeatTimeline line = beats().capture(at.t + viz_time0_ + viz_paused_accum_);
  at.bpm = line.bpm;
  if (!viz_paused_) {
    at.beat = line.beat;
    return;
  }
  if (!viz_pause_beat_) {
    viz_pause_beat_ = beats().capture(viz_pause_start_.value_or(clock_->monotonic())).beat;
  }
  at.beat = viz_pause_beat_;
}

void Backend::eval_group_locked(const std::string& name, EvalInstant& at, std::vector<double>& out,
                                std::optional<std::size_t> osc_targets) {
  out.clear();
  const AttributeGroup* group = find_group(attributes_, name);
  if (!group) return;
  const std::size_t n = osc_targets ? *osc_targets : osc_target_count(*group);
  if (n == 0) return;
  const ParamSet& own = ensure_params_locked(name);
  const auto it = attr_overrides_.find(name);
  eval_targets_locked(own, it == attr_overrides_.end() ? nullptr : &it->second, n, at, out);
}

void Backend::eval_targets_locked(const ParamSet& own,
                                  const std::map<std::int64_t, ParamSet>* overrides, std::size_t n,
                                  EvalInstant& at, std::vector<double>& out) {
  // Overrides by target number, walked alongside the targets; none: two equal empty iterators.
  std::map<std::int64_t, ParamSet>::const_iterator next_override{};
  std::map<std::int64_t, ParamSet>::const_iterator overrides_end{};
  if (overrides) {
    next_override = overrides->begin();
    overrides_end = overrides->end();
  }
  out.resize(n);
  // Targets without overrides all read the group's own set: it is read once, when the first of
  // them needs it, and its wave is looked at once for all of them.
  std::optional<TargetParams> group_params;
  thread_local SharedSetTargets shared;
  shared.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const auto number = static_cast<std::int64_t>(i + 1);
    while (next_override != overrides_end && next_override->first < number)
      ++next_override;
    const ParamSet* ovr = nullptr;
    if (next_override != overrides_end && next_override->first == number) {
      ovr = &next_override->second;
    }
    if (ovr && !ovr->empty()) {
      const TargetParams params = read_target_params(MergedView{own, ovr});
      if (params.beats > 0.0) need_beat_locked(at);
      const int s = level_at(params.wave, cycle_position(params, at, i, n));
      out[i] = value01_of_level(params, at, s);
    } else {
      if (!group_params) {
        group_params = read_target_params(PlainView{own});
        if (group_params->beats > 0.0) need_beat_locked(at);
      }
      shared.index.push_back(i);
      shared.position.push_back(cycle_position(*group_params, at, i, n));
    }
  }
  if (shared.index.empty()) return;
  shared.level.resize(shared.index.size());
  levels_at(group_params->wave, shared.position, shared.level);
  for (std::size_t k = 0; k < shared.index.size(); ++k)
    out[shared.index[k]] = value01_of_level(*group_params, at, shared.level[k]);
}

std::vector<double> Backend::eval_group_values01_by_index(std::string_view group, double t) {
  Lock lock(mutex_);
  std::vector<double> out;
  EvalInstant at = eval_instant_locked(t);
  eval_group_locked(normalize_group_name(group), at, out);
  return out;
}

std::vector<double> Backend::eval_attr_values01(std::string_view group, std::optional<Value> t) {
  const double at = t ? t->to_real() : clock_->monotonic();
  return eval_group_values01_by_index(group, at);
}

Rgb Backend::color_for_attr(std::string_view group) {
  const std::string upper = to_upper(group);
  std::string_view last = upper;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  last = trim(last);
  for (const auto& entry : kAttrColors) {
    if (entry.name == last) return entry.color;
  }
  return kDefaultAttrColor;
}

TrackSet Backend::get_visualizer_tracks() {
  Lock lock(mutex_);
  TrackSet set;
  std::vector<double> beats;  // each track's, applied once "now" is known
  const std::string active = active_attr_ ? to_upper(*active_attr_) : std::string();
  for (const auto& group : attributes_) {
    const std::size_t n = osc_target_count(group);
    if (n == 0) continue;
    const Rgb color = color_for_attr(group.name);
    if (group.name == active) {
      for (std::size_t i = 0; i < n; ++i) {
        ParamSet p = merge_params_for_index(group.name, static_cast<std::int64_t>(i + 1));
        const double spread = p.real_or("phase_spread", 0.0);
        const double off_deg = p.real_or("phase_offset_deg", 0.0) +
                               spread * 360.0 * static_cast<double>(i) / static_cast<double>(n);
        p.set("phase_spread", 0.0);
        p.set("phase_offset_deg", off_deg);
        // Each target its own shade of the group's colour, so two pans never look alike.
        const Rgb shade = member_shade(color, static_cast<int>(i), static_cast<int>(n));
        set.tracks.push_back({group.name + std::to_string(i + 1), shade, wave_fn_from_params(p),
                              p.real_or("speed", 1.0), p.real_or("amp", 127.5),
                              p.real_or("offset", 127.5), 0.0, off_deg, 1});
        beats.push_back(p.real_or("beats", 0.0));
      }
    } else {
      const ParamSet p = merge_params_for_index(group.name, 1);
      set.tracks.push_back({group.name, color, wave_fn_from_params(p), p.real_or("speed", 1.0),
                            p.real_or("amp", 127.5), p.real_or("offset", 127.5),
                            p.real_or("phase_spread", 0.0), p.real_or("phase_offset_deg", 0.0),
                            static_cast<int>(n)});
      beats.push_back(p.real_or("beats", 0.0));
    }
  }
  set.offset_line = generator_locked("offset").to_real();
  set.now = viz_now();
  EvalInstant at = eval_instant_locked(set.now);
  for (std::size_t k = 0; k < set.tracks.size(); ++k) {
    if (beats[k] > 0.0) need_beat_locked(at);
    follow_masters(set.tracks[k], beats[k], at);
  }
  return set;
}

void Backend::notify_visualizer_tracks_changed() {
  std::shared_ptr<Visualizer> viz;
  int lanes;
  {
    Lock lock(mutex_);
    viz = visualizer_;
    lanes = std::max(1, num_channels_);
  }
  if (!viz) return;
  // The visualizer is cosmetic: a refresh that fails leaves it a frame behind, never the caller.
  if (auto* c = viz::capability<viz::RequestTracksRefresh>(viz.get())) {
    quietly([&] { c->request_tracks_refresh(); });
  }
  hint_visualizer(viz, lanes);
}

}  // namespace ondula

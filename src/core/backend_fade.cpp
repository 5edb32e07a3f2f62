// Backend: fades between looks, the intensity master and the master blackout.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/quietly.h"
#include "core/backend.h"
#include "core/crossfade.h"
#include "core/intensity.h"
#include "core/tick_plan.h"

namespace ondula {
namespace {

double number_or_throw(const Value& value, std::string_view what) {
  const std::optional<double> d = value.try_real();
  if (!d || std::isnan(*d)) {
    throw std::invalid_argument(fmt::format("{} must be a number, not {}", what, value.repr()));
  }
  return *d;
}

}  // namespace

void Backend::set_master_intensity(const Value& factor) {
  const double level = std::clamp(number_or_throw(factor, "master intensity"), 0.0, 1.0);
  Lock lock(mutex_);
  master_intensity_ = level;
  changes_.publish("/ondula/master/intensity", level);
}

void Backend::set_master_blackout(const Value& on) {
  const bool flag = on.truthy();
  Lock lock(mutex_);
  master_blackout_ = flag;
  changes_.publish("/ondula/master/blackout", std::int64_t{flag ? 1 : 0});
}

bool Backend::is_intensity(std::string_view group) {
  Lock lock(mutex_);
  const std::string name = normalize_group_name(group);
  const AttributeGroup* found = find_group(attributes_, name);
  const auto own = attr_params_.find(name);
  const ParamSet* set = own == attr_params_.end() ? nullptr : &own->second;
  return found ? is_intensity_group(*found, set) : marked_intensity(set);
}

void Backend::set_fade_time(const Value& seconds) {
  const double s = std::clamp(number_or_throw(seconds, "fade time"), 0.0, kMaxFadeS);
  Lock lock(mutex_);
  fade_time_s_ = s;
  changes_.publish("/ondula/effect/fade", s);
}

bool Backend::fading() const {
  Lock lock(mutex_);
  return fade_ && !fade_->over(clock_->monotonic());
}

void Backend::begin_fade(double seconds) {
  Lock lock(mutex_);
  const double now = clock_->monotonic();
  if (!(seconds > 0.0)) {
    if (fade_) {
      fade_.reset();
      ++fade_generation_;
    }
    return;
  }
  seconds = std::min(seconds, kMaxFadeS);
  std::vector<Crossfade::Source> from;
  std::vector<double> held;
  std::vector<Crossfade::LookGroup> look;
  if (fade_ && !fade_->over(now) && wire_ticked_) {
    // A recall during a fade: from the levels that went out last, each held.
    from = wire_sources_;
    held = wire_levels_;
  } else {
    // From the look that plays, which goes on moving under the fade.
    for (const AttributeGroup& group : attributes_) {
      Crossfade::LookGroup copy{.first = from.size(), .targets = 0, .own = {}, .overrides = {}};
      copy.own = ensure_params_locked(group.name);
      if (const auto it = attr_overrides_.find(group.name); it != attr_overrides_.end())
        copy.overrides = it->second;
      const bool intensity = is_intensity_group(group, &copy.own);
      for (const AttributeTarget& target : group.targets) {
        if (!target.is_osc()) continue;
        from.push_back({target, intensity});
        ++copy.targets;
      }
      if (copy.targets > 0) look.push_back(std::move(copy));
    }
  }
  fade_ =
      std::make_unique<Crossfade>(now, seconds, std::move(from), std::move(held), std::move(look));
  if (!fade_->look().empty()) {
    // What the old look plays at the recall is what a dropped target that holds keeps. A look
    // that cannot be evaluated holds at 0 rather than failing the recall.
    EvalInstant at = eval_instant_locked(viz_now());
    eval_fade_from_locked(at);
    fade_->hold_levels();
  }
  ++fade_generation_;
}

void Backend::eval_fade_from_locked(EvalInstant& at) {
  std::vector<double>& levels = fade_->from_levels();
  thread_local std::vector<double> group_levels;
  for (const Crossfade::LookGroup& group : fade_->look()) {
    // A group of the old look that cannot be evaluated (text where a number is read) keeps
    // its last levels, 0 at first: the old look is on its way out, and the new one's groups
    // say their own failures on every tick.
    quietly([&] {
      eval_targets_locked(group.own, group.overrides.empty() ? nullptr : &group.overrides,
                          group.targets, at, group_levels);
      std::copy(group_levels.begin(), group_levels.end(),
                levels.begin() + static_cast<std::ptrdiff_t>(group.first));
    });
  }
}

void Backend::make_tick_plan_locked() {
  wire_sources_.clear();
  plan_rig_intensity_.clear();
  for (const AttributeGroup& group : attributes_) {
    const auto own = attr_params_.find(group.name);
    const bool by_rig = intensity_by_rig(group);
    const bool intensity =
        by_rig || marked_intensity(own == attr_params_.end() ? nullptr : &own->second);
    bool any = false;
    for (const AttributeTarget& target : group.targets) {
      if (!target.is_osc()) continue;
      wire_sources_.push_back({target, intensity});
      any = true;
    }
    // One entry per group of the plan, which leaves out groups without OSC targets.
    if (any) plan_rig_intensity_.push_back(by_rig ? 1 : 0);
  }
  plan_has_dropped_ = false;
  if (fade_) {
    fade_->match(wire_sources_);
    if (!fade_->dropped().empty()) {
      AttributeMap groups = attributes_;
      AttributeGroup dropped{.name = {}, .targets = {}};
      for (const std::size_t s : fade_->dropped()) {
        dropped.targets.push_back(fade_->from()[s].target);
        wire_sources_.push_back(fade_->from()[s]);
      }
      groups.push_back(std::move(dropped));
      // The same groups for each form a destination may take: one evaluation fills both.
      tick_plan_ = std::make_unique<TickPlan>(groups, false, targets_version_);
      blob_plan_ = std::make_unique<TickPlan>(groups, true, targets_version_);
      plan_has_dropped_ = true;
    }
  }
  if (!plan_has_dropped_) {
    tick_plan_ = std::make_unique<TickPlan>(attributes_, false, targets_version_);
    blob_plan_ = std::make_unique<TickPlan>(attributes_, true, targets_version_);
  }
  plan_fade_generation_ = fade_generation_;
  wire_levels_.assign(wire_sources_.size(), 0.0);
  wire_ticked_ = false;
}

}  // namespace ondula

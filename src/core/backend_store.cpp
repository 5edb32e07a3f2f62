// Backend: the attribute store, parameter sets and per-target overrides.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/quietly.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "core/intensity.h"
#include "core/output_pacer.h"
#include "core/param_table.h"
#include "core/target_record.h"
#include "core/tick_plan.h"
#include "osc/osc_out.h"

namespace ondula {
namespace {

// Whether `uid` reads name + "#" + ordinal, checked without building that text.
bool is_ordinal_uid(std::string_view uid, std::string_view name, std::int64_t ordinal) {
  char digits[24];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), ordinal).ptr;
  const std::string_view number(digits, static_cast<std::size_t>(end - digits));
  return uid.size() == name.size() + 1 + number.size() && uid.starts_with(name) &&
         uid[name.size()] == '#' && uid.ends_with(number);
}

// Keys read as reals when written; a value that does not convert is stored as it came.
bool is_real_key(std::string_view key) {
  static constexpr std::string_view kReal[] = {
      "speed",    "amp",      "offset",  "noiser_rate",  "phase_offset_deg", "env_rise",
      "env_high", "env_fall", "env_low", "phase_spread", "blackout",         "noiser_depth"};
  return std::find(std::begin(kReal), std::end(kReal), key) != std::end(kReal);
}

AttributeMap::iterator find_group_it(AttributeMap& map, std::string_view name) {
  return std::find_if(map.begin(), map.end(),
                      [&](const AttributeGroup& g) { return g.name == name; });
}

Value coerce_param(std::string_view key, const Value& value) {
  if (const std::string* text = value.text_if()) {
    if (const auto problem = param_text_problem(*text))
      throw std::invalid_argument(std::string(key) + ": " + *problem);
  }
  if (is_real_key(key)) {
    if (auto d = value.try_real()) return *d;
    return value;
  }
  if (key == "wave") {
    const std::string name = to_lower(value.is_none() ? "" : value.to_text());
    return name == "linear" ? Value("linear") : Value("curved");
  }
  if (key == "gate_blackout" || key == "noiser_enabled" || key == kIntensityKey)
    return value.truthy();
  if (key == "beats") {
    // A new key with no old files to honour: what the evaluation cannot use is refused here.
    const std::optional<double> beats = value.try_real();
    if (!beats || !std::isfinite(*beats) || *beats < 0.0) {
      throw std::invalid_argument(
          "beats must be 0 (free on its speed) or a number of beats above "
          "0, not " +
          value.repr());
    }
    return *beats;
  }
  return value;
}

}  // namespace

Backend::Backend(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), feedback_(std::make_unique<FeedbackSender>(*this)) {
  generator_.resize(param_table().size());
  for (const ParamRow& row : param_table()) {
    if (row.global_generator()) generator_[param_index(row)] = row.default_value;
  }
  Out& first = outs_.emplace_back();
  first.where.host = osc_out_ip_;
  first.where.port = osc_out_port_;
  first.sender = std::make_shared<OSCSender>(osc_out_ip_, osc_out_port_, 0.0, clock_);
  viz_time0_ = clock_->monotonic();
  viz_pause_start_ = viz_time0_;
  pacer_ = make_output_pacer();
}

Backend::~Backend() {
  // The output thread reads every part of the store: it goes first.
  pacer_->stop();
  // Remote-control handlers call into this object (and may even start the engine): drain and
  // join them before anything else is torn down.
  std::shared_ptr<OSCInServer> server;
  {
    std::lock_guard lock(osc_mutex_);
    server = std::move(osc_in_);
  }
  server.reset();
  // The engine may outlive Backend through engine(): cut its hand-over into this object first.
  if (engine_) {
    engine_->set_callback(nullptr);
    engine_->stop();
  }
}

ParamSet& Backend::ensure_params_locked(const std::string& group) {
  auto it = attr_params_.find(group);
  if (it != attr_params_.end()) return it->second;
  ParamSet p = generator_set_locked();
  return attr_params_.emplace(group, std::move(p)).first->second;
}

void Backend::ensure_attr_params(std::string_view group) {
  Lock lock(mutex_);
  ensure_params_locked(normalize_group_name(group));
}

ParamSet Backend::merge_params_for_index(std::string_view group, std::int64_t ordinal) {
  Lock lock(mutex_);
  const std::string name = normalize_group_name(group);
  ParamSet merged = ensure_params_locked(name);
  if (auto g = attr_overrides_.find(name); g != attr_overrides_.end()) {
    if (auto o = g->second.find(ordinal); o != g->second.end()) {
      for (const auto& [k, v] : o->second)
        merged.set(k, v);
    }
  }
  return merged;
}

int Backend::rebuild_lanes_locked() {
  std::size_t n = 1;
  for (const auto& g : attributes_)
    n = std::max(n, osc_target_count(g));
  const int lanes = static_cast<int>(n);
  group_size_ = lanes;
  num_channels_ = lanes;
  return lanes;
}

void Backend::hint_visualizer(const std::shared_ptr<Visualizer>& viz, int lanes) {
  if (!viz) return;
  if (auto* hint = viz::capability<viz::SetTracksHint>(viz.get())) {
    // The visualizer is cosmetic: its failure never reaches the store's callers.
    quietly([&] { hint->set_tracks_hint(lanes); });
  }
}

void Backend::apply_engine_targets(int lanes) {
  std::shared_ptr<Visualizer> viz;
  {
    Lock lock(mutex_);
    lanes = std::max(1, lanes);
    active_channels_seq_.resize(static_cast<std::size_t>(lanes));
    for (int i = 0; i < lanes; ++i)
      active_channels_seq_[i] = i + 1;
    if (engine_) {
      // The engine always staggers its lanes; Backend's own async_mode stays as it is.
      engine_->set_targets(active_channels_seq_);
      engine_->set_params({.num_channels = lanes, .async_mode = true, .group_size = lanes});
    }
    viz = visualizer_;
  }
  hint_visualizer(viz, lanes);
}

void Backend::rebuild_attr_lanes_all() {
  int lanes;
  {
    Lock lock(mutex_);
    lanes = rebuild_lanes_locked();
  }
  apply_engine_targets(lanes);
}

void Backend::set_attributes(const AttributeInput& mapping) {
  {
    Lock lock(mutex_);
    attributes_.clear();
    ++targets_version_;
    for (const auto& [raw_name, records] : mapping) {
      const std::string name = normalize_group_name(raw_name);
      AttributeGroup group{name, {}};
      if (records) {
        for (const auto& rec : *records) {
          const Value* type = rec.find("type");
          if (!type || to_lower(type->to_text()) != "osc") continue;
          const Value* path = rec.find("path");
          const std::string p(trim(path ? path->to_text() : ""));
          if (p.empty() || p.front() != '/') continue;
          AttributeTarget target{"osc", p, 0, ""};
          read_target_wire(rec, target);
          group.targets.push_back(std::move(target));
        }
      }
      if (group.targets.empty()) continue;
      for (std::size_t i = 0; i < group.targets.size(); ++i) {
        group.targets[i].uid = name + "#" + std::to_string(i + 1);
      }
      auto existing = find_group_it(attributes_, name);
      if (existing != attributes_.end()) {
        *existing = std::move(group);
      } else {
        attributes_.push_back(std::move(group));
      }
      ensure_params_locked(name);
    }
    publish_rig();
  }
  rebuild_attr_lanes_all();
}

AttributeMap Backend::get_attributes() const {
  Lock lock(mutex_);
  return attributes_;
}

void Backend::add_attribute_target(std::string_view group_name, std::string_view type,
                                   const TargetArgs& args) {
  {
    Lock lock(mutex_);
    const std::string name = normalize_group_name(group_name);
    auto it = find_group_it(attributes_, name);
    if (it == attributes_.end()) it = attributes_.insert(attributes_.end(), {name, {}});
    auto& targets = it->targets;
    ++targets_version_;
    const std::string kind = to_lower(type);
    if (kind == "osc") {
      std::string uid = args.uid;
      if (uid.empty()) uid = name + "#" + std::to_string(osc_target_count(*it) + 1);
      targets.push_back(
          {"osc", args.path.is_none() ? "" : args.path.to_text(), 0, uid, args.form, args.dmx});
    } else if (kind == "dmx") {
      const std::int64_t ch = args.ch.to_integer();  // throws before anything is appended
      std::string uid = args.uid.empty() ? name + "#DMX" + std::to_string(ch) : args.uid;
      targets.push_back({"dmx", "", ch, uid});
    }
    publish_rig();
  }
  rebuild_attr_lanes_all();
}

void Backend::replace_group_targets(std::string_view group_name,
                                    std::vector<AttributeTarget> targets) {
  {
    Lock lock(mutex_);
    const std::string name = normalize_group_name(group_name);
    for (std::size_t i = 0; i < targets.size(); ++i)
      targets[i].uid = name + "#" + std::to_string(i + 1);
    auto it = find_group_it(attributes_, name);
    if (it == attributes_.end()) it = attributes_.insert(attributes_.end(), {name, {}});
    it->targets = std::move(targets);
    ++targets_version_;
    ensure_params_locked(name);
    if (auto ov = attr_overrides_.find(name); ov != attr_overrides_.end()) {
      const auto count = static_cast<std::int64_t>(it->targets.size());
      std::erase_if(ov->second, [count](const auto& entry) { return entry.first > count; });
      if (ov->second.empty()) attr_overrides_.erase(ov);
    }
    publish_rig();
  }
  rebuild_attr_lanes_all();
}

void Backend::add_attribute_targets(std::string_view group_name,
                                    std::span<const TargetArgs> targets) {
  if (targets.empty()) return;
  {
    Lock lock(mutex_);
    const std::string name = normalize_group_name(group_name);
    auto it = find_group_it(attributes_, name);
    if (it == attributes_.end()) it = attributes_.insert(attributes_.end(), {name, {}});
    std::size_t n = osc_target_count(*it);
    it->targets.reserve(it->targets.size() + targets.size());
    for (const TargetArgs& args : targets) {
      std::string uid = args.uid.empty() ? name + "#" + std::to_string(++n) : args.uid;
      it->targets.push_back({"osc", args.path.is_none() ? "" : args.path.to_text(), 0,
                             std::move(uid), args.form, args.dmx});
    }
    ++targets_version_;
    publish_rig();
  }
  rebuild_attr_lanes_all();
}

void Backend::clear_attribute(std::string_view group_name) {
  {
    Lock lock(mutex_);
    const std::string name = normalize_group_name(group_name);
    auto it = find_group_it(attributes_, name);
    if (it != attributes_.end()) {
      attributes_.erase(it);
      ++targets_version_;
      attr_params_.erase(name);
      attr_overrides_.erase(name);
      if (active_attr_ == name) active_attr_.reset();
      publish_rig();
    }
  }
  rebuild_attr_lanes_all();
}

void Backend::remove_attribute_target(std::string_view group_name, std::int64_t index) {
  {
    Lock lock(mutex_);
    const std::string name = normalize_group_name(group_name);
    auto it = find_group_it(attributes_, name);
    if (it == attributes_.end()) return;
    auto& targets = it->targets;
    const bool removable = index >= 0 && index < static_cast<std::int64_t>(targets.size()) &&
                           targets[static_cast<std::size_t>(index)].is_osc();
    if (removable) {
      // Ordinal (among OSC targets, from 1) of the removed target.
      std::int64_t removed = 0;
      for (std::int64_t i = 0; i <= index; ++i)
        removed += targets[i].is_osc() ? 1 : 0;
      targets.erase(targets.begin() + index);
      ++targets_version_;

      // Renumbered in place: removing a large selection calls this once per target, so a uid
      // is rewritten only when it differs, and override entries move between keys as nodes.
      std::int64_t n = 0;
      for (auto& t : targets) {
        if (t.is_osc() && !is_ordinal_uid(t.uid, name, ++n)) t.uid = name + "#" + std::to_string(n);
      }
      if (auto ov = attr_overrides_.find(name); ov != attr_overrides_.end()) {
        auto& by_ordinal = ov->second;
        by_ordinal.erase(removed);
        // Upwards, so that each key moved down by one is free.
        for (auto at = by_ordinal.upper_bound(removed); at != by_ordinal.end();) {
          auto node = by_ordinal.extract(at++);
          --node.key();
          by_ordinal.insert(std::move(node));
        }
        std::erase_if(by_ordinal, [n](const auto& entry) {
          return entry.second.empty() || entry.first < 1 || entry.first > n;
        });
      }
      if (targets.empty()) {
        attributes_.erase(it);
        attr_params_.erase(name);
        attr_overrides_.erase(name);
      }
      publish_rig();
    }
  }
  rebuild_attr_lanes_all();
}

void Backend::set_active_attribute(std::optional<std::string_view> group) {
  {
    Lock lock(mutex_);
    if (group && !group->empty()) {
      active_attr_ = normalize_group_name(*group);
    } else {
      active_attr_.reset();
    }
  }
  notify_visualizer_tracks_changed();
}

std::optional<std::string> Backend::active_attribute() const {
  Lock lock(mutex_);
  return active_attr_;
}

ParamSet Backend::get_attr_params(std::string_view reference) {
  const AttrRef ref = parse_attr_ref(reference);
  Lock lock(mutex_);
  const ParamSet& own = ensure_params_locked(ref.group);
  if (!ref.ordinal) return own;
  return merge_params_for_index(ref.group, *ref.ordinal);
}

void Backend::set_param_for_attr(std::string_view reference, std::string_view key,
                                 const Value& value) {
  const AttrRef ref = parse_attr_ref(reference);
  const Value coerced = coerce_param(key, value);
  Lock lock(mutex_);
  if (ref.ordinal) {
    attr_overrides_[ref.group][*ref.ordinal].set(key, coerced);
    publish_param(ref, key, coerced);
    return;
  }
  ensure_params_locked(ref.group).set(key, coerced);
  publish_param(ref, key, coerced);
  // A write through the group sets the key for every target of the group, the way a group fader
  // moves every fixture: the targets' own values of that key go.
  if (auto group = attr_overrides_.find(ref.group); group != attr_overrides_.end()) {
    for (auto at = group->second.begin(); at != group->second.end();) {
      if (at->second.erase(key)) {
        changes_.publish(target_param_address(ref.group, at->first, key), Value());
      }
      at = at->second.empty() ? group->second.erase(at) : std::next(at);
    }
    if (group->second.empty()) attr_overrides_.erase(group);
  }
}

void Backend::publish_param(const AttrRef& ref, std::string_view key, const Value& value) {
  changes_.publish(ref.ordinal ? target_param_address(ref.group, *ref.ordinal, key)
                               : group_param_address(ref.group, key),
                   value);
}

void Backend::publish_rig() {
  changes_.publish(std::string(kRigAddress), Value());
}

Value Backend::read_param(std::string_view reference, std::string_view key) {
  const ParamSet params = get_attr_params(reference);
  const Value* v = params.find(key);
  return v ? *v : Value();
}

bool Backend::set_param_for_attr_within_limits(std::string_view reference, std::string_view key,
                                               const Value& value) {
  const AttrRef ref = parse_attr_ref(reference);
  Lock lock(mutex_);
  const AttributeGroup* group = find_group(attributes_, ref.group);
  if (ref.ordinal) {
    const auto overrides = attr_overrides_.find(ref.group);
    const bool exists =
        (overrides != attr_overrides_.end() && overrides->second.contains(*ref.ordinal)) ||
        (group && *ref.ordinal >= 1 &&
         static_cast<std::size_t>(*ref.ordinal) <= osc_target_count(*group));
    if (!exists) {
      std::size_t count = 0;
      for (const auto& [name, by_ordinal] : attr_overrides_)
        count += by_ordinal.size();
      if (count >= store_limits_.max_overrides) return false;
    }
  } else if (!group && !attr_params_.contains(ref.group) &&
             attr_params_.size() >= store_limits_.max_groups) {
    return false;
  }
  set_param_for_attr(reference, key, value);  // the lock is re-entrant
  return true;
}

void Backend::set_store_limits(StoreLimits limits) {
  Lock lock(mutex_);
  store_limits_ = limits;
}

StoreLimits Backend::store_limits() const {
  Lock lock(mutex_);
  return store_limits_;
}

std::map<std::int64_t, ParamSet> Backend::get_target_overrides(std::string_view group) const {
  const std::string name = normalize_group_name(group);
  Lock lock(mutex_);
  const auto it = attr_overrides_.find(name);
  return it == attr_overrides_.end() ? std::map<std::int64_t, ParamSet>{} : it->second;
}

void Backend::set_group_params(std::string_view group, const ParamSet& params,
                               const std::optional<std::map<std::int64_t, ParamSet>>& overrides) {
  const std::string name = normalize_group_name(group);
  // Coerced before the lock is taken, so the store changes in one short step.
  ParamSet coerced;
  for (const auto& [key, value] : params)
    coerced.set(key, coerce_param(key, value));
  std::map<std::int64_t, ParamSet> by_ordinal;
  if (overrides) {
    for (const auto& [ordinal, set] : *overrides) {
      for (const auto& [key, value] : set)
        by_ordinal[ordinal].set(key, coerce_param(key, value));
    }
  }
  Lock lock(mutex_);
  ParamSet& own = ensure_params_locked(name);
  for (auto& [key, value] : coerced) {
    own.set(key, value);
    changes_.publish(group_param_address(name, key), value);
  }
  if (!overrides) return;
  // The targets' old values go and the new ones come: both are changes.
  if (const auto old = attr_overrides_.find(name); old != attr_overrides_.end()) {
    for (const auto& [ordinal, set] : old->second) {
      for (const auto& [key, value] : set)
        changes_.publish(target_param_address(name, ordinal, key), Value());
    }
  }
  for (const auto& [ordinal, set] : by_ordinal) {
    for (const auto& [key, value] : set)
      changes_.publish(target_param_address(name, ordinal, key), value);
  }
  if (by_ordinal.empty()) {
    attr_overrides_.erase(name);
  } else {
    attr_overrides_.insert_or_assign(name, std::move(by_ordinal));
  }
}

void Backend::set_visualizer(std::shared_ptr<Visualizer> visualizer) {
  Lock lock(mutex_);
  visualizer_ = std::move(visualizer);
}

std::shared_ptr<Visualizer> Backend::visualizer() const {
  Lock lock(mutex_);
  return visualizer_;
}

#define ONDULA_BACKEND_GETTER(type, name) \
  type Backend::name() const {            \
    Lock lock(mutex_);                    \
    return name##_;                       \
  }
ONDULA_BACKEND_GETTER(int, start_channel)
ONDULA_BACKEND_GETTER(int, num_channels)
ONDULA_BACKEND_GETTER(std::string, group_mode)
ONDULA_BACKEND_GETTER(int, group_size)
ONDULA_BACKEND_GETTER(bool, async_mode)
ONDULA_BACKEND_GETTER(std::vector<int>, active_channels_seq)
#undef ONDULA_BACKEND_GETTER

}  // namespace ondula

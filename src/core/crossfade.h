#pragma once

// A recall with a fade time: over the fade each target goes from what it played to what the new
// look plays. Both sides are evaluated values, mixed per target, so neither side's phase is
// warped and no level jumps, whatever the two looks' speeds. Targets are matched by path, which
// is what a controller sees.
//
// Owned by Backend and guarded by its mutex_; the publishing tick asks it for each level.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "model/attributes.h"
#include "model/param_set.h"

namespace ondula {

class Crossfade {
 public:
  // A target on the wire: what the fade starts from, or what the tick's plan sends.
  struct Source {
    AttributeTarget target;
    bool intensity = false;
  };
  // A group of the look that played at the recall, as it stood then: it goes on moving under
  // the fade. Its targets are sources first .. first + targets - 1.
  struct LookGroup {
    std::size_t first = 0;
    std::size_t targets = 0;
    ParamSet own;
    std::map<std::int64_t, ParamSet> overrides;
  };

  // `held`: each source's level at the recall. `look`: the groups that go on moving; none when
  // the fade starts from the wire as it stands (a recall during a fade), so every source holds.
  Crossfade(double start, double seconds, std::vector<Source> from, std::vector<double> held,
            std::vector<LookGroup> look);

  // 0 at the recall, 1 from the fade's end on.
  double progress(double now) const;
  bool over(double now) const { return progress(now) >= 1.0; }
  double seconds() const { return seconds_; }

  const std::vector<Source>& from() const { return from_; }
  const std::vector<LookGroup>& look() const { return look_; }
  // Each source's level this tick: the held ones stay, the look's groups write theirs in.
  std::vector<double>& from_levels() { return now_; }
  // This tick's levels become what the dropped targets that hold keep.
  void hold_levels() { held_ = now_; }

  // Matches the plan's targets (`to`, in its order) with the sources, by path. What no target
  // takes is dropped: it fades out (intensity) or holds, until the fade ends.
  void match(std::span<const Source> to);
  const std::vector<std::size_t>& dropped() const { return dropped_; }

  // Plan target `k`, which the new look puts at `to`, at progress `a`: from its source's level;
  // from 0 if the look adds it and it is intensity; else where the look puts it.
  double level(std::size_t k, double to, double a) const {
    const std::int32_t from = from_of_[k];
    if (from >= 0) return now_[static_cast<std::size_t>(from)] * (1.0 - a) + to * a;
    return from == kFromDark ? to * a : to;
  }
  // Dropped source `d` (an index into dropped()).
  double dropped_level(std::size_t d, double a) const {
    const std::size_t s = dropped_[d];
    return from_[s].intensity ? now_[s] * (1.0 - a) : held_[s];
  }

 private:
  static constexpr std::int32_t kAdded = -1;
  static constexpr std::int32_t kFromDark = -2;

  double start_;
  double seconds_;
  std::vector<Source> from_;
  std::vector<double> held_;
  std::vector<double> now_;
  std::vector<LookGroup> look_;
  std::vector<std::int32_t> from_of_;  // per plan target: a source, kAdded or kFromDark
  std::vector<std::size_t> dropped_;
};

}  // namespace ondula

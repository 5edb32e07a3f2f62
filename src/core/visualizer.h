#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "model/attributes.h"
#include "model/param_set.h"
#include "model/waves.h"
#include "viz/visualizer_state.h"

namespace ondula {

// The in-process (classic) visualizer as Backend, the bridge and the preset manager see it.
// Apart from construction, every operation is an optional capability: a separate interface that
// an implementation may also inherit, found at run time with dynamic_cast. Callers use only
// what an instance offers and tolerate every failure.
class Visualizer {
 public:
  virtual ~Visualizer() = default;
};

namespace viz {

// Opening and closing the window; the bridge clears `running` after `stop`.
struct Start {
  virtual ~Start() = default;
  virtual void start() = 0;
};
struct Stop {
  virtual ~Stop() = default;
  virtual void stop() = 0;
};
struct RunningField {
  virtual ~RunningField() = default;
  std::atomic<bool> running{false};
};
struct UpdateState {
  virtual ~UpdateState() = default;
  virtual void update_state(const VisualizerState& state) = 0;
};
struct RequestTracksRefresh {
  virtual ~RequestTracksRefresh() = default;
  virtual void request_tracks_refresh() = 0;
};
struct SetTracksHint {
  virtual ~SetTracksHint() = default;
  virtual void set_tracks_hint(int lanes) = 0;
};
struct OverlayWave {
  virtual ~OverlayWave() = default;
  virtual void overlay_wave(const std::string& name, const WaveFn& wave_fn,
                            const ParamSet& values) = 0;
};
struct SelectTargets {
  virtual ~SelectTargets() = default;
  virtual void select_targets(const std::vector<TargetRecord>& targets) = 0;
};

// The capability `Cap` of `v`, or nullptr when it does not offer it.
template <typename Cap>
Cap* capability(Visualizer* v) {
  return dynamic_cast<Cap*>(v);
}

}  // namespace viz
}  // namespace ondula

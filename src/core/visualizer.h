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

class Backend;

// The in-process (classic) visualizer as Backend, the bridge and the preset manager see it.
// Apart from construction, every operation is an optional capability: a separate interface that
// an implementation may also inherit, found at run time with dynamic_cast. Callers use only
// what an instance offers and tolerate every failure.
class Visualizer {
 public:
  virtual ~Visualizer() = default;
};

namespace viz {

struct SetBackend {
  virtual ~SetBackend() = default;
  virtual void set_backend(Backend& backend) = 0;
};
// Opening: `start`, failing that the first of `run`, `open`, `show`.
struct Start {
  virtual ~Start() = default;
  virtual void start() = 0;
};
struct Run {
  virtual ~Run() = default;
  virtual void run() = 0;
};
struct Open {
  virtual ~Open() = default;
  virtual void open() = 0;
};
struct Show {
  virtual ~Show() = default;
  virtual void show() = 0;
};
// Closing: every one of `stop`, `close`, `shutdown` offered, in that order.
struct Stop {
  virtual ~Stop() = default;
  virtual void stop() = 0;
};
struct Close {
  virtual ~Close() = default;
  virtual void close() = 0;
};
struct Shutdown {
  virtual ~Shutdown() = default;
  virtual void shutdown() = 0;
};
// The boolean field `running`, cleared by the bridge after the closing calls.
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
struct RebuildTracks {
  virtual ~RebuildTracks() = default;
  virtual void rebuild_tracks() = 0;
};
struct ReloadTracks {
  virtual ~ReloadTracks() = default;
  virtual void reload_tracks() = 0;
};
struct Refresh {
  virtual ~Refresh() = default;
  virtual void refresh() = 0;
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

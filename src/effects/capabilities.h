#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "core/visualizer.h"
#include "model/attributes.h"
#include "model/param_set.h"
#include "model/waves.h"

namespace ondula::fx {

// Optional operations the preset manager asks the backend and its engine for. Backend and
// LFOEngine offer none of them, so the manager takes its fallbacks (a console line, or only its
// own flags); a backend that grew one would be used without further changes here.

// Preset registry. Named values: speed, amp, offset, phase_spread, phase_offset_deg, lanes,
// color. `wave_fn` is null before the first start.
struct UpdateActivePreset {
  virtual ~UpdateActivePreset() = default;
  virtual void update_active_preset(const std::string& name, const WaveFn* wave_fn,
                                    const ParamSet& values) = 0;
};
struct RegisterActivePreset {
  virtual ~RegisterActivePreset() = default;
  virtual void register_active_preset(const std::string& name, const WaveFn* wave_fn,
                                      const ParamSet& values) = 0;
};
struct CurrentWaveFn {
  virtual ~CurrentWaveFn() = default;
  virtual WaveFn current_wave_fn() = 0;
};
struct UnregisterPreset {
  virtual ~UnregisterPreset() = default;
  virtual void unregister_preset(const std::string& name) = 0;
};

// Mute and Play/Pause.
struct SetMuted {
  virtual ~SetMuted() = default;
  virtual void set_muted(bool muted) = 0;
};
struct SetMasterBypass {
  virtual ~SetMasterBypass() = default;
  virtual void set_master_bypass(bool bypass) = 0;
};
struct SetPlaying {
  virtual ~SetPlaying() = default;
  virtual void set_playing(bool playing) = 0;
};
// Used only when both are offered, hence one interface.
struct PauseResumeEngine {
  virtual ~PauseResumeEngine() = default;
  virtual void pause_engine() = 0;
  virtual void resume_engine() = 0;
};
// Of the backend's engine.
struct SetBypass {
  virtual ~SetBypass() = default;
  virtual void set_bypass(bool bypass) = 0;
};
struct SetRunning {
  virtual ~SetRunning() = default;
  virtual void set_running(bool running) = 0;
};

// Visualizer selection and state, asked of the backend before its visualizer.
struct SetVisualizerSelection {
  virtual ~SetVisualizerSelection() = default;
  virtual void set_visualizer_selection(const std::vector<TargetRecord>& targets) = 0;
};
struct NotifyVisualizer {
  virtual ~NotifyVisualizer() = default;
  virtual void notify_visualizer(const VisualizerState& state) = 0;
};
struct PublishState {
  virtual ~PublishState() = default;
  virtual void publish_state(const VisualizerState& state) = 0;
};

// The capability `Cap` of `obj`, or nullptr. A type with no virtual functions offers nothing.
template <typename Cap, typename T>
Cap* probe(T* obj) {
  if constexpr (std::is_polymorphic_v<T>) {
    return dynamic_cast<Cap*>(obj);
  } else {
    return nullptr;
  }
}

}  // namespace ondula::fx

#pragma once

// A copy of everything an operator set up that a restart should bring back: the rig, every
// group's and target's parameters, the global generator values, masters, tempo and Link, the
// output and the remote settings. Backend::show_state() takes it in one step; what is written
// from it (the autosaved show) is the effect library's business.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/out_target.h"
#include "model/attributes.h"
#include "model/param_set.h"
#include "osc/send_form.h"

namespace ondula {

struct ShowState {
  AttributeMap rig;
  // The own sets and the per-target overrides (by ordinal, from 1) of the rig's groups only: a
  // set that remote control made for a name the rig does not hold is not the show.
  std::map<std::string, ParamSet, std::less<>> group_params;
  std::map<std::string, std::map<std::int64_t, ParamSet>, std::less<>> target_overrides;
  // The global generator values by their group key ("speed", "wave"), as Backend::read gives them.
  std::vector<std::pair<std::string, Value>> generator;
  double master_speed = 1.0;
  double master_size = 1.0;
  double master_intensity = 1.0;
  bool master_blackout = false;
  double fade_s = 0.0;  // the fade of a recall that names none
  double bpm = 120.0;
  bool link = false;
  std::string out_host = "127.0.0.1";
  int out_port = 7000;
  std::vector<OutDestination> out_destinations;  // the first is out_host:out_port
  double out_rate_hz = 20.0;
  SendForm out_form;
  bool universe_blobs = false;
  bool remote_enabled = true;
  std::int64_t remote_port = 8000;
  std::string remote_bind = "0.0.0.0";
  // Where changes are fed back to, "HOST:PORT" each, in the order they were added.
  std::vector<std::string> feedback;
  // The hub's version when the copy began: every change up to it is in the copy.
  std::uint64_t version = 0;
};

}  // namespace ondula

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondula {

// The backend's global generator values as the visualizer reads them, taken by the main window
// at the moment of the call. Defaults are the fallbacks for a backend that lacks a field.
struct ProcSnapshot {
  std::string wave_name = "sine";
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  int group_size = 1;
  double phase_spread = 1.0;
  double phase_offset_deg = 0.0;
  std::vector<int> selected;
  std::optional<int> tracks_hint;
  std::optional<double> last_frame_time;  // seconds; empty while the backend has no engine
};

}  // namespace ondula

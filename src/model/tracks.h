#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/waves.h"

namespace ondula {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One curve of the visualizer. The wave function carries the shape only (wave, envelope, gate,
// noise) and is sampled as wave_fn(x, 1.0, 127.5, 127.5, 0.0) for x in [0, 1); speed, amp,
// offset and phases are applied by whoever draws it.
struct Track {
  std::string label;
  Rgb color;
  WaveFn wave_fn;
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  double phase_spread = 0.0;
  double phase_offset_deg = 0.0;
  int lanes = 1;
};

struct TrackSet {
  std::vector<Track> tracks;   // in group order
  double offset_line = 127.5;  // the global offset
  double now = 0.0;            // time base reading when the set was built, seconds
};

// Group colours by the last "/"-separated part of the upper-cased, trimmed name.
struct AttrColor {
  std::string_view name;
  Rgb color;
};
inline constexpr AttrColor kAttrColors[] = {
    {"INT", {255, 255, 255}},   {"DIMMER", {255, 255, 255}}, {"STROBE", {255, 255, 255}},
    {"RED", {255, 80, 80}},     {"GREEN", {80, 230, 80}},    {"BLUE", {80, 140, 255}},
    {"WHITE", {235, 235, 235}}, {"AMBER", {255, 190, 80}},   {"UV", {170, 80, 255}},
    {"PAN", {0, 200, 200}},     {"TILT", {200, 120, 255}},
};
inline constexpr Rgb kDefaultAttrColor{255, 120, 0};

}  // namespace ondula

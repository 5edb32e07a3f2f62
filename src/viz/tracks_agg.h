#pragma once

#include <vector>

#include "base/clock.h"
#include "model/tracks.h"
#include "model/waves.h"

namespace ondula {

// One curve of a TracksAgg: a Track made of plain values, its wave function replaced by one
// sampled cycle.
struct AggTrack {
  std::string label = "?";
  Rgb color{0, 255, 255};
  std::vector<double> lut;  // one cycle, levels 0..255; empty: listed in the legend, not drawn
  double speed = 1.0;
  double amp = 127.5;
  double offset = 127.5;
  double phase_spread = 0.0;
  double phase_offset_deg = 0.0;
  int lanes = 1;

  friend bool operator==(const AggTrack&, const AggTrack&) = default;
};

// The TrackSet as plain data, the payload that crosses into the renderer process.
struct TracksAgg {
  std::vector<AggTrack> tracks;
  double offset_line = 127.5;  // level of the reference line
  double now = 0.0;            // instant to draw, seconds

  friend bool operator==(const TracksAgg&, const TracksAgg&) = default;
};

inline constexpr int kLutSize = 512;

// One cycle of the shape at n evenly spaced positions i / n, full swing (amp = offset = 127.5),
// unit frequency and no phase: the shape alone, scaled later by whoever draws it.
std::vector<double> build_lut_from_wave(const WaveFn& wave_fn, int n = kLutSize);

// The snapshot of `set`; a `now` of exactly 0 is replaced by the monotonic reading of `clock`.
TracksAgg make_tracks_agg(const TrackSet& set, const Clock& clock);

}  // namespace ondula

#include "viz/tracks_agg.h"

namespace ondula {

std::vector<double> build_lut_from_wave(const WaveFn& wave_fn, int n) {
  std::vector<double> lut;
  if (n <= 0) return lut;
  lut.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    lut.push_back(static_cast<double>(wave_fn(x, 1.0, 127.5, 127.5, 0.0)));
  }
  return lut;
}

TracksAgg make_tracks_agg(const TrackSet& set, const Clock& clock) {
  TracksAgg agg;
  agg.tracks.reserve(set.tracks.size());
  for (const Track& t : set.tracks) {
    agg.tracks.push_back({
        .label = t.label,
        .color = t.color,
        .lut = build_lut_from_wave(t.wave_fn),
        .speed = t.speed,
        .amp = t.amp,
        .offset = t.offset,
        .phase_spread = t.phase_spread,
        .phase_offset_deg = t.phase_offset_deg,
        .lanes = t.lanes,
    });
  }
  agg.offset_line = set.offset_line;
  agg.now = set.now != 0.0 ? set.now : clock.monotonic();
  return agg;
}

}  // namespace ondula

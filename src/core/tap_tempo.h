#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace ondula {

// Tap tempo: the tempo of a series of taps is the median of its last intervals, so one late or
// early tap does not pull it. A pause of kSeriesGap seconds or more starts a new series.
class TapTempo {
 public:
  static constexpr double kSeriesGap = 2.0;
  // Two bars of taps at most: enough to outvote a stray tap, few enough to follow a new tempo.
  static constexpr std::size_t kMaxTaps = 8;

  // Records a tap at `t` seconds; the tempo in BPM once the series has two taps.
  std::optional<double> tap(double t);

 private:
  std::vector<double> taps_;  // the current series, oldest first
};

}  // namespace ondula

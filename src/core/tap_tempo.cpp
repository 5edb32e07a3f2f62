#include "core/tap_tempo.h"

#include <algorithm>

namespace ondula {

std::optional<double> TapTempo::tap(double t) {
  // A clock that went back (a time base reset) ends the series like a pause does.
  if (!taps_.empty() && (t - taps_.back() >= kSeriesGap || t <= taps_.back())) taps_.clear();
  taps_.push_back(t);
  if (taps_.size() > kMaxTaps) taps_.erase(taps_.begin());
  if (taps_.size() < 2) return std::nullopt;

  std::vector<double> intervals;
  intervals.reserve(taps_.size() - 1);
  for (std::size_t i = 1; i < taps_.size(); ++i)
    intervals.push_back(taps_[i] - taps_[i - 1]);
  std::sort(intervals.begin(), intervals.end());
  const std::size_t mid = intervals.size() / 2;
  const double median =
      intervals.size() % 2 == 1 ? intervals[mid] : (intervals[mid - 1] + intervals[mid]) / 2.0;
  return 60.0 / median;
}

}  // namespace ondula

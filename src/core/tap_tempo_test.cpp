#include "core/tap_tempo.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ondula {
namespace {

TEST(TapTempo, TempoIsTheMedianIntervalOfTheSeries) {
  struct Case {
    const char* what;
    std::vector<double> taps;
    std::optional<double> bpm;  // after the last tap
  };
  const Case cases[] = {
      {"one tap gives no tempo", {10.0}, std::nullopt},
      {"two taps half a second apart", {10.0, 10.5}, 120.0},
      {"a late tap does not pull the tempo", {10.0, 10.5, 11.0, 11.8, 12.3}, 120.0},
      {"an even count takes the middle pair", {0.0, 0.5, 1.0, 1.6, 2.2}, 60.0 / 0.55},
      {"a pause of 2 s starts a new series", {10.0, 10.5, 12.5}, std::nullopt},
      {"the new series has its own tempo", {10.0, 10.5, 12.5, 13.5}, 60.0},
      {"a pause just under 2 s goes on", {10.0, 11.99}, 60.0 / 1.99},
      {"a clock that went back starts anew", {10.0, 10.5, 9.0}, std::nullopt},
      {"two taps at one instant start anew", {10.0, 10.0}, std::nullopt},
      // The last eight taps count: the four slow ones first drop out.
      {"older taps drop out",
       {0.0, 1.0, 2.0, 3.0, 4.0, 4.4, 4.8, 5.2, 5.6, 6.0, 6.4, 6.8, 7.2},
       150.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TapTempo tap;
    std::optional<double> bpm;
    for (double t : c.taps)
      bpm = tap.tap(t);
    ASSERT_EQ(bpm.has_value(), c.bpm.has_value());
    if (bpm) {
      EXPECT_NEAR(*bpm, *c.bpm, 1e-9);
    }
  }
}

}  // namespace
}  // namespace ondula

#include "viz/tracks_agg.h"

#include <gtest/gtest.h>

namespace ondula {
namespace {

TEST(TracksAgg, TableIsOneCycleOfTheShapeAtFullSwing) {
  const WaveFn curved = make_segmented("curved", 1.0, 0.0, 1.0, 0.0);
  const std::vector<double> lut = build_lut_from_wave(curved);
  ASSERT_EQ(lut.size(), 512u);
  EXPECT_EQ(lut[0], curved(0.0, 1.0, 127.5, 127.5, 0.0));
  EXPECT_EQ(lut[256], curved(0.5, 1.0, 127.5, 127.5, 0.0));
  EXPECT_EQ(lut[0], 0.0);
  EXPECT_EQ(lut[256], 255.0);
  // A wave that would honour amp, offset or phase must still be sampled at the fixed ones.
  const WaveFn probe = WaveFn::from_callable([](double t, double f, double a, double o, double ph) {
    return (f == 1.0 && a == 127.5 && o == 127.5 && ph == 0.0) ? static_cast<int>(t * 100) : -1;
  });
  EXPECT_EQ(build_lut_from_wave(probe, 4), (std::vector<double>{0, 25, 50, 75}));
}

TEST(TracksAgg, FieldsAreCopiedAndNowFallsBackToTheClockOnlyAtZero) {
  ManualClock clock(1000.0);
  TrackSet set;
  set.tracks.push_back({"RED", {255, 80, 80}, WaveFn(), 2.0, 60.0, 100.0, 0.5, 90.0, 3});
  set.offset_line = 42.0;
  for (const auto& [now, expected] : {std::pair{0.0, 1000.0}, {-2.5, -2.5}, {7.25, 7.25}}) {
    set.now = now;
    const TracksAgg agg = make_tracks_agg(set, clock);
    EXPECT_EQ(agg.now, expected);
    EXPECT_EQ(agg.offset_line, 42.0);
    ASSERT_EQ(agg.tracks.size(), 1u);
    EXPECT_EQ(
        agg.tracks[0],
        (AggTrack{
            "RED", {255, 80, 80}, build_lut_from_wave(WaveFn()), 2.0, 60.0, 100.0, 0.5, 90.0, 3}));
  }
}

}  // namespace
}  // namespace ondula

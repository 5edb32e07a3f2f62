#include "core/tracks_agg.h"

#include <gtest/gtest.h>

#include "core/backend.h"

namespace ondula {
namespace {

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

TEST(TracksAgg, TableIsOneCycleOfTheShapeAtFullSwing) {
  const WaveFn curved = make_segmented("curved", 1.0, 0.0, 1.0, 0.0);
  const std::vector<double> lut = _build_lut_from_wave(curved);
  ASSERT_EQ(lut.size(), 512u);
  EXPECT_EQ(lut[0], curved(0.0, 1.0, 127.5, 127.5, 0.0));
  EXPECT_EQ(lut[256], curved(0.5, 1.0, 127.5, 127.5, 0.0));
  EXPECT_EQ(lut[0], 0.0);
  EXPECT_EQ(lut[256], 255.0);
  // A wave that would honour amp, offset or phase must still be sampled at the fixed ones.
  const WaveFn probe = WaveFn::from_callable([](double t, double f, double a, double o, double ph) {
    return (f == 1.0 && a == 127.5 && o == 127.5 && ph == 0.0) ? static_cast<int>(t * 100) : -1;
  });
  EXPECT_EQ(_build_lut_from_wave(probe, 4), (std::vector<double>{0, 25, 50, 75}));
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
            "RED", {255, 80, 80}, _build_lut_from_wave(WaveFn()), 2.0, 60.0, 100.0, 0.5, 90.0, 3}));
  }
}

TEST(TracksAgg, FromBackendFollowsTheTrackSet) {
  auto clock = std::make_shared<ManualClock>(500.0);
  Backend b(clock);
  TracksAgg agg = make_tracks_agg_from_backend(b);
  EXPECT_TRUE(agg.tracks.empty());
  EXPECT_EQ(agg.offset_line, 127.5);
  EXPECT_EQ(agg.now, 500.0);  // a fresh time base reads 0: the clock stands in

  b.set_attributes({{"RED", {{osc("/r/1"), osc("/r/2"), osc("/r/3")}}}, {"FOO", {{osc("/f")}}}});
  b.set_param_for_attr("RED", "wave", "linear");
  b.set_visualizer_paused(false);
  clock->advance(1.5);
  agg = make_tracks_agg_from_backend(b);
  ASSERT_EQ(agg.tracks.size(), 2u);
  EXPECT_EQ(agg.now, 1.5);
  EXPECT_EQ(agg.tracks[0].label, "RED");
  EXPECT_EQ(agg.tracks[0].color, (Rgb{255, 80, 80}));
  EXPECT_EQ(agg.tracks[0].lanes, 3);
  EXPECT_EQ(agg.tracks[0].lut, _build_lut_from_wave(make_segmented("linear", 1.0, 0.0, 1.0, 0.0)));
  EXPECT_EQ(agg.tracks[1].color, (Rgb{255, 120, 0}));

  b.set_active_attribute("RED");
  agg = make_tracks_agg_from_backend(b);
  ASSERT_EQ(agg.tracks.size(), 4u);
  EXPECT_EQ(agg.tracks[2].label, "RED3");
  EXPECT_EQ(agg.tracks[2].lanes, 1);
}

}  // namespace
}  // namespace ondula

#include "core/tracks_snapshot.h"

#include <gtest/gtest.h>

#include "core/backend.h"

namespace ondula {
namespace {

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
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
  EXPECT_EQ(agg.tracks[0].lut, build_lut_from_wave(make_segmented("linear", 1.0, 0.0, 1.0, 0.0)));
  EXPECT_EQ(agg.tracks[1].color, (Rgb{255, 120, 0}));

  b.set_active_attribute("RED");
  agg = make_tracks_agg_from_backend(b);
  ASSERT_EQ(agg.tracks.size(), 4u);
  EXPECT_EQ(agg.tracks[2].label, "RED3");
  EXPECT_EQ(agg.tracks[2].lanes, 1);
}

}  // namespace
}  // namespace ondula

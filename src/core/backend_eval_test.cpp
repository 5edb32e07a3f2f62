#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/backend.h"

namespace ondula {
namespace {

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

struct EvalFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};

  void four_targets(const char* group = "DIMMER") {
    b.set_attributes({{group, {{osc("/d/1"), osc("/d/2"), osc("/d/3"), osc("/d/4")}}}});
  }
};

TEST_F(EvalFixture, TimeBaseStartsPausedAtZeroAndResumesWithoutAJump) {
  EXPECT_EQ(b.viz_now(), 0.0);
  clock->advance(5.0);
  EXPECT_EQ(b.viz_now(), 0.0);
  b.set_visualizer_paused(false);
  clock->advance(2.4);
  EXPECT_NEAR(b.viz_now(), 2.4, 1e-9);
  b.set_visualizer_paused(true);
  b.set_visualizer_paused(true);  // repeated pauses are harmless
  clock->advance(10.0);
  EXPECT_NEAR(b.viz_now(), 2.4, 1e-9);
  b.set_visualizer_paused(false);
  b.set_visualizer_paused(false);
  clock->advance(0.5);
  EXPECT_NEAR(b.viz_now(), 2.9, 1e-9);
  b.reset_visualizer_timebase();
  clock->advance(1.0);
  EXPECT_NEAR(b.viz_now(), 1.0, 1e-9);
}

TEST_F(EvalFixture, PhaseSpreadStaggersTargetsByPosition) {
  four_targets();
  b.set_param_for_attr("DIMMER", "phase_spread", 1);
  EXPECT_THAT(b.eval_group_values01_by_index("dimmer", 0.0),
              ::testing::ElementsAre(0.0, 127.0 / 255.0, 1.0, 127.0 / 255.0));
  b.set_param_for_attr("DIMMER", "phase_spread", 0);
  EXPECT_THAT(b.eval_group_values01_by_index("DIMMER", 0.0),
              ::testing::ElementsAre(0.0, 0.0, 0.0, 0.0));
}

TEST_F(EvalFixture, SpeedPhaseOffsetAndOverridesMove) {
  four_targets();
  b.set_param_for_attr("DIMMER", "speed", 2);
  b.set_param_for_attr("DIMMER#2", "phase_offset_deg", 180);
  b.set_param_for_attr("DIMMER#3", "amp", 0);
  b.set_param_for_attr("DIMMER#4", "speed", -1);
  // t = 0.25 at speed 2 is half a cycle: the top of the curve.
  EXPECT_THAT(b.eval_group_values01_by_index("DIMMER", 0.25),
              ::testing::ElementsAre(1.0, 0.0, 0.5, 127.0 / 255.0));
}

TEST_F(EvalFixture, GateLevelIsScaledByAmpAndOffset) {
  b.set_attributes({{"G", {{osc("/g/1")}}}});
  b.set_param_for_attr("G", "gate_blackout", true);
  b.set_param_for_attr("G", "blackout", 0.2);
  b.set_param_for_attr("G", "env_low", 1);
  const double low_plateau_t = 0.9;  // rise 1/3, high 0, fall 1/3, low 1/3
  EXPECT_DOUBLE_EQ(b.eval_group_values01_by_index("G", low_plateau_t)[0], 51.0 / 255.0);
  b.set_param_for_attr("G", "amp", 63.75);
  EXPECT_DOUBLE_EQ(b.eval_group_values01_by_index("G", low_plateau_t)[0], 0.35);
}

TEST_F(EvalFixture, LevelsClampToTheFullScale) {
  b.set_attributes({{"G", {{osc("/g/1")}}}});
  b.set_param_for_attr("G", "amp", 500);
  EXPECT_EQ(b.eval_group_values01_by_index("G", 0.5)[0], 1.0);
  EXPECT_EQ(b.eval_group_values01_by_index("G", 0.0)[0], 0.0);
}

TEST_F(EvalFixture, NoiseLayerRepeatsEveryCycle) {
  b.set_attributes({{"G", {{osc("/g/1")}}}});
  b.set_param_for_attr("G", "noiser_enabled", true);
  b.set_param_for_attr("G", "noiser_depth", 0.7);
  const auto one = b.eval_group_values01_by_index("G", 0.3);
  EXPECT_EQ(b.eval_group_values01_by_index("G", 3.3), one);
  b.set_param_for_attr("G", "noiser_enabled", false);
  EXPECT_NE(b.eval_group_values01_by_index("G", 0.3), one);
}

TEST_F(EvalFixture, TextThatIsNotANumberFailsTheGroupUntilRewritten) {
  four_targets();
  b.set_attributes({{"DIMMER", {{osc("/d/1")}}}, {"RED", {{osc("/r/1")}}}});
  b.set_param_for_attr("DIMMER", "speed", "fast");
  try {
    b.eval_group_values01_by_index("DIMMER", 0.0);
    FAIL() << "evaluation must throw";
  } catch (const NotANumber& e) {
    EXPECT_STREQ(e.what(), "parameter 'speed' is not a number: 'fast'");
  }
  EXPECT_EQ(b.eval_group_values01_by_index("RED", 0.0).size(), 1u);
  b.set_param_for_attr("DIMMER", "speed", 1.5);
  EXPECT_EQ(b.eval_group_values01_by_index("DIMMER", 0.0).size(), 1u);
}

TEST_F(EvalFixture, UnknownOrEmptyGroupsGiveNoValues) {
  b.add_attribute_target("DMXONLY", "dmx", {.ch = 1});
  EXPECT_TRUE(b.eval_group_values01_by_index("NOPE", 0.0).empty());
  EXPECT_TRUE(b.eval_group_values01_by_index("DMXONLY", 0.0).empty());
}

TEST_F(EvalFixture, PublicEvaluationReadsTheRawClockWithoutATime) {
  b.set_attributes({{"G", {{osc("/g/1")}}}});
  clock->set_monotonic(1000.5);  // half a cycle at speed 1
  EXPECT_EQ(b.eval_attr_values01(" g "), std::vector<double>{1.0});
  EXPECT_EQ(b.eval_attr_values01("G", Value("0.25")), std::vector<double>{127.0 / 255.0});
  EXPECT_THROW(b.eval_attr_values01("G", Value("soon")), NotANumber);
}

TEST_F(EvalFixture, WaveFunctionFromParametersFollowsTheKeys) {
  const WaveFn plain = Backend::wave_fn_from_params({});
  EXPECT_EQ(plain(0.5, 1, 127.5, 127.5, 0), 255);
  const WaveFn linear = Backend::wave_fn_from_params({{"wave", "LINEAR"}});
  EXPECT_EQ(linear(0.125, 1, 127.5, 127.5, 0), 63);
  // A depth at or below 1e-6 leaves the noise off.
  const WaveFn tiny = Backend::wave_fn_from_params(
      {{"noiser_enabled", true}, {"noiser_depth", 1e-7}, {"noiser_rate", 0}});
  for (double p : {0.1, 0.2, 0.7}) {
    EXPECT_EQ(tiny(p, 1, 127.5, 127.5, 0), plain(p, 1, 127.5, 127.5, 0));
  }
}

TEST(Colors, ByTheLastPathPartOfTheName) {
  EXPECT_EQ(Backend::color_for_attr("RED"), (Rgb{255, 80, 80}));
  EXPECT_EQ(Backend::color_for_attr("fixture/pan "), (Rgb{0, 200, 200}));
  EXPECT_EQ(Backend::color_for_attr("dimmer"), (Rgb{255, 255, 255}));
  EXPECT_EQ(Backend::color_for_attr("FOO"), (Rgb{255, 120, 0}));
}

TEST_F(EvalFixture, TracksShowGroupsOrTheActiveGroupsTargets) {
  b.set_attributes({{"PAN", {{osc("/p/1"), osc("/p/2"), osc("/p/3")}}}, {"RED", {{osc("/r/1")}}}});
  b.add_attribute_target("DMX", "dmx", {.ch = 1});
  b.set_param_for_attr("PAN", "phase_spread", 0.5);
  b.set_param_for_attr("PAN", "phase_offset_deg", 10);
  b.set_param_for_attr("PAN#2", "speed", 3);

  TrackSet set = b.get_visualizer_tracks();
  ASSERT_EQ(set.tracks.size(), 2u);
  EXPECT_EQ(set.tracks[0].label, "PAN");
  EXPECT_EQ(set.tracks[0].lanes, 3);
  EXPECT_EQ(set.tracks[0].phase_spread, 0.5);
  EXPECT_EQ(set.tracks[0].phase_offset_deg, 10.0);
  EXPECT_EQ(set.tracks[0].color, (Rgb{0, 200, 200}));
  EXPECT_EQ(set.tracks[1].label, "RED");
  EXPECT_EQ(set.offset_line, 127.5);

  b.set_active_attribute("pan");
  clock->advance(1.0);
  b.set_visualizer_paused(false);
  clock->advance(0.75);
  set = b.get_visualizer_tracks();
  ASSERT_EQ(set.tracks.size(), 4u);
  const char* labels[] = {"PAN1", "PAN2", "PAN3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set.tracks[i].label, labels[i]);
    EXPECT_EQ(set.tracks[i].lanes, 1);
    EXPECT_EQ(set.tracks[i].phase_spread, 0.0);
    EXPECT_DOUBLE_EQ(set.tracks[i].phase_offset_deg, 10.0 + 0.5 * 360.0 * i / 3.0);
  }
  EXPECT_EQ(set.tracks[1].speed, 3.0);
  EXPECT_NEAR(set.now, 0.75, 1e-9);
}

}  // namespace
}  // namespace ondula

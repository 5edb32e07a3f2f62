// The masters and musical time as they reach the evaluation, the visualizer's tracks and the
// wire. Groups here are saw-tooth ramps (a straight rise over the whole cycle), so a value 0..1
// reads as the cycle position to within one level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/backend.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

constexpr double kLevel = 1.0 / 255.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

struct Tempo : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};

  Tempo() { b.set_visualizer_paused(false); }

  // A group of `targets` saw-tooth targets.
  void ramp(const std::string& group, int targets = 1) {
    for (int i = 1; i <= targets; ++i)
      b.add_attribute_target(group, "osc", {.path = "/" + group + "/" + std::to_string(i)});
    b.set_param_for_attr(group, "wave", "linear");
    for (auto [key, v] : {std::pair{"env_rise", 1.0},
                          {"env_high", 0.0},
                          {"env_fall", 0.0},
                          {"env_low", 0.0},
                          {"phase_spread", 0.0}})
      b.set_param_for_attr(group, key, v);
  }
  double value(const std::string& group, std::size_t target = 0) {
    return b.eval_group_values01_by_index(group, b.viz_now()).at(target);
  }
  double beat_now() { return b.beat_now(); }
};

double frac(double x) {
  return x - std::floor(x);
}

TEST_F(Tempo, MasterSpeedScalesFreeGroupsAndNeverMovesThemOnAChange) {
  ramp("A");
  ramp("B");
  b.set_param_for_attr("A", "speed", 0.5);
  b.set_param_for_attr("B", "speed", 0.2);
  clock->advance(0.6);
  EXPECT_NEAR(value("A"), 0.3, kLevel);
  struct Step {
    double master, seconds, a, b;  // the position of each group after `seconds`
  };
  const Step steps[] = {
      {2.0, 0.1, 0.4, 0.16},   // twice as fast
      {0.0, 1.0, 0.4, 0.16},   // standing
      {4.0, 0.25, 0.9, 0.36},  // the fastest
      {1.0, 0.3, 0.05, 0.42},  // A wraps into its next cycle
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.master);
    const double a_before = value("A"), b_before = value("B");
    b.set_master_speed(s.master);
    EXPECT_EQ(b.real("/ondula/master/speed"), s.master);
    EXPECT_EQ(value("A"), a_before);  // no jump at the change
    EXPECT_EQ(value("B"), b_before);
    clock->advance(s.seconds);
    EXPECT_NEAR(value("A"), s.a, kLevel);
    EXPECT_NEAR(value("B"), s.b, kLevel);
  }
  // A paused time base holds the warped time too, whatever the master does meanwhile.
  b.set_visualizer_paused(true);
  const double held = value("A");
  b.set_master_speed(3.0);
  clock->advance(1.0);
  EXPECT_EQ(value("A"), held);
}

TEST_F(Tempo, MasterSizeScalesEverySwingAroundItsOffset) {
  b.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}});
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);  // one target at the bottom, one at the top
  b.set_param_for_attr("DIMMER", "offset", 100.0);
  b.set_param_for_attr("DIMMER", "amp", 80.0);
  struct Case {
    double size, bottom, top;  // levels 0..255
  };
  for (const Case& c : {Case{1.0, 20.0, 180.0}, Case{0.5, 60.0, 140.0}, Case{0.0, 100.0, 100.0}}) {
    SCOPED_TRACE(c.size);
    b.set_master_size(c.size);
    const auto v = b.eval_group_values01_by_index("DIMMER", 0.0);
    EXPECT_NEAR(v[0] * 255.0, c.bottom, 1e-9);
    EXPECT_NEAR(v[1] * 255.0, c.top, 1e-9);
  }
}

TEST_F(Tempo, MastersClampTheirRangeAndRefuseWhatIsNoNumber) {
  struct Case {
    Value given;
    std::optional<double> speed, size;  // nothing: refused, the value stays
  };
  const Case cases[] = {
      {9.0, 4.0, 1.0},
      {-1.0, 0.0, 0.0},
      {std::numeric_limits<double>::infinity(), 4.0, 1.0},
      {"0.5", 0.5, 0.5},
      {"fast", std::nullopt, std::nullopt},
      {kNaN, std::nullopt, std::nullopt},
      {Value(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.repr());
    b.set_master_speed(1.5);
    b.set_master_size(0.75);
    if (c.speed) {
      b.set_master_speed(c.given);
      b.set_master_size(c.given);
    } else {
      EXPECT_THROW(b.set_master_speed(c.given), std::invalid_argument);
      EXPECT_THROW(b.set_master_size(c.given), std::invalid_argument);
    }
    EXPECT_EQ(b.real("/ondula/master/speed"), c.speed.value_or(1.5));
    EXPECT_EQ(b.real("/ondula/master/size"), c.size.value_or(0.75));
  }
}

TEST_F(Tempo, GroupsInBeatModeTakeTheirPositionFromTheBeat) {
  ramp("ONE");
  ramp("TWO");
  ramp("FREE");
  b.set_param_for_attr("ONE", "beats", 1);
  b.set_param_for_attr("ONE", "speed", 3.7);  // not read in beat mode
  b.set_param_for_attr("TWO", "beats", 2);
  b.set_param_for_attr("TWO", "phase_offset_deg", 45);
  b.set_param_for_attr("FREE", "speed", 0.3);
  b.set_master_speed(2.5);  // nor is the master speed
  clock->advance(3.25);
  for (int step = 0; step < 6; ++step) {
    const double beat = beat_now();
    SCOPED_TRACE(beat);
    EXPECT_NEAR(value("ONE"), frac(beat), kLevel);
    EXPECT_NEAR(value("TWO"), frac(beat / 2 + 0.125), kLevel);
    EXPECT_NEAR(value("FREE"), frac(0.3 * 2.5 * (3.25 + 0.1 * step)), kLevel);
    clock->advance(0.1);
  }
  // "beats" 0 sends the group back to its speed.
  b.set_param_for_attr("ONE", "beats", 0);
  EXPECT_NEAR(value("ONE"), frac(3.7 * 2.5 * 3.85), kLevel);
}

TEST_F(Tempo, ATempoChangeMovesNoGroupAndSetsTheNewPace) {
  ramp("BAR");
  b.set_param_for_attr("BAR", "beats", 4);
  clock->advance(1.7);
  const double before = value("BAR");
  const double beat = beat_now();
  b.set_bpm(90);
  EXPECT_EQ(b.real("/ondula/bpm"), 90.0);
  EXPECT_EQ(value("BAR"), before);
  clock->advance(1.0);  // 1.5 beats of 4
  EXPECT_NEAR(value("BAR"), frac((beat + 1.5) / 4), kLevel);
}

TEST_F(Tempo, APausedTimeBaseHoldsBeatGroupsAndTheBeatRunsOn) {
  ramp("G");
  b.set_param_for_attr("G", "beats", 2);
  // First no beat clock exists at the pause (it is made at its first use), then one does.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clock->advance(0.9);
    b.set_visualizer_paused(true);
    const double held = value("G");
    const double beat = beat_now();
    clock->advance(1.3);
    EXPECT_EQ(value("G"), held);
    b.set_bpm(150);  // a tempo change while paused does not move what is held
    EXPECT_EQ(value("G"), held);
    EXPECT_NEAR(beat_now(), beat + 2.6, 1e-5);  // the beat ran on, at 120 BPM until now
    // Resumed, the group is back on the music's beat.
    b.set_visualizer_paused(false);
    EXPECT_NEAR(value("G"), frac(beat_now() / 2), kLevel);
    b.set_bpm(120);
  }
}

TEST_F(Tempo, BadTempiChangeNothing) {
  for (const Value& bpm : {Value(0), Value(-120.0), Value(kNaN), Value("fast"), Value(19.99),
                           Value(300.5), Value(), Value(std::numeric_limits<double>::infinity())}) {
    SCOPED_TRACE(bpm.repr());
    EXPECT_THROW(b.set_bpm(bpm), std::invalid_argument);
    EXPECT_EQ(b.real("/ondula/bpm"), 120.0);
  }
  b.set_bpm("20");
  EXPECT_EQ(b.real("/ondula/bpm"), 20.0);
  b.set_bpm(300);
  EXPECT_EQ(b.real("/ondula/bpm"), 300.0);
}

TEST_F(Tempo, BeatsMustBeANumberOfBeatsOrZero) {
  ramp("G");
  for (const Value& beats : {Value(-1.0), Value(kNaN), Value("x"), Value(),
                             Value(std::numeric_limits<double>::infinity())}) {
    SCOPED_TRACE(beats.repr());
    EXPECT_THROW(b.set_param_for_attr("G", "beats", beats), std::invalid_argument);
    EXPECT_THROW(b.set_param_for_attr("G#1", "beats", beats), std::invalid_argument);
    EXPECT_FALSE(b.get_attr_params("G#1").contains("beats"));
  }
  b.set_param_for_attr("G#1", "beats", "0.5");
  EXPECT_EQ(*b.get_attr_params("G#1").find("beats"), Value(0.5));
}

TEST_F(Tempo, TapsSetTheTempoAndPutTheBeatOnTheTap) {
  EXPECT_EQ(b.tap_tempo(), std::nullopt);  // the first tap of a series
  clock->advance(0.4);
  EXPECT_NEAR(b.tap_tempo().value(), 150.0, 1e-6);
  EXPECT_NEAR(b.real("/ondula/bpm"), 150.0, 1e-6);
  EXPECT_NEAR(beat_now(), std::round(beat_now()), 1e-5);
  for (int i = 0; i < 3; ++i) {
    clock->advance(0.1);  // faster than the range allows
    b.tap_tempo();
  }
  EXPECT_EQ(b.real("/ondula/bpm"), 300.0);
  clock->advance(2.0);
  EXPECT_EQ(b.tap_tempo(), std::nullopt);  // a new series
  EXPECT_EQ(b.real("/ondula/bpm"), 300.0);
}

// The level the visualizer draws for a track's first lane at the set's "now".
double drawn_level(const Track& t, double now) {
  const double u = frac(t.speed * now + t.phase_offset_deg / 360.0);
  const double s = t.wave_fn(u, 1.0, 127.5, 127.5, 0.0);
  return std::clamp(t.offset + t.amp * (s / 255.0 - 0.5) * 2.0, 0.0, 255.0);
}

TEST_F(Tempo, TracksDrawWhatGoesOut) {
  ramp("FREE");
  ramp("BEAT", 3);
  b.set_param_for_attr("FREE", "speed", 0.7);
  b.set_param_for_attr("FREE", "amp", 100.0);
  b.set_param_for_attr("BEAT", "beats", 2);
  b.set_param_for_attr("BEAT", "phase_offset_deg", 30);
  b.set_bpm(100);
  clock->advance(1.1);
  b.set_master_speed(1.5);
  clock->advance(0.3);
  b.set_master_size(0.6);
  for (bool active : {false, true}) {  // one track per group, then one per target
    SCOPED_TRACE(active);
    b.set_active_attribute(active ? std::optional<std::string_view>("BEAT") : std::nullopt);
    const TrackSet set = b.get_visualizer_tracks();
    ASSERT_EQ(set.tracks.size(), active ? 4u : 2u);
    EXPECT_NEAR(drawn_level(set.tracks[0], set.now), value("FREE") * 255.0, 1.01);
    EXPECT_NEAR(drawn_level(set.tracks[1], set.now), value("BEAT") * 255.0, 1.01);
    EXPECT_NEAR(set.tracks[1].speed, 100.0 / 60.0 / 2.0, 1e-9);
    EXPECT_NEAR(set.tracks[0].amp, 60.0, 1e-9);
    // Drawn a little later at the track's own pace, the curve is still what goes out then.
    clock->advance(0.2);
    EXPECT_NEAR(drawn_level(set.tracks[0], set.now + 0.2), value("FREE") * 255.0, 1.01);
    EXPECT_NEAR(drawn_level(set.tracks[1], set.now + 0.2), value("BEAT") * 255.0, 1.01);
  }
}

TEST_F(Tempo, AtOneHundredTwentyBpmAOneBeatGroupRepeatsEveryHalfSecondOnTheWire) {
  testing::UdpSink sink;
  b.set_osc_out_target("127.0.0.1", sink.port());
  b.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2"), osc("/d/3")}}}});
  b.set_param_for_attr("DIMMER", "beats", 1);
  b.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  const auto tick = [&](double seconds) {
    clock->advance(seconds);
    b.tick_and_publish();
    std::vector<float> values;
    for (const auto& d : sink.drain(150))
      values.push_back(testing::read_float_message(d).args.at(0));
    return values;
  };
  const std::vector<float> first = tick(0.37);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(tick(0.5), first);
  EXPECT_EQ(tick(1.0), first);
  EXPECT_NE(tick(0.25), first);  // half a cycle on
  EXPECT_EQ(tick(0.25), first);
}

}  // namespace
}  // namespace ondula

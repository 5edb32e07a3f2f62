// Fades between looks, the intensity master and the master blackout, on a real UDP receiver with
// the clock stepped by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/intensity.h"
#include "support/udp_sink.h"

namespace ondula {
namespace {

using testing::read_float_message;
using testing::UdpSink;

// A group of targets standing still at one level 0..1 (no swing), so what goes out is the fade's
// and the masters' work alone.
struct Still {
  std::string group;
  std::vector<std::string> paths;
  double level;
};

struct FadeFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend b{clock};
  UdpSink sink;

  FadeFixture() { b.set_osc_out_target("127.0.0.1", sink.port()); }

  void play(const std::vector<Still>& look) {
    AttributeInput input;
    for (const Still& s : look) {
      std::vector<TargetRecord> records;
      for (const std::string& p : s.paths)
        records.push_back({{"type", "osc"}, {"path", p}});
      input.emplace_back(s.group, records);
    }
    b.set_attributes(input);
    for (const Still& s : look) {
      b.set_param_for_attr(s.group, "amp", 0.0);
      b.set_param_for_attr(s.group, "offset", s.level * 255.0);
    }
  }
  // One tick `dt` after the last: every message it sent, by address.
  std::map<std::string, float> tick(double dt = 0.05) {
    clock->advance(dt);
    b.tick_and_publish();
    std::map<std::string, float> got;
    for (const auto& d : sink.drain(100))
      got[read_float_message(d).address] = read_float_message(d).args.at(0);
    return got;
  }
};

TEST(Intensity, AGroupIsIntensityByNameByItsPathsOrByItsMark) {
  struct Case {
    const char* group;
    std::vector<std::string> paths;
    bool marked;
    bool intensity;
  };
  const Case cases[] = {
      {"DIMMER", {"/x/1"}, false, true},
      {"INTENSITY", {"/x/1"}, false, true},
      {"FRONT", {"/devicephase/1/INTENSITY/DIMMER", "/device/2/intensity/DIMMER"}, false, true},
      {"FRONT", {"/devicephase/1/INTENSITY/DIMMER", "/device/2/POSITION/PAN"}, false, false},
      {"PAN", {"/device/2/POSITION/PAN"}, false, false},
      {"PAN", {"/device/2/POSITION/PAN"}, true, true},
      {"SUBS", {"/intensityx/1"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + std::string(" ") + c.paths.front());
    Backend b;
    std::vector<TargetRecord> records;
    for (const std::string& p : c.paths)
      records.push_back({{"type", "osc"}, {"path", p}});
    b.set_attributes({{c.group, records}});
    if (c.marked) b.set_param_for_attr(c.group, kIntensityKey, true);
    EXPECT_EQ(b.is_intensity(c.group), c.intensity);
  }
}

TEST_F(FadeFixture, TheIntensityMasterAndBlackoutActOnIntensityGroupsAlone) {
  play({{"DIMMER", {"/d/1"}, 0.8}, {"PAN", {"/p/1"}, 0.6}, {"FRONT", {"/f/1"}, 0.4}});
  b.set_param_for_attr("FRONT", kIntensityKey, true);
  b.set_master_intensity(0.5);
  auto got = tick();
  EXPECT_FLOAT_EQ(got["/d/1"], 0.4f);
  EXPECT_FLOAT_EQ(got["/p/1"], 0.6f);
  EXPECT_FLOAT_EQ(got["/f/1"], 0.2f);
  b.set_master_blackout(true);
  got = tick();
  EXPECT_EQ(got["/d/1"], 0.0f);
  EXPECT_FLOAT_EQ(got["/p/1"], 0.6f);
  EXPECT_EQ(got["/f/1"], 0.0f);
  // The gate's low level is another thing, and lifting the blackout brings the master back.
  EXPECT_EQ(b.real("/ondula/blackout"), 0.0);
  b.set_master_blackout(false);
  got = tick();
  EXPECT_FLOAT_EQ(got["/d/1"], 0.4f);
}

// Kept targets cross over, an added intensity target comes up from dark, an added position
// starts where the look puts it, a dropped intensity target fades out and a dropped position
// holds; once the fade is over, the dropped ones are no longer sent.
TEST_F(FadeFixture, EachTargetGoesFromWhatItPlayedToWhatTheLookPlays) {
  play({{"DIMMER", {"/d/1", "/d/2"}, 0.2}, {"PAN", {"/p/1", "/p/2"}, 0.3}});
  tick();
  b.begin_fade(2.0);
  play({{"DIMMER", {"/d/1", "/d/3"}, 1.0}, {"PAN", {"/p/1", "/p/3"}, 0.9}});
  EXPECT_TRUE(b.fading());
  const auto half = tick(1.0);
  ASSERT_EQ(half.size(), 6u);
  EXPECT_NEAR(half.at("/d/1"), 0.6, 1e-6);  // 0.2 -> 1.0
  EXPECT_NEAR(half.at("/d/3"), 0.5, 1e-6);  // from dark
  EXPECT_NEAR(half.at("/p/1"), 0.6, 1e-6);  // 0.3 -> 0.9
  EXPECT_NEAR(half.at("/p/3"), 0.9, 1e-6);  // where the look puts it
  EXPECT_NEAR(half.at("/d/2"), 0.1, 1e-6);  // fading out
  EXPECT_NEAR(half.at("/p/2"), 0.3, 1e-6);  // holding
  const auto end = tick(1.0);
  EXPECT_FALSE(b.fading());
  ASSERT_EQ(end.size(), 4u);
  EXPECT_FLOAT_EQ(end.at("/d/1"), 1.0f);
  EXPECT_FLOAT_EQ(end.at("/p/1"), 0.9f);
}

// A recall during a fade starts from the levels of the last tick, not from either look, and a
// recall without a fade during one jumps.
TEST_F(FadeFixture, ARecallDuringAFadeStartsFromTheWire) {
  play({{"DIMMER", {"/d/1"}, 0.0}});
  tick();
  b.begin_fade(2.0);
  play({{"DIMMER", {"/d/1"}, 1.0}});
  EXPECT_NEAR(tick(0.5).at("/d/1"), 0.25, 1e-6);
  b.begin_fade(1.0);
  play({{"DIMMER", {"/d/1"}, 0.0}});
  EXPECT_NEAR(tick(0.05).at("/d/1"), 0.25 * 0.95, 1e-6);
  EXPECT_NEAR(tick(0.45).at("/d/1"), 0.125, 1e-6);
  b.begin_fade(0.0);
  play({{"DIMMER", {"/d/1"}, 0.7}});
  EXPECT_FALSE(b.fading());
  EXPECT_FLOAT_EQ(tick().at("/d/1"), 0.7f);
}

}  // namespace
}  // namespace ondula

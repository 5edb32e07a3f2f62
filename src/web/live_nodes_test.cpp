#include "web/live_nodes.h"

#include <gtest/gtest.h>

namespace ondula::web {
namespace {

using namespace std::chrono_literals;

TEST(LiveNodes, LevelPathsNameTheirGroupAndNothingElse) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/ondula/attr/DIMMER/level", "DIMMER"},       {"/ondula/attr/A B/level", "A B"},
      {"/ondula/attr/DIMMER/1/level", std::nullopt},  // targets have no level
      {"/ondula/attr//level", std::nullopt},         {"/ondula/attr/DIMMER/amp", std::nullopt},
      {"/ondula/attr/DIMMER/levels", std::nullopt},  {"/ondula/master/level", std::nullopt},
  };
  for (const auto& [path, group] : cases) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(level_group(path), group);
    EXPECT_EQ(is_live_path(path), group.has_value());
  }
  EXPECT_EQ(level_group(level_path("PAN")), "PAN");
  EXPECT_TRUE(is_live_path(kWarningPath));
  EXPECT_TRUE(is_live_path(kOutRatePath));
  EXPECT_FALSE(is_live_path("/ondula/status"));
}

TEST(LiveNodes, AGroupsLevelIsItsHighestTargetAndAnEmptyGroupReadsZero) {
  LevelTap::Frame frame;
  frame.groups = {{"DIMMER", 0, 3}, {"EMPTY", 3, 0}, {"PAN", 3, 2}};
  frame.levels = {0.2f, 0.9f, 0.4f, 0.0f, 0.5f};
  const auto levels = group_levels(frame);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_FLOAT_EQ(levels.at("/ondula/attr/DIMMER/level").to_real(), 0.9);
  EXPECT_EQ(levels.at("/ondula/attr/EMPTY/level").to_real(), 0.0);
  EXPECT_FLOAT_EQ(levels.at("/ondula/attr/PAN/level").to_real(), 0.5);
}

TEST(LiveNodes, TheRateIsCountedOverAWindowAndStartsAgainWithTheOutput) {
  RateMeter meter;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(meter.sample(100, t0), 0.0);
  EXPECT_EQ(meter.sample(102, t0 + 100ms), 0.0);  // too short a window: the last figure
  EXPECT_DOUBLE_EQ(meter.sample(110, t0 + 500ms), 20.0);
  EXPECT_DOUBLE_EQ(meter.sample(111, t0 + 600ms), 20.0);
  EXPECT_DOUBLE_EQ(meter.sample(116, t0 + 1100ms), 10.0);
  // A count that went back is a new output: no figure from across it.
  EXPECT_DOUBLE_EQ(meter.sample(3, t0 + 1600ms), 10.0);
  EXPECT_DOUBLE_EQ(meter.sample(13, t0 + 2100ms), 20.0);
  meter.reset();
  EXPECT_EQ(meter.sample(500, t0 + 60s), 0.0);
}

TEST(LiveNodes, AValueIsSentOnlyWhenItChangedAndAfreshAfterForget) {
  LiveChanges sent;
  EXPECT_TRUE(sent.changed("/a", Value(0.5)));
  EXPECT_FALSE(sent.changed("/a", Value(0.5)));
  EXPECT_TRUE(sent.changed("/b", Value(0.5)));
  EXPECT_TRUE(sent.changed("/a", Value(0.25)));
  EXPECT_TRUE(sent.changed(std::string(kWarningPath), Value("WARN x")));
  EXPECT_FALSE(sent.changed(std::string(kWarningPath), Value("WARN x")));
  sent.forget();
  EXPECT_TRUE(sent.changed("/a", Value(0.25)));
}

}  // namespace
}  // namespace ondula::web

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/backend.h"
#include "core/path_styles.h"

namespace ondula {
namespace {

TargetRecord osc(const char* path) {
  return {{"type", "osc"}, {"path", path}};
}

std::vector<std::string> uids(const Backend& b, const std::string& group) {
  std::vector<std::string> out;
  for (const auto& g : b.get_attributes()) {
    if (g.name == group) {
      for (const auto& t : g.targets)
        out.push_back(t.uid);
    }
  }
  return out;
}

TEST(AttributeStore, SetAttributesFiltersNormalisesAndNumbers) {
  Backend b;
  b.set_attributes(
      {{"dimmer ",
        {{osc("  /device/1/INTENSITY/DIMMER  "), TargetRecord{{"type", "dmx"}, {"ch", 3}},
          osc("device/2"), TargetRecord{{"type", "OSC"}, {"path", "/x"}, {"uid", "custom"}}}}}});
  const AttributeMap map = b.get_attributes();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].name, "DIMMER");
  EXPECT_EQ(map[0].targets,
            (std::vector<AttributeTarget>{{"osc", "/device/1/INTENSITY/DIMMER", 0, "DIMMER#1"},
                                          {"osc", "/x", 0, "DIMMER#2"}}));
  EXPECT_EQ(b.num_channels(), 2);
  EXPECT_EQ(b.group_size(), 2);
  EXPECT_EQ(b.active_channels_seq(), (std::vector<int>{1, 2}));
}

TEST(AttributeStore, SetAttributesDropsEmptyGroupsAndMergesDuplicateNames) {
  Backend b;
  b.set_attributes({{"A", {{osc("/a/1")}}},
                    {"empty", {{osc("no-slash")}}},
                    {"none", std::nullopt},
                    {"B", {{osc("/b/1")}}},
                    {" a", {{osc("/a/2"), osc("/a/3")}}},
                    {"A", {{osc("bad")}}}});
  const AttributeMap map = b.get_attributes();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].name, "A");  // the later A replaced the first at its place
  EXPECT_EQ(uids(b, "A"), (std::vector<std::string>{"A#1", "A#2"}));
  EXPECT_EQ(map[0].targets[1].path, "/a/3");
  EXPECT_EQ(map[1].name, "B");

  b.set_attributes({{"only", {{osc("x")}}}});
  EXPECT_TRUE(b.get_attributes().empty());
  EXPECT_EQ(b.num_channels(), 1);
}

TEST(AttributeStore, ParameterSetsOutliveTheirGroupAcrossSetAttributes) {
  Backend b;
  b.set_attributes({{"RED", {{osc("/r/1")}}}});
  b.set_param_for_attr("RED", "speed", 2);
  b.set_attributes({});
  b.set_attributes({{"red", {{osc("/r/1")}}}});
  EXPECT_EQ(*b.get_attr_params("RED").find("speed"), Value(2.0));
}

TEST(AttributeStore, AddTargetNumbersUidsAndCountsLanes) {
  Backend b;
  b.add_attribute_target("red", "osc", {.path = "/circ/4/level"});
  b.add_attribute_target("RED", "OSC", {.path = "/circ/5/level"});
  b.add_attribute_target("red", "dmx", {.ch = "7"});
  b.add_attribute_target("red", "osc", {.path = Value(), .uid = "mine"});
  b.add_attribute_target("blue", "midi", {.path = "/x"});
  const AttributeMap map = b.get_attributes();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(uids(b, "RED"), (std::vector<std::string>{"RED#1", "RED#2", "RED#DMX7", "mine"}));
  EXPECT_EQ(map[0].targets[2].ch, 7);
  EXPECT_EQ(map[0].targets[3].path, "");
  EXPECT_TRUE(map[1].targets.empty());  // an unknown type still creates the group
  EXPECT_EQ(b.num_channels(), 3);       // OSC targets only

  // A DMX channel that is not a number reaches the caller; the group exists by then.
  EXPECT_THROW(b.add_attribute_target("green", "dmx", {.ch = "x"}), NotANumber);
  EXPECT_THROW(b.add_attribute_target("green", "dmx", {}), NotANumber);
  EXPECT_EQ(b.get_attributes().size(), 3u);
}

TEST(AttributeStore, RemovingATargetRenumbersUidsAndOverrides) {
  Backend b;
  b.set_attributes({{"G", {{osc("/g/1"), osc("/g/2"), osc("/g/3")}}}});
  b.add_attribute_target("G", "dmx", {.ch = 9});
  b.set_param_for_attr("G#1", "amp", 1);
  b.set_param_for_attr("G#2", "amp", 2);
  b.set_param_for_attr("G#3", "amp", 3);
  b.set_param_for_attr("G#7", "amp", 7);  // no such target: dropped by the renumbering

  b.remove_attribute_target("G", 1);
  EXPECT_EQ(uids(b, "G"), (std::vector<std::string>{"G#1", "G#2", "G#DMX9"}));
  EXPECT_EQ(b.get_attributes()[0].targets[1].path, "/g/3");
  EXPECT_EQ(*b.get_attr_params("G#1").find("amp"), Value(1.0));
  EXPECT_EQ(*b.get_attr_params("G#2").find("amp"), Value(3.0));
  EXPECT_EQ(*b.get_attr_params("G#3").find("amp"), Value(127.5));  // group value
  EXPECT_EQ(*b.get_attr_params("G#6").find("amp"), Value(127.5));

  // Index out of range or pointing at a DMX entry: nothing is removed.
  b.remove_attribute_target("G", 2);
  b.remove_attribute_target("G", 5);
  b.remove_attribute_target("G", -1);
  b.remove_attribute_target("NOPE", 0);
  EXPECT_EQ(b.get_attributes()[0].targets.size(), 3u);
}

TEST(AttributeStore, ARemovalRenumbersEveryUidAndShiftsEveryLaterOverride) {
  Backend b;
  b.add_attribute_target("G", "osc", {.path = "/g/1", .uid = "custom"});
  b.add_attribute_target("G", "osc", {.path = "/g/2", .uid = "G#10"});
  for (int i = 3; i <= 6; ++i)
    b.add_attribute_target("G", "osc", {.path = "/g/" + std::to_string(i)});
  for (int i = 1; i <= 6; ++i)
    b.set_param_for_attr("G#" + std::to_string(i), "amp", i);

  b.remove_attribute_target("G", 2);  // /g/3, the third
  EXPECT_EQ(uids(b, "G"), (std::vector<std::string>{"G#1", "G#2", "G#3", "G#4", "G#5"}));
  for (const auto& [uid, amp] : std::vector<std::pair<std::string, double>>{
           {"G#1", 1}, {"G#2", 2}, {"G#3", 4}, {"G#4", 5}, {"G#5", 6}, {"G#6", 127.5}}) {
    EXPECT_EQ(*b.get_attr_params(uid).find("amp"), Value(amp)) << uid;
  }
}

TEST(AttributeStore, GroupNamesBeyondAsciiMeetUpperCased) {
  Backend b;
  b.add_attribute_target("lumière", "osc", {.path = "/circ/1/level"});
  b.add_attribute_target("LUMIÈRE\u00a0", "osc", {.path = "/circ/2/level"});
  ASSERT_EQ(b.get_attributes().size(), 1u);
  EXPECT_EQ(b.get_attributes()[0].name, "LUMIÈRE");
  EXPECT_EQ(uids(b, "LUMIÈRE"), (std::vector<std::string>{"LUMIÈRE#1", "LUMIÈRE#2"}));
  b.set_param_for_attr("lumière", "speed", 2.0);
  EXPECT_EQ(b.get_attr_params("LUMIÈRE").real_or("speed", 0), 2.0);
  EXPECT_EQ(next_free_device_id(b, "Lumière"), 3);
}

TEST(AttributeStore, RemovingTheLastTargetRemovesGroupSetAndOverrides) {
  Backend b;
  b.set_attributes({{"G", {{osc("/g/1")}}}, {"H", {{osc("/h/1"), osc("/h/2")}}}});
  b.set_param_for_attr("G", "speed", 3);
  b.set_param_for_attr("G#1", "amp", 9);
  b.remove_attribute_target("G", 0);
  ASSERT_EQ(b.get_attributes().size(), 1u);
  // The set is created afresh from the globals, without the old override.
  EXPECT_EQ(*b.get_attr_params("G").find("speed"), Value(1.0));
  EXPECT_EQ(*b.get_attr_params("G#1").find("amp"), Value(127.5));
}

TEST(AttributeStore, ClearAttributeDropsGroupAndActiveSelection) {
  Backend b;
  b.set_attributes({{"G", {{osc("/g/1"), osc("/g/2")}}}, {"H", {{osc("/h/1")}}}});
  b.set_active_attribute(" g ");
  EXPECT_EQ(b.active_attribute(), "G");
  b.set_param_for_attr("G", "speed", 3);
  b.clear_attribute("g");
  EXPECT_EQ(b.get_attributes().size(), 1u);
  EXPECT_FALSE(b.active_attribute().has_value());
  EXPECT_EQ(b.num_channels(), 1);
  EXPECT_EQ(*b.get_attr_params("G").find("speed"), Value(1.0));
  b.set_active_attribute("");
  EXPECT_FALSE(b.active_attribute().has_value());
}

TEST(AttributeStore, ReadingParametersByGroupOrTarget) {
  Backend b;
  b.set_attributes({{"DIMMER", {{osc("/d/1")}}}});
  b.set_param_for_attr("DIMMER#1", "speed", 4);
  const ParamSet own = b.get_attr_params("dimmer");
  ASSERT_EQ(own.size(), 15u);
  std::size_t i = 0;
  for (const auto& [k, v] : own)
    EXPECT_EQ(k, kParamKeys[i++]);
  EXPECT_EQ(b.get_attr_params("DIMMER#2"), own);
  EXPECT_EQ(b.get_attr_params("DIMMER#x"), own);
  EXPECT_EQ(b.get_attr_params("DIMMER#DMX5"), own);
  EXPECT_EQ(*b.get_attr_params("DIMMER#1").find("speed"), Value(4.0));
  // Reading creates a set even for a group without targets.
  EXPECT_EQ(b.get_attr_params("GHOST").size(), 15u);
}

TEST(AttributeStore, WritingParametersCoercesByKey) {
  Backend b;
  struct Case {
    const char* ref;
    const char* key;
    Value in;
    Value stored;
  };
  const Case cases[] = {
      {"DIMMER#2", "wave", "Sine", "curved"},
      {"DIMMER", "wave", "LINEAR", "linear"},
      {"DIMMER", "wave", "", "curved"},
      {"DIMMER", "wave", Value(), "curved"},
      {"DIMMER", "gate_blackout", "false", true},
      {"DIMMER", "noiser_enabled", 0, false},
      {"DIMMER", "speed", "2.5", 2.5},
      {"DIMMER", "speed", true, 1.0},
      {"DIMMER", "speed", "fast", "fast"},
      {"DIMMER", "custom_key", "kept", "kept"},
      {"DIMMER", "amp", 999, 999.0},  // no clamp here
  };
  for (const auto& c : cases) {
    b.set_param_for_attr(c.ref, c.key, c.in);
    EXPECT_EQ(*b.get_attr_params(c.ref).find(c.key), c.stored) << c.ref << " " << c.key;
  }
}

TEST(AttributeStore, AGroupLookIsLaidOverItsSetAndReplacesItsOverrides) {
  Backend b;
  b.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}});
  b.set_param_for_attr("DIMMER#1", "speed", 3.0);
  b.set_param_for_attr("DIMMER#2", "amp", 10.0);

  b.set_group_params("dimmer", {{"phase_spread", "0.5"}, {"wave", "LINEAR"}, {"custom_key", 4}},
                     std::map<std::int64_t, ParamSet>{{2, {{"offset", 1}}}, {5, {}}});
  const ParamSet set = b.get_attr_params("DIMMER");
  EXPECT_EQ(*set.find("phase_spread"), Value(0.5));  // coerced as set_param_for_attr does
  EXPECT_EQ(*set.find("wave"), Value("linear"));
  EXPECT_EQ(*set.find("custom_key"), Value(4));  // a key the store does not know travels too
  EXPECT_EQ(*set.find("speed"), Value(1.0));     // keys not given stay
  EXPECT_EQ(b.get_target_overrides("DIMMER"),
            (std::map<std::int64_t, ParamSet>{{2, {{"offset", 1.0}}}}));

  // Without overrides they stay; with an empty map they go.
  b.set_group_params("DIMMER", {{"amp", 5}}, std::nullopt);
  EXPECT_EQ(b.get_target_overrides("DIMMER").size(), 1u);
  b.set_group_params("DIMMER", {}, std::map<std::int64_t, ParamSet>{});
  EXPECT_TRUE(b.get_target_overrides("DIMMER").empty());
  EXPECT_EQ(*b.get_attr_params("DIMMER").find("amp"), Value(5.0));
}

TEST(AttributeStore, WritingAnOverrideNeedsNoGroup) {
  Backend b;
  b.set_param_for_attr("ghost#3", "speed", 2);
  EXPECT_TRUE(b.get_attributes().empty());
  EXPECT_EQ(*b.get_attr_params("GHOST#3").find("speed"), Value(2.0));
}

TEST(AttributeStore, NewSetsAreSeededFromTheGlobalsAtFirstUse) {
  Backend b;
  b.add_attribute_target("G", "osc", {.path = "/g/1"});
  const ParamSet p = b.get_attr_params("G");
  EXPECT_EQ(*p.find("wave"), Value("curved"));
  EXPECT_EQ(*p.find("amp"), Value(127.5));
  EXPECT_EQ(*p.find("blackout"), Value(0.0));
  EXPECT_EQ(*p.find("noiser_rate"), Value(8.0));
  EXPECT_EQ(*p.find("gate_blackout"), Value(false));
}

TEST(AttributeStore, LaneCountFollowsTheLargestGroup) {
  Backend b;
  EXPECT_EQ(b.num_channels(), 1);
  b.set_attributes({{"A", {{osc("/a/1"), osc("/a/2")}}},
                    {"B", {{osc("/b/1"), osc("/b/2"), osc("/b/3"), osc("/b/4"), osc("/b/5")}}}});
  b.add_attribute_target("C", "dmx", {.ch = 1});
  EXPECT_EQ(b.num_channels(), 5);
  EXPECT_EQ(b.group_size(), 5);
  EXPECT_EQ(b.active_channels_seq(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(AttributeStore, ReadsAreCopies) {
  Backend b;
  b.set_attributes({{"A", {{osc("/a/1")}}}});
  AttributeMap copy = b.get_attributes();
  copy[0].targets[0].path = "/changed";
  ParamSet p = b.get_attr_params("A");
  p.set("speed", 99);
  EXPECT_EQ(b.get_attributes()[0].targets[0].path, "/a/1");
  EXPECT_EQ(*b.get_attr_params("A").find("speed"), Value(1.0));
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// A write through the group sets the key for every target: the targets' own values of that key
// go (a group fader moves every fixture), their other keys stay, and a target write stays its own.
TEST(AttributeStore, AGroupWriteReachesEveryTargetOfTheGroup) {
  Backend b;
  b.set_attributes({{"PAN", {{osc("/p/1"), osc("/p/2"), osc("/p/3")}}}});
  b.set_param_for_attr("PAN#1", "amp", 80.0);
  b.set_param_for_attr("PAN#2", "amp", 90.0);
  b.set_param_for_attr("PAN#2", "speed", 0.5);
  b.set_param_for_attr("PAN", "amp", 30.0);
  for (std::int64_t n : {1, 2, 3})
    EXPECT_EQ(*b.merge_params_for_index("PAN", n).find("amp"), Value(30.0)) << n;
  const auto overrides = b.get_target_overrides("PAN");
  ASSERT_EQ(overrides.size(), 1u);  // PAN#1's set held amp alone and went with it
  EXPECT_EQ(overrides.at(2).find("amp"), nullptr);
  EXPECT_EQ(*overrides.at(2).find("speed"), Value(0.5));

  b.set_param_for_attr("PAN#3", "amp", 10.0);
  EXPECT_EQ(*b.merge_params_for_index("PAN", 3).find("amp"), Value(10.0));
  EXPECT_EQ(*b.merge_params_for_index("PAN", 1).find("amp"), Value(30.0));
}

TEST(AttributeStore, EveryStoreWriteIsAChange) {
  Backend b;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Change> seen;
  std::unique_ptr<ChangeHub::Subscription> sub;
  sub = b.changes().subscribe([&] {
    std::lock_guard lock(m);
    for (Change& c : sub->take())
      seen.push_back(std::move(c));
    cv.notify_all();
  });
  const auto wait_for = [&](const std::string& address, const Value& value) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const Change& c) { return c.address == address && c.value == value; });
    });
  };
  b.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}});
  EXPECT_TRUE(wait_for("/ondula/rig", Value()));
  b.set_param_for_attr("DIMMER#2", "amp", 40.0);
  EXPECT_TRUE(wait_for("/ondula/attr/DIMMER/2/amp", Value(40.0)));
  b.set_param_for_attr("DIMMER", "amp", 20.0);
  EXPECT_TRUE(wait_for("/ondula/attr/DIMMER/amp", Value(20.0)));
  EXPECT_TRUE(wait_for("/ondula/attr/DIMMER/2/amp", Value()));  // back to its group's

  {
    std::lock_guard lock(m);
    seen.clear();
  }
  b.remove_attribute_target("DIMMER", 0);
  EXPECT_TRUE(wait_for("/ondula/rig", Value()));
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// A batch is what as many single adds give, numbered on from the group's own targets.
TEST(AttributeStore, ABatchOfTargetsIsWhatSingleAddsGive) {
  Backend one, batch;
  for (Backend* b : {&one, &batch})
    b->add_attribute_target("dimmer", "osc", {.path = "/d/1"});
  const std::vector<TargetArgs> more = {
      {.path = "/d/2"},
      {.path = "/dmx/universe/1/3", .form = ValueForm::int255, .dmx = DmxSlot{1, 3}}};
  for (const TargetArgs& args : more)
    one.add_attribute_target("DIMMER", "osc", args);
  batch.add_attribute_targets("DIMMER", more);
  EXPECT_EQ(batch.get_attributes(), one.get_attributes());
  EXPECT_EQ(batch.get_attributes()[0].targets[2].uid, "DIMMER#3");
  EXPECT_EQ(batch.num_channels(), 3);
}

}  // namespace
}  // namespace ondula

#include "core/rig_builder.h"

#include <gtest/gtest.h>

#include "core/backend.h"

namespace ondula {
namespace {

TEST(RigSpec, ReadsTheFiveFieldsOrSaysWhatIsWrong) {
  const RigSpec spec = parse_rig_spec(" dimmer=ola:1:1x12 ");
  EXPECT_EQ(spec.group, "DIMMER");
  EXPECT_EQ(spec.template_name, "ola");
  EXPECT_EQ(spec.universe, 1);
  EXPECT_EQ(spec.first_slot, 1);
  EXPECT_EQ(spec.count, 12);

  for (const char* bad : {"DIMMER", "DIMMER=ola:1", "DIMMER=ola:1:1", "DIMMER=ola:one:1x12",
                          "DIMMER=ola:1:1x", "DIMMER=ola:1:1x12x"}) {
    EXPECT_THROW(parse_rig_spec(bad), std::invalid_argument) << bad;
  }
  struct Case {
    const char* text;
    const char* problem;  // a part of the sentence
  };
  const Case cases[] = {
      {"DIMMER=nope:1:1x12",
       "no address template 'nope' (templates: ola, ola-int, qlc, generic, eos, gma3)"},
      {"DIMMER=ola:1:510x4", "slots 510 to 513 do not fit"},
      {"DIMMER=ola:40000:1x4", "universe 40000 is not 0 to 32767"},
      {"DIMMER=ola:1:1x0", "do not fit"},
      {"=ola:1:1x4", "the group has no name"},
      {"DIM#1=ola:1:1x4", "may not hold '#'"},
      {"DIMMER=qlc:0:1x4", "universe"},  // QLC+ counts from 0: universe 1 is its first
  };
  for (const Case& c : cases) {
    const auto problem = rig_spec_problem(parse_rig_spec(c.text), builtin_templates());
    ASSERT_TRUE(problem) << c.text;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
}

// The rig replaces the group's targets, so applying it twice (a restart over a restored show)
// never doubles them; the group keeps its parameters and other groups stay.
TEST(RigSpec, ReplacesTheGroupsTargetsAndKeepsItsParameters) {
  Backend b;
  b.set_attributes({{"PAN", {{TargetRecord{{"type", "osc"}, {"path", "/p/1"}}}}}});
  b.set_param_for_attr("DIMMER", "speed", 0.25);
  apply_rig_spec(b, parse_rig_spec("DIMMER=ola:2:5x3"));
  apply_rig_spec(b, parse_rig_spec("DIMMER=ola:2:5x3"));
  const AttributeMap map = b.get_attributes();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].name, "PAN");
  const AttributeGroup& dimmer = map[1];
  ASSERT_EQ(dimmer.targets.size(), 3u);
  EXPECT_EQ(dimmer.targets[0].path, "/dmx/universe/2/5");
  EXPECT_EQ(dimmer.targets[2].path, "/dmx/universe/2/7");
  EXPECT_EQ(dimmer.targets[2].uid, "DIMMER#3");
  EXPECT_EQ(dimmer.targets[2].form, ValueForm::float01);
  EXPECT_EQ(dimmer.targets[2].dmx, (DmxSlot{2, 7}));
  EXPECT_EQ(*b.get_attr_params("DIMMER").find("speed"), Value(0.25));

  b.set_param_for_attr("DIMMER#3", "amp", 9.0);
  apply_rig_spec(b, parse_rig_spec("DIMMER=qlc:1:1x2"));
  EXPECT_EQ(b.get_attributes()[1].targets[1].path, "/0/dmx/2");
  EXPECT_TRUE(b.get_target_overrides("DIMMER").empty());  // DIMMER#3 is gone, and its values
}

}  // namespace
}  // namespace ondula

#include "core/address_templates.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/backend.h"

namespace ondula {
namespace {

const AddressTemplate& builtin(std::string_view name) {
  for (const auto& t : builtin_templates()) {
    if (t.name == name) return t;
  }
  throw std::out_of_range(std::string(name));
}

TEST(AddressTemplates, BuiltinsFillTheirFields) {
  const TemplateValues v{
      .id = 7, .universe = 1, .slot = 12, .attr = "INTENSITY", .param = "DIMMER"};
  EXPECT_EQ(fill_template(builtin("ola"), v), "/dmx/universe/1/12");
  EXPECT_EQ(fill_template(builtin("ola-int"), v), "/dmx/universe/1/12");
  EXPECT_EQ(fill_template(builtin("qlc"), v), "/0/dmx/12");  // QLC+ counts universes from 0
  EXPECT_EQ(fill_template(builtin("generic"), v), "/INTENSITY/7");
  EXPECT_EQ(fill_template(builtin("eos"), v), "/eos/chan/12/intens");
  EXPECT_EQ(fill_template(builtin("gma3"), v), "/gma3/Page1/Fader12");
  EXPECT_EQ(builtin("ola").form, ValueForm::float01);
  EXPECT_EQ(builtin("ola-int").form, ValueForm::int255);
  EXPECT_TRUE(template_fields(builtin("ola").address).dmx());
  EXPECT_TRUE(template_fields(builtin("qlc").address).dmx());
  EXPECT_FALSE(template_fields(builtin("generic").address).dmx());
  // The consoles take percent, and their targets are no DMX slots: never packed in a blob.
  for (const char* console : {"eos", "gma3"}) {
    EXPECT_EQ(builtin(console).form, ValueForm::float100) << console;
    EXPECT_FALSE(template_fields(builtin(console).address).dmx()) << console;
  }
  for (const auto& t : builtin_templates())
    EXPECT_EQ(template_problem(t), std::nullopt) << t.name;
  const AddressTemplate all{"all", "/{param}/{attr}/{id}/{u}/{slot}/{u}"};
  EXPECT_EQ(fill_template(all, v), "/DIMMER/INTENSITY/7/1/12/1");
}

TEST(AddressTemplates, UniverseAndSlotOutOfRangeAreRefused) {
  const auto& ola = builtin("ola");
  EXPECT_EQ(fill_template(ola, {.universe = 0, .slot = 1}), "/dmx/universe/0/1");
  EXPECT_EQ(fill_template(ola, {.universe = 32767, .slot = 512}), "/dmx/universe/32767/512");
  EXPECT_THROW(fill_template(ola, {.universe = 32768, .slot = 1}), std::invalid_argument);
  EXPECT_THROW(fill_template(ola, {.universe = -1, .slot = 1}), std::invalid_argument);
  EXPECT_THROW(fill_template(ola, {.universe = 1, .slot = 0}), std::invalid_argument);
  EXPECT_THROW(fill_template(ola, {.universe = 1, .slot = 513}), std::invalid_argument);
  EXPECT_THROW(fill_template(builtin("qlc"), {.universe = 0, .slot = 1}), std::invalid_argument);
  // A field the address does not use is not checked.
  EXPECT_EQ(fill_template(builtin("generic"), {.id = 2, .slot = 9999, .attr = "FOCUS"}),
            "/FOCUS/2");
  EXPECT_EQ(universe_problem(32768), "universe must be 0 to 32767, not 32768");
  EXPECT_EQ(slot_problem(0), "slot must be 1 to 512, not 0");
}

TEST(AddressTemplates, BadAddressesAreNamed) {
  struct Case {
    const char* address;
    const char* problem;  // a part of the sentence; nullptr: usable
  };
  const Case cases[] = {
      {"/node/{u}/{slot}", nullptr},
      {"/{attr}", nullptr},
      {"/x/{chan}", "unknown field {chan}"},
      {"/x/{}", "unknown field {}"},
      {"/x/{U}", "unknown field {U}"},
      {"/x/1", "no field"},
      {"/x/{u} /{slot}", "no space"},
      {"/x/{u}\t", "no space"},
      {"/x#/{u}", "no \"#\""},
      {"x/{u}", "starts with \"/\""},
      {"", "starts with \"/\""},
      {"/x/{u", "brace"},
      {"/x/u}", "brace"},
      {"/x/{u{slot}}", "brace"},
  };
  for (const auto& c : cases) {
    const auto problem = template_address_problem(c.address);
    if (!c.problem) {
      EXPECT_EQ(problem, std::nullopt) << c.address;
    } else {
      ASSERT_TRUE(problem) << c.address;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.address << ": " << *problem;
    }
  }
  EXPECT_TRUE(template_problem({"z", "/x/{id}", ValueForm::float01, true}));
}

TEST(AddressTemplates, NamesAreUniqueAmongStylesAndTemplates) {
  const auto& taken = builtin_templates();
  EXPECT_EQ(template_name_problem("My node", taken), std::nullopt);
  EXPECT_TRUE(template_name_problem("", taken));
  EXPECT_TRUE(template_name_problem(" padded", taken));
  EXPECT_TRUE(template_name_problem("tab\there", taken));
  EXPECT_TRUE(template_name_problem("OLA", taken));
  EXPECT_TRUE(template_name_problem("substick", taken));
}

TEST(AddressTemplates, NextFreeSlotIsPerUniverse) {
  Backend b;
  const auto add = [&](const char* group, int universe, int slot) {
    b.add_attribute_target(
        group, "osc",
        {.path = fill_template(builtin("ola"), {.universe = universe, .slot = slot}),
         .dmx = DmxSlot{universe, slot}});
  };
  EXPECT_EQ(next_free_slot(b, 1), 1);
  add("DIMMER", 1, 1);
  add("DIMMER", 1, 2);
  add("PAN", 1, 4);  // other groups take slots of the same universe
  add("DIMMER", 2, 1);
  b.add_attribute_target("DIMMER", "osc", {.path = "/dmx/universe/1/3"});  // no slot: not counted
  EXPECT_EQ(used_slots_in(b, 1), (std::set<int>{1, 2, 4}));
  EXPECT_EQ(next_free_slot(b, 1), 3);
  EXPECT_EQ(next_free_slot(b, 2), 2);
  EXPECT_EQ(next_free_slot(b, 3), 1);
  for (int slot = 1; slot <= 512; ++slot)
    add("FULL", 9, slot);
  EXPECT_EQ(next_free_slot(b, 9), std::nullopt);
}

}  // namespace
}  // namespace ondula

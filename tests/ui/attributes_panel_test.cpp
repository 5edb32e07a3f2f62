#include "ui/panels/attributes_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "base/console.h"
#include "core/backend.h"
#include "support/editing.h"
#include "support/output.h"
#include "ui/controls.h"

namespace ondula {
namespace {

using test::click_row;
using test::list_lines;
using test::pick;
using test::retype;
using test::selected_rows;

struct Selection {
  std::vector<std::string> uids;
  std::optional<std::string> active;
  std::optional<ParamSet> params;
};

class Panel : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  void make() {
    panel.reset();
    panel = std::make_unique<AttributesPanel>(
        nullptr, backend,
        [this] {
          events.push_back("refresh");
          if (throw_from_callbacks) throw std::runtime_error("host failed");
        },
        [this](const std::vector<std::string>& uids, const std::optional<std::string>& active,
               const std::optional<ParamSet>& params) {
          events.push_back("select");
          selections.push_back({uids, active, params});
          if (throw_from_callbacks) throw std::runtime_error("host failed");
        });
    panel->resize(900, 500);
    panel->show();
    events.clear();
  }

  void add(int count) {
    retype(panel->widgets().add_count_spin, QString::number(count));
    QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  }

  std::vector<std::string> paths(const std::string& group) {
    std::vector<std::string> out;
    const AttributeMap map = backend.get_attributes();
    if (const AttributeGroup* g = find_group(map, group))
      for (const auto& t : g->targets)
        out.push_back(t.path + " " + t.uid);
    return out;
  }

  QString path_display() const { return panel->widgets().path_edit->text(); }

  Backend backend;
  std::vector<std::string> events;
  std::vector<Selection> selections;
  bool throw_from_callbacks = false;
  std::unique_ptr<AttributesPanel> panel;
};

TEST_F(Panel, StartsOnTheDefaultStyleWithTheNextFreeId) {
  EXPECT_EQ(panel->widgets().style_chooser->text(), "devicephase");
  EXPECT_EQ(panel->widgets().attribute_chooser->text(), "INTENSITY");
  EXPECT_EQ(panel->widgets().param_chooser->text(), "DIMMER");
  EXPECT_EQ(panel->widgets().param_chooser->choices(), QStringList{"DIMMER"});
  // The five path styles, then the built-in address templates.
  EXPECT_EQ(panel->widgets().style_chooser->choices(),
            (QStringList{"devicephase", "device", "circ", "sub", "subStick", "ola", "ola-int",
                         "qlc", "generic", "eos", "gma3"}));
  EXPECT_EQ(panel->widgets().attribute_chooser->choices(),
            (QStringList{"INTENSITY", "FOCUS", "COLOUR", "EFFECT", "BEAM"}));
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "1");
  EXPECT_EQ(panel->widgets().add_count_spin->text(), "1");
  EXPECT_EQ(path_display(), "/devicephase/1/INTENSITY/DIMMER");
  EXPECT_TRUE(panel->widgets().path_edit->isReadOnly());
  EXPECT_EQ(panel->widgets().target_list->model()->rowCount(), 0);
  EXPECT_EQ(panel->widgets().target_list->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(Panel, AddsABatchWithConsecutiveIdsAndSelectsTheGroup) {
  add(3);
  EXPECT_EQ(paths("DIMMER"), (std::vector<std::string>{
                                 "/devicephase/1/INTENSITY/DIMMER DIMMER#1",
                                 "/devicephase/2/INTENSITY/DIMMER DIMMER#2",
                                 "/devicephase/3/INTENSITY/DIMMER DIMMER#3",
                             }));
  EXPECT_EQ(list_lines(panel->widgets().target_list),
            (QStringList{
                "[DIMMER]",
                " - DIMMER1   /devicephase/1/INTENSITY/DIMMER",
                " - DIMMER2   /devicephase/2/INTENSITY/DIMMER",
                " - DIMMER3   /devicephase/3/INTENSITY/DIMMER",
            }));
  // The group selection reports the whole group with the first target's parameters; the list
  // keeps the header selected with its targets.
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].uids, (std::vector<std::string>{"DIMMER#1", "DIMMER#2", "DIMMER#3"}));
  EXPECT_EQ(selections[0].active, "DIMMER");
  ASSERT_TRUE(selections[0].params);
  EXPECT_EQ(selections[0].params->size(), 15u);
  EXPECT_EQ(selected_rows(panel->widgets().target_list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(backend.active_attribute(), "DIMMER");
  // The selection step's refresh, then one before and one after the phase restore.
  EXPECT_EQ(events, (std::vector<std::string>{"refresh", "select", "refresh", "refresh"}));
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "4");
  EXPECT_EQ(path_display(), "/devicephase/4/INTENSITY/DIMMER");
}

TEST_F(Panel, CountIsReadAsAWholeNumberOfAtLeastOne) {
  struct Case {
    const char* typed;
    std::size_t added;
  } cases[] = {{"0", 1}, {"-5", 1}, {"-1e20", 1}, {"2.7", 2}, {" 4 ", 4}, {"300", 300}};
  for (const Case& c : cases) {
    backend.clear_attribute("DIMMER");
    retype(panel->widgets().add_count_spin, c.typed);
    QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
    EXPECT_EQ(paths("DIMMER").size(), c.added) << c.typed;
  }
}

TEST_F(Panel, ACountThatIsNotANumberOrTooLargeAddsNothingAndIsReported) {
  test::UiErrorReport report;
  retype(panel->widgets().add_count_spin, "abc");
  EXPECT_EQ(panel->widgets().add_count_spin->text(), "abc");  // kept as typed
  QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  EXPECT_TRUE(backend.get_attributes().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(report.messages(),
            (std::vector<std::string>{"Exception in UI callback: Count is not a number: 'abc'; "
                                      "nothing was added"}));

  // A count that would hold the window for minutes is refused the same way.
  retype(panel->widgets().add_count_spin, "1e9");
  QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  EXPECT_TRUE(backend.get_attributes().empty());
  EXPECT_EQ(report.messages().back(),
            "Exception in UI callback: Count is out of range: '1e9'; at most 10000 targets are "
            "added at once; nothing was added");
}

TEST_F(Panel, LevelStyleDisablesAttributeAndParameter) {
  pick(panel->widgets().style_chooser, "circ");
  EXPECT_EQ(panel->widgets().style_chooser->text(), "circ");
  EXPECT_EQ(panel->widgets().attribute_chooser->text(), "");
  EXPECT_FALSE(panel->widgets().attribute_chooser->isEnabled());
  EXPECT_EQ(panel->widgets().param_chooser->text(), "level");
  EXPECT_EQ(panel->widgets().param_chooser->choices(), QStringList{"level"});
  EXPECT_FALSE(panel->widgets().param_chooser->isEnabled());
  EXPECT_EQ(path_display(), "/circ/1/level");
  add(2);
  EXPECT_EQ(paths("INTENSITY"),
            (std::vector<std::string>{"/circ/1/level INTENSITY#1", "/circ/2/level INTENSITY#2"}));
  // Back to a device style: the attribute comes back with the style's default parameter.
  pick(panel->widgets().style_chooser, "device");
  EXPECT_TRUE(panel->widgets().attribute_chooser->isEnabled());
  EXPECT_EQ(panel->widgets().attribute_chooser->text(), "INTENSITY");
  EXPECT_EQ(panel->widgets().param_chooser->text(), "DIMMER");
  EXPECT_EQ(path_display(), "/device/1/INTENSITY/DIMMER");
}

TEST_F(Panel, PickingAFamilyOffersItsParameters) {
  pick(panel->widgets().attribute_chooser, "COLOUR");
  EXPECT_EQ(panel->widgets().param_chooser->choices(),
            (QStringList{"RED", "GREEN", "BLUE", "WHITE", "AMBER", "UV"}));
  EXPECT_EQ(panel->widgets().param_chooser->text(), "RED");
  pick(panel->widgets().param_chooser, "BLUE");
  EXPECT_EQ(path_display(), "/devicephase/1/COLOUR/BLUE");
  add(1);
  EXPECT_EQ(paths("BLUE"), (std::vector<std::string>{"/devicephase/1/COLOUR/BLUE BLUE#1"}));
}

TEST_F(Panel, ATypedDeviceIdChangesOnlyThePathDisplay) {
  retype(panel->widgets().device_id_edit, "12");
  EXPECT_EQ(path_display(), "/devicephase/12/INTENSITY/DIMMER");
  add(1);
  EXPECT_EQ(paths("DIMMER"),
            (std::vector<std::string>{"/devicephase/1/INTENSITY/DIMMER DIMMER#1"}));
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "2");

  // Not a number: the display shows id 1, and nothing else happens.
  events.clear();
  retype(panel->widgets().device_id_edit, "x7");
  EXPECT_EQ(path_display(), "/devicephase/1/INTENSITY/DIMMER");
  EXPECT_EQ(paths("DIMMER").size(), 1u);
  EXPECT_TRUE(events.empty());
  retype(panel->widgets().device_id_edit, "-3");
  EXPECT_EQ(path_display(), "/devicephase/-3/INTENSITY/DIMMER");
}

TEST_F(Panel, ARemovedIdIsTakenByTheNextAdd) {
  add(3);
  click_row(panel->widgets().target_list, 2);  // DIMMER2
  ASSERT_EQ(selections.back().uids, std::vector<std::string>{"DIMMER#2"});
  const std::size_t reported = selections.size();
  QTest::mouseClick(panel->widgets().remove_button, Qt::LeftButton);
  EXPECT_EQ(selections.size(), reported);  // remove raises no selection callback
  EXPECT_EQ(list_lines(panel->widgets().target_list),
            (QStringList{
                "[DIMMER]",
                " - DIMMER1   /devicephase/1/INTENSITY/DIMMER",
                " - DIMMER2   /devicephase/3/INTENSITY/DIMMER",
            }));
  add(1);
  EXPECT_EQ(paths("DIMMER").back(), "/devicephase/2/INTENSITY/DIMMER DIMMER#3");
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "4");
}

TEST_F(Panel, ABatchFillsTheGapsOfEveryStyleFirstThenCountsOn) {
  for (const char* path : {"/circ/2/level", "/devicephase/4/INTENSITY/DIMMER", "/sub/x/level"})
    backend.add_attribute_target("DIMMER", "osc", {.path = path});
  add(4);
  const std::vector<std::string> all = paths("DIMMER");
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            (std::vector<std::string>{
                "/devicephase/1/INTENSITY/DIMMER DIMMER#4",
                "/devicephase/3/INTENSITY/DIMMER DIMMER#5",
                "/devicephase/5/INTENSITY/DIMMER DIMMER#6",
                "/devicephase/6/INTENSITY/DIMMER DIMMER#7",
            }));
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "7");
}

TEST_F(Panel, HeaderClickSelectsTheGroupsTargets) {
  add(2);  // DIMMER
  pick(panel->widgets().attribute_chooser, "FOCUS");
  add(2);  // PAN
  ASSERT_EQ(list_lines(panel->widgets().target_list).size(), 6);
  selections.clear();
  events.clear();
  click_row(panel->widgets().target_list, 3);  // [PAN]
  EXPECT_EQ(list_lines(panel->widgets().target_list)[3], "[PAN]");
  EXPECT_EQ(selected_rows(panel->widgets().target_list), (std::vector<int>{4, 5}));
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].uids, (std::vector<std::string>{"PAN#1", "PAN#2"}));
  EXPECT_EQ(selections[0].active, "PAN");
  EXPECT_EQ(backend.active_attribute(), "PAN");
  EXPECT_EQ(events, (std::vector<std::string>{"refresh", "select"}));

  // "Remove selected" after a header click empties the group.
  QTest::mouseClick(panel->widgets().remove_button, Qt::LeftButton);
  EXPECT_EQ(list_lines(panel->widgets().target_list),
            (QStringList{
                "[DIMMER]",
                " - DIMMER1   /devicephase/1/INTENSITY/DIMMER",
                " - DIMMER2   /devicephase/2/INTENSITY/DIMMER",
            }));
}

TEST_F(Panel, CtrlSelectionAcrossGroupsThenDeselectingEverything) {
  pick(panel->widgets().attribute_chooser, "FOCUS");
  add(1);  // PAN, listed first
  pick(panel->widgets().attribute_chooser, "INTENSITY");
  add(1);  // DIMMER
  backend.set_param_for_attr("DIMMER#1", "speed", 3.0);
  ASSERT_EQ(list_lines(panel->widgets().target_list),
            (QStringList{"[DIMMER]", " - DIMMER1   /devicephase/1/INTENSITY/DIMMER", "[PAN]",
                         " - PAN1   /devicephase/1/FOCUS/PAN"}));
  selections.clear();
  click_row(panel->widgets().target_list, 1);
  click_row(panel->widgets().target_list, 3, Qt::ControlModifier);
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_EQ(selections[1].uids, (std::vector<std::string>{"DIMMER#1", "PAN#1"}));
  EXPECT_EQ(selections[1].active, "PAN");
  ASSERT_TRUE(selections[1].params);
  EXPECT_EQ(selections[1].params->real_or("speed", 0), 3.0);  // DIMMER#1's own set

  click_row(panel->widgets().target_list, 1, Qt::ControlModifier);
  click_row(panel->widgets().target_list, 3, Qt::ControlModifier);
  ASSERT_EQ(selections.size(), 4u);
  EXPECT_TRUE(selections[3].uids.empty());
  EXPECT_FALSE(selections[3].active);
  EXPECT_FALSE(selections[3].params);
  EXPECT_FALSE(backend.active_attribute());
  EXPECT_FALSE(panel->active_attr_name());
}

TEST_F(Panel, SelectingATargetSyncsTheChoosersAndClearActsOnTheShownParameter) {
  backend.add_attribute_target("TILT", "osc", {.path = "/device/3/FOCUS/TILT"});
  backend.add_attribute_target("PAN", "osc", {.path = "/device/1/FOCUS/PAN"});
  panel->refresh();
  click_row(panel->widgets().target_list, 3);  // the TILT target
  EXPECT_EQ(panel->widgets().style_chooser->text(), "device");
  EXPECT_EQ(panel->widgets().attribute_chooser->text(), "FOCUS");
  EXPECT_EQ(panel->widgets().param_chooser->text(), "PAN");  // the family's first parameter
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "2");   // next free id of PAN
  EXPECT_EQ(path_display(), "/device/2/FOCUS/PAN");
  const std::size_t reported = selections.size();
  QTest::mouseClick(panel->widgets().clear_button, Qt::LeftButton);
  EXPECT_FALSE(find_group(backend.get_attributes(), "PAN"));
  EXPECT_TRUE(find_group(backend.get_attributes(), "TILT"));
  EXPECT_EQ(selections.size(), reported);  // clear raises no selection callback
  EXPECT_FALSE(backend.active_attribute());

  // A path of another layout leaves the choosers alone; a style the list lacks is shown as is.
  backend.add_attribute_target("X", "osc", {.path = "/a/b/c/d/e"});
  backend.add_attribute_target("Y", "osc", {.path = "/foo/9"});
  panel->refresh();
  click_row(panel->widgets().target_list,
            list_lines(panel->widgets().target_list).indexOf(" - X1   /a/b/c/d/e"));
  EXPECT_EQ(panel->widgets().style_chooser->text(), "device");
  click_row(panel->widgets().target_list,
            list_lines(panel->widgets().target_list).indexOf(" - Y1   /foo/9"));
  EXPECT_EQ(panel->widgets().style_chooser->text(), "foo");
  EXPECT_FALSE(panel->widgets().attribute_chooser->isEnabled());
  EXPECT_EQ(path_display(), "/foo/1");
}

TEST_F(Panel, AVeryLongPathSyncsTheChoosersLikeAShortOne) {
  // An effect file can carry any path; reading it must not recurse once per character.
  backend.add_attribute_target("LONG", "osc",
                               {.path = "/device/3/COLOUR/" + std::string(200000, 'x')});
  panel->refresh();
  click_row(panel->widgets().target_list, 1);
  ASSERT_EQ(selections.back().uids, std::vector<std::string>{"LONG#1"});
  EXPECT_EQ(panel->widgets().style_chooser->text(), "device");
  EXPECT_EQ(panel->widgets().attribute_chooser->text(), "COLOUR");
  EXPECT_EQ(panel->widgets().param_chooser->text(), "RED");
}

TEST_F(Panel, PhaseValuesSurviveARemoveUnderTheirNewNumbers) {
  add(3);
  for (int i = 1; i <= 3; ++i)
    backend.set_param_for_attr("DIMMER#" + std::to_string(i), "phase_offset_deg", 120.0 * (i - 1));
  click_row(panel->widgets().target_list, 2);
  QTest::mouseClick(panel->widgets().remove_button, Qt::LeftButton);
  EXPECT_EQ(backend.get_attr_params("DIMMER#1").real_or("phase_offset_deg", -1), 0.0);
  EXPECT_EQ(backend.get_attr_params("DIMMER#2").real_or("phase_offset_deg", -1), 240.0);
  // Only their own values were pinned: a later write through the group still reaches them all.
  backend.set_param_for_attr("DIMMER", "phase_offset_deg", 45.0);
  EXPECT_EQ(backend.get_attr_params("DIMMER#1").real_or("phase_offset_deg", -1), 45.0);
  EXPECT_EQ(backend.get_attr_params("DIMMER#2").real_or("phase_offset_deg", -1), 45.0);
}

TEST_F(Panel, FollowingTheRigKeepsTheSameTargetsUnderTheirNewNumbers) {
  add(3);
  click_row(panel->widgets().target_list, 2);                       // /devicephase/2
  click_row(panel->widgets().target_list, 3, Qt::ControlModifier);  // /devicephase/3
  ASSERT_EQ(selections.back().uids, (std::vector<std::string>{"DIMMER#2", "DIMMER#3"}));

  // Changed elsewhere: the first target goes and the two selected move up a place.
  backend.remove_attribute_target("DIMMER", 0);
  EXPECT_EQ(panel->follow_rig(), AttributesPanel::Kept::all);
  EXPECT_EQ(selections.back().uids, (std::vector<std::string>{"DIMMER#1", "DIMMER#2"}));
  EXPECT_EQ(selected_rows(panel->widgets().target_list), (std::vector<int>{1, 2}));

  // One of them goes: the other stays selected.
  backend.remove_attribute_target("DIMMER", 1);
  EXPECT_EQ(panel->follow_rig(), AttributesPanel::Kept::some);
  EXPECT_EQ(selections.back().uids, std::vector<std::string>{"DIMMER#1"});
  EXPECT_EQ(selections.back().active, "DIMMER");

  // Nothing changed: no selection step.
  const std::size_t reported = selections.size();
  EXPECT_EQ(panel->follow_rig(), AttributesPanel::Kept::all);
  EXPECT_EQ(selections.size(), reported);

  // The group is replaced by another: nothing of the selection is left.
  const std::vector<TargetRecord> pans{{{"type", "osc"}, {"path", "/devicephase/1/FOCUS/PAN"}}};
  backend.set_attributes({{"PAN", pans}});
  EXPECT_EQ(panel->follow_rig(), AttributesPanel::Kept::none);
  EXPECT_TRUE(selections.back().uids.empty());
  EXPECT_FALSE(selections.back().active);
  EXPECT_FALSE(panel->active_attr_name());
  EXPECT_EQ(list_lines(panel->widgets().target_list),
            (QStringList{"[PAN]", " - PAN1   /devicephase/1/FOCUS/PAN"}));
}

TEST_F(Panel, RemovingAScatteredSelectionGoesBottomUpByPath) {
  for (const char* path : {"/a", "/b", "/a", "/c"})
    backend.add_attribute_target("DIMMER", "osc", {.path = path});
  for (const char* path : {"/p/1", "/p/2"})
    backend.add_attribute_target("PAN", "osc", {.path = path});
  panel->refresh();
  ASSERT_EQ(list_lines(panel->widgets().target_list)[5], "[PAN]");
  click_row(panel->widgets().target_list, 3);                       // the second "/a"
  click_row(panel->widgets().target_list, 4, Qt::ControlModifier);  // "/c"
  click_row(panel->widgets().target_list, 6, Qt::ControlModifier);  // "/p/1"
  QTest::mouseClick(panel->widgets().remove_button, Qt::LeftButton);
  // A line takes the first target with its path: the second "/a" line removes the first "/a".
  EXPECT_EQ(paths("DIMMER"), (std::vector<std::string>{"/b DIMMER#1", "/a DIMMER#2"}));
  EXPECT_EQ(paths("PAN"), (std::vector<std::string>{"/p/2 PAN#1"}));
}

TEST_F(Panel, AStaleLineRemovesNothing) {
  add(2);
  click_row(panel->widgets().target_list, 2);
  backend.remove_attribute_target("DIMMER", 1);  // behind the panel's back
  backend.add_attribute_target("DIMMER", "osc", {.path = "/elsewhere/1"});
  QTest::mouseClick(panel->widgets().remove_button, Qt::LeftButton);
  EXPECT_EQ(paths("DIMMER"), (std::vector<std::string>{"/devicephase/1/INTENSITY/DIMMER DIMMER#1",
                                                       "/elsewhere/1 DIMMER#2"}));
}

TEST_F(Panel, HostCallbackFailuresNeverStopTheStep) {
  throw_from_callbacks = true;
  test::UiErrorReport report;
  std::vector<std::string> console;
  ConsoleTap tap{[&](std::string_view line) { console.emplace_back(line); }};
  add(2);
  EXPECT_EQ(paths("DIMMER").size(), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"refresh", "select", "refresh", "refresh"}));
  EXPECT_EQ(panel->widgets().device_id_edit->text(), "3");  // the add ran to its end
  EXPECT_TRUE(report.messages().empty());
  // The failed refreshes are ignored; the failed selection callback is said in one line.
  EXPECT_EQ(test::lines_with(console, "[UI]"),
            std::vector<std::string>{"[UI] Selection update error: host failed"});
}

// The operator's 12-fixture rig for OLA: the "ola" template, universe 1 from slot 1, Count 12.
TEST_F(Panel, ATemplateAddsConsecutiveSlotsOfItsUniverse) {
  const auto& w = panel->widgets();
  pick(w.style_chooser, "ola");
  EXPECT_TRUE(w.universe_edit->isEnabled());
  EXPECT_TRUE(w.first_slot_edit->isEnabled());
  EXPECT_FALSE(w.device_id_edit->isEnabled());  // the address has no {id}
  EXPECT_EQ(w.first_slot_edit->text(), "1");
  EXPECT_EQ(path_display(), "/dmx/universe/1/1");
  add(12);
  const AttributeMap map = backend.get_attributes();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].name, "DIMMER");
  ASSERT_EQ(map[0].targets.size(), 12u);
  for (int k = 1; k <= 12; ++k) {
    const AttributeTarget& t = map[0].targets[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(t.path, "/dmx/universe/1/" + std::to_string(k));
    EXPECT_EQ(t.form, ValueForm::float01);
    EXPECT_EQ(t.dmx, (DmxSlot{1, k}));
  }
  // "next free" is per universe and counts every group: PAN goes on from slot 13 of universe 1,
  // and universe 2 starts again at 1.
  EXPECT_EQ(w.first_slot_edit->text(), "13");
  pick(w.attribute_chooser, "FOCUS");
  pick(w.param_chooser, "PAN");
  retype(w.universe_edit, "2");
  EXPECT_EQ(w.first_slot_edit->text(), "1");
  retype(w.universe_edit, "1");
  EXPECT_EQ(w.first_slot_edit->text(), "13");
  pick(w.style_chooser, "ola-int");
  add(2);
  EXPECT_EQ(paths("PAN"),
            (std::vector<std::string>{"/dmx/universe/1/13 PAN#1", "/dmx/universe/1/14 PAN#2"}));
  EXPECT_EQ(backend.get_attributes().at(1).targets.at(0).form, ValueForm::int255);

  // qlc writes its universe from 0; generic takes the group's device ids.
  pick(w.style_chooser, "qlc");
  retype(w.universe_edit, "1");
  EXPECT_EQ(path_display(), "/0/dmx/15");
  pick(w.style_chooser, "generic");
  EXPECT_TRUE(w.device_id_edit->isEnabled());
  EXPECT_FALSE(w.universe_edit->isEnabled());
  EXPECT_EQ(path_display(), "/FOCUS/1");  // {attr} is the family the choosers show
}

TEST_F(Panel, AUniverseOrSlotOutOfRangeAddsNothingAndSaysWhy) {
  test::UiErrorReport report;
  const auto& w = panel->widgets();
  pick(w.style_chooser, "ola");
  struct Case {
    const char* universe;
    const char* slot;
    int count;
    const char* message;
  } cases[] = {
      {"32768", "1", 1, "Universe: universe must be 0 to 32767, not 32768; nothing was added"},
      {"x", "1", 1, "Universe is not a whole number: 'x'; nothing was added"},
      {"1", "0", 1, "First slot: slot must be 1 to 512, not 0; nothing was added"},
      {"1", "513", 1, "First slot: slot must be 1 to 512, not 513; nothing was added"},
      {"1", "510", 4, "Slots 510 to 513 pass the last slot, 512; nothing was added"},
  };
  for (const Case& c : cases) {
    retype(w.universe_edit, c.universe);
    retype(w.first_slot_edit, c.slot);
    add(c.count);
    EXPECT_TRUE(backend.get_attributes().empty()) << c.message;
    EXPECT_EQ(w.message_label->text().toStdString(), c.message);
    EXPECT_EQ(report.messages().back(), std::string("Exception in UI callback: ") + c.message);
  }
  // The path display says nothing of a slot it cannot build, and the message says why.
  retype(w.first_slot_edit, "600");
  EXPECT_EQ(w.message_label->text(), "First slot: slot must be 1 to 512, not 600");
  retype(w.first_slot_edit, "509");
  EXPECT_EQ(path_display(), "/dmx/universe/1/509");
  EXPECT_TRUE(w.message_label->text().isEmpty());
  add(4);
  EXPECT_EQ(backend.get_attributes().at(0).targets.size(), 4u);
}

TEST_F(Panel, SelectingATemplateTargetKeepsTheTemplateAndNamesItsGroup) {
  const auto& w = panel->widgets();
  pick(w.style_chooser, "ola");
  pick(w.attribute_chooser, "COLOUR");
  pick(w.param_chooser, "GREEN");
  retype(w.universe_edit, "3");
  add(2);
  pick(w.attribute_chooser, "INTENSITY");
  retype(w.universe_edit, "1");
  click_row(w.target_list, 1);  // GREEN1
  EXPECT_EQ(w.style_chooser->text(), "ola");
  EXPECT_EQ(w.param_chooser->text(), "GREEN");
  EXPECT_EQ(w.universe_edit->text(), "3");
  EXPECT_EQ(w.first_slot_edit->text(), "3");
  QTest::mouseClick(w.clear_button, Qt::LeftButton);
  EXPECT_TRUE(backend.get_attributes().empty());
}

TEST_F(Panel, TheHostsTemplatesJoinTheStyleChooser) {
  const auto& w = panel->widgets();
  std::vector<AddressTemplate> all = builtin_templates();
  all.push_back({"Node", "/node/{u}/{slot}", ValueForm::int255, false});
  panel->set_templates(all);
  pick(w.style_chooser, "Node");
  EXPECT_EQ(path_display(), "/node/1/1");
  // The template goes: the chooser falls back to the first style.
  panel->set_templates(builtin_templates());
  EXPECT_EQ(w.style_chooser->text(), "devicephase");
  EXPECT_EQ(path_display(), "/devicephase/1/INTENSITY/DIMMER");
}

}  // namespace
}  // namespace ondula

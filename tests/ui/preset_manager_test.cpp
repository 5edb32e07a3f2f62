#include "ui/preset_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

#include "core/backend.h"
#include "support/effects_fixture.h"
#include "ui/dialogs.h"
#include "ui/preset_save_dialog.h"
#include "ui/preset_style.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct FakeVisualizer : Visualizer, viz::SelectTargets {
  std::vector<std::vector<TargetRecord>> selections;
  void select_targets(const std::vector<TargetRecord>& t) override { selections.push_back(t); }
};

void flush_deletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PresetWindow : public ::testing::Test {
 protected:
  PresetWindow() : pm(backend, nullptr, tmp.dirs()) { set_dialogs(&boxes); }
  ~PresetWindow() override { set_dialogs(nullptr); }

  void effect(const std::string& name, const std::string& json) {
    write_file(tmp.dirs().effects_dir / (name + ".json"), json);
  }

  // The effect names of a column's cards, top to bottom.
  std::vector<std::string> column(int c) {
    std::vector<std::string> names;
    QLayout* layout = pm.widgets().columns.at(c)->layout();
    for (int i = 0; i < layout->count(); ++i) {
      QWidget* w = layout->itemAt(i)->widget();
      if (w && w->property("effectName").isValid())
        names.push_back(w->property("effectName").toString().toStdString());
    }
    return names;
  }

  std::vector<std::string> badges(const std::string& name) {
    std::vector<std::string> out;
    for (QLabel* l : pm.widgets().cards.at(name)->findChildren<QLabel*>("badge"))
      out.push_back(l->text().toStdString());
    return out;
  }

  std::string background(const std::string& name) {
    return pm.widgets().cards.at(name)->property("cardBackground").toString().toStdString();
  }

  bool shown(const QString& kind, const QString& title, const QString& text) {
    return std::any_of(boxes.shown().begin(), boxes.shown().end(), [&](const auto& s) {
      return s.kind == kind && s.title == title && s.text == text;
    });
  }

  TempDir tmp;
  Backend backend;
  ScriptedDialogs boxes;
  Lines lines;
  PresetManagerUI pm;
};

TEST_F(PresetWindow, CardsSitInTheirCategoryColumnsInDisplayOrder) {
  effect("Gamma", "{}");
  effect("Beta", "{}");
  effect("alpha", "{}");
  effect("Pans", R"j({"category": "FOCUS (PAN/TILT)"})j");
  effect("Rgb", R"j({"category": "COLOR (RGBWAUV)"})j");
  effect("Reds", R"({"attributes": {"red": []}})");
  effect("Int", R"({"attributes": {"INT": []}})");
  pm.open();

  ASSERT_TRUE(pm.widgets().window);
  EXPECT_EQ(pm.widgets().window->windowTitle(), QString::fromUtf8("Preset Manager — Kavella"));
  EXPECT_EQ(pm.widgets().window->minimumSize(), QSize(980, 620));
  EXPECT_EQ(column(0), std::vector<std::string>{"Int"});
  EXPECT_EQ(column(1), std::vector<std::string>{"Pans"});
  EXPECT_EQ(column(2), std::vector<std::string>{"Reds"});
  EXPECT_EQ(column(3), (std::vector<std::string>{"alpha", "Beta", "Gamma", "Rgb"}));
  EXPECT_TRUE(lines.contains("[PresetManager] EFFECTS_DIR = " + tmp.dirs().effects_dir.string()));
  EXPECT_TRUE(lines.contains("[PresetManager] LEGACY_DIRS = ['" +
                             tmp.dirs().legacy_dirs[0].string() + "']"));
  ASSERT_TRUE(pm.widgets().active_panel->findChild<QLabel*>("emptyActive"));
  EXPECT_EQ(pm.widgets().active_panel->findChild<QLabel*>("emptyActive")->text(), "(empty)");
}

TEST_F(PresetWindow, BadgesShowTheEffectOrTheBackendsValues) {
  effect("Wide", R"({"shape": "linear", "speed": 0.5, "amp": 200.7, "offset": 0,
      "phase_spread": 1, "phase_offset_deg": -12.7,
      "attributes": {"A": [{}, {}, {}], "B": [{}, {}, {}]}})");
  effect("Bare", "{}");
  backend.set_speed(2.0);
  pm.open();
  EXPECT_EQ(badges("Wide"), (std::vector<std::string>{"shape:linear", "spd:0.50", "amp:200",
                                                      "off:0", "spr:1.00", "φ:-12°", "attr:6"}));
  EXPECT_EQ(badges("Bare"), (std::vector<std::string>{"shape:curved", "spd:2.00", "amp:127",
                                                      "off:127", "spr:0.00", "φ:0°", "attr:0"}));
}

TEST_F(PresetWindow, ClicksHighlightSelectAndApply) {
  auto viz = std::make_shared<FakeVisualizer>();
  backend.set_visualizer(viz);
  backend.set_attributes({{"DIMMER", {{TargetRecord{{"type", "osc"}, {"path", "/d/1"}}}}}});
  effect("One", R"({"attributes": {"RED": [{"type": "osc", "path": "/r/1"}]}})");
  effect("Two", R"({"speed": 3.0, "attributes": {"PAN": [{"type": "osc", "path": "/p/1"}]}})");
  pm.open();

  QTest::mouseClick(pm.widgets().cards.at("One"), Qt::LeftButton);
  EXPECT_EQ(background("One"), pm::kColorActive);
  ASSERT_EQ(viz->selections.size(), 1u);
  EXPECT_EQ(viz->selections[0],
            (std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/r/1"}, {"attr", "RED"}}}));

  QTest::mouseDClick(pm.widgets().cards.at("Two"), Qt::LeftButton);
  EXPECT_EQ(background("One"), pm::kColorCard);
  EXPECT_EQ(background("Two"), pm::kColorActive);
  // Merged: DIMMER stays, PAN joins; the speed waits in the active row.
  std::vector<std::string> groups;
  for (const auto& g : backend.get_attributes())
    groups.push_back(g.name);
  EXPECT_EQ(groups, (std::vector<std::string>{"DIMMER", "PAN"}));
  EXPECT_EQ(backend.real("/ondula/speed"), 1.0);
  ASSERT_TRUE(pm.widgets().active_rows.contains("Two"));
  EXPECT_EQ(pm.row_value("Two", "speed"), 3.0);
  EXPECT_EQ(pm.row_value("Two", "amp"), 128.0);  // 127.5 on a slider of whole steps
}

TEST_F(PresetWindow, ContextMenuAppliesReplacesAndDeletes) {
  backend.set_attributes({{"DIMMER", {{TargetRecord{{"type", "osc"}, {"path", "/d/1"}}}}}});
  effect("Look", R"({"attributes": {"RED": [{"type": "osc", "path": "/r/1"}]}})");
  pm.open();
  QMenu* menu = pm.context_menu("Look");
  QStringList texts;
  for (QAction* a : menu->actions())
    texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, (QStringList{"Apply 'Look' (merge)", "Apply 'Look' (replace attributes)", "-",
                                "Delete 'Look'"}));

  menu->actions()[1]->trigger();
  ASSERT_EQ(backend.get_attributes().size(), 1u);
  EXPECT_EQ(backend.get_attributes()[0].name, "RED");
  EXPECT_TRUE(pm.active().contains("Look"));

  menu->actions()[3]->trigger();  // no confirmation
  flush_deletes();
  EXPECT_FALSE(fs::exists(tmp.dirs().effects_dir / "Look.json"));
  EXPECT_TRUE(pm.widgets().cards.empty());
  EXPECT_TRUE(pm.widgets().active_rows.empty());
  delete menu;
}

TEST_F(PresetWindow, ReapplySendsTheSlidersAndRemoveDropsTheRow) {
  effect("Look", R"({"shape": "linear", "attributes": {"RED": [{"type": "osc", "path": "/r"}]}})");
  pm.open();
  ASSERT_TRUE(pm.apply_preset("Look"));
  backend.set_wave("curved");
  QFrame* row = pm.widgets().active_rows.at("Look");

  pm.set_row_value("Look", "speed", 2.5);
  QTest::mouseClick(row->findChild<QPushButton*>("reapply"), Qt::LeftButton);
  EXPECT_EQ(backend.real("/ondula/speed"), 2.5);
  EXPECT_EQ(backend.text("/ondula/wave"), "curved");
  EXPECT_EQ(pm.active().at("Look").real_or("speed", 0), 2.5);
  EXPECT_EQ(pm.widgets().active_rows.at("Look"), row);  // not rebuilt

  QTest::mouseClick(row->findChild<QPushButton*>("remove"), Qt::LeftButton);
  flush_deletes();
  EXPECT_TRUE(pm.widgets().active_rows.empty());
  EXPECT_TRUE(pm.active().empty());
  EXPECT_EQ(backend.real("/ondula/speed"), 2.5);
  EXPECT_EQ(backend.get_attributes().size(), 1u);
  EXPECT_TRUE(pm.widgets().active_panel->findChild<QLabel*>("emptyActive"));
}

TEST_F(PresetWindow, ReopeningKeepsTheActiveListAndForgetsTheHighlight) {
  effect("beta", "{}");
  effect("Alpha", "{}");
  pm.open();
  ASSERT_TRUE(pm.apply_preset("beta"));
  ASSERT_TRUE(pm.apply_preset("Alpha"));
  QWidget* first = pm.widgets().window;
  pm.open();  // already open: only raised
  EXPECT_EQ(pm.widgets().window, first);
  EXPECT_EQ(background("Alpha"), pm::kColorActive);

  QTest::keyClick(pm.widgets().window, Qt::Key_Escape);
  flush_deletes();
  EXPECT_FALSE(pm.widgets().window);

  pm.open();
  ASSERT_TRUE(pm.widgets().window);
  EXPECT_EQ(background("Alpha"), pm::kColorCard);
  EXPECT_EQ(background("beta"), pm::kColorCard);
  std::vector<std::string> rows;
  QLayout* panel = pm.widgets().active_panel->layout();
  for (int i = 0; i < panel->count(); ++i) {
    if (QWidget* w = panel->itemAt(i)->widget())
      rows.push_back(w->findChild<QLabel*>()->text().toStdString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha", "beta"}));
}

TEST_F(PresetWindow, SaveDialogDefaultsRefusalsAndResult) {
  backend.set_attributes({{"RED", {{TargetRecord{{"type", "osc"}, {"path", "/r"}}}}},
                          {"PAN", {{TargetRecord{{"type", "osc"}, {"path", "/p"}}}}}});
  pm.open();
  QString default_name;
  QStringList groups;
  bool refused_shown = false;
  pm.set_save_dialog_runner([&](SelectiveSaveDialog& d) {
    default_name = d.widgets().name_edit->text();
    for (const auto& c : d.widgets().group_checks)
      groups << c->text();
    d.widgets().name_edit->setText("../outside");
    d.widgets().save_button->click();
    refused_shown = !d.widgets().name_problem_label->isHidden() && !d.result();
    d.widgets().name_edit->setText("  Nothing  ");
    for (const auto& c : d.widgets().group_checks)
      c->setChecked(false);
    d.widgets().block_checks.at("noiser")->setChecked(false);
    d.widgets().save_button->click();
  });
  QTest::mouseClick(pm.widgets().save_button, Qt::LeftButton);

  EXPECT_TRUE(
      QRegularExpression(R"(^1ch1g_curved_127a_1\.0s_\d{8}-\d{6}$)").match(default_name).hasMatch())
      << default_name.toStdString();
  EXPECT_EQ(groups, (QStringList{"PAN", "RED"}));
  EXPECT_TRUE(refused_shown);
  EXPECT_FALSE(fs::exists(tmp.dirs().app_base / "outside.json"));
  const auto saved =
      nlohmann::ordered_json::parse(read_file(tmp.dirs().effects_dir / "Nothing.json"));
  EXPECT_EQ(saved["attributes"], nlohmann::ordered_json::object());
  EXPECT_EQ(saved["category"], "EXTRA");
  EXPECT_FALSE(saved.contains("noiser_depth"));
  EXPECT_TRUE(saved.contains("shape"));
  EXPECT_EQ(background("Nothing"), pm::kColorActive);  // relisted and highlighted

  // An empty name saves under the local time; Cancel saves nothing.
  pm.set_save_dialog_runner([](SelectiveSaveDialog& d) {
    d.widgets().name_edit->clear();
    d.widgets().save_button->click();
  });
  pm.save_current_effect_selective();
  EXPECT_EQ(pm.widgets().cards.size(), 2u);
  pm.set_save_dialog_runner([](SelectiveSaveDialog& d) { d.widgets().cancel_button->click(); });
  pm.save_current_effect_selective();
  EXPECT_TRUE(lines.contains("[PresetManager] Save cancelled."));
  EXPECT_EQ(pm.widgets().cards.size(), 2u);
}

TEST_F(PresetWindow, BoxesGoThroughTheDialogsInterface) {
  effect("A", "{}");
  pm.open();
  pm.apply_preset("Nope");
  EXPECT_TRUE(shown("warning", "Preset", "Preset introuvable : Nope"));

  QTest::mouseClick(pm.widgets().clear_button, Qt::LeftButton);  // no
  EXPECT_TRUE(
      shown("ask_yes_no", "Confirm", "Delete ALL presets in effects/? This cannot be undone."));
  EXPECT_TRUE(fs::exists(tmp.dirs().effects_dir / "A.json"));
  boxes.queue_yes_no(true);
  QTest::mouseClick(pm.widgets().clear_button, Qt::LeftButton);
  flush_deletes();
  EXPECT_FALSE(fs::exists(tmp.dirs().effects_dir / "A.json"));
  EXPECT_TRUE(pm.widgets().cards.empty());
}

TEST_F(PresetWindow, PlayAndMuteFlipOnlyTheirFlags) {
  pm.open();
  QPushButton* mute = pm.widgets().mute_button;
  QTest::mouseClick(mute, Qt::LeftButton);
  EXPECT_TRUE(pm.is_muted());
  QTest::mouseClick(mute, Qt::LeftButton);
  EXPECT_FALSE(pm.is_muted());
  QTest::mouseClick(pm.widgets().play_button, Qt::LeftButton);
  EXPECT_FALSE(pm.is_playing());
  EXPECT_EQ(mute->text(), "Mute");
  EXPECT_FALSE(mute->icon().isNull());
}

TEST_F(PresetWindow, GroupParametersAreTickedByDefaultAndAChaseShowsItsBadge) {
  backend.set_attributes({{"DIMMER",
                           {{TargetRecord{{"type", "osc"}, {"path", "/d/1"}},
                             TargetRecord{{"type", "osc"}, {"path", "/d/2"}}}}}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  pm.open();
  bool ticked = false;
  pm.set_save_dialog_runner([&](SelectiveSaveDialog& d) {
    ticked = d.widgets().group_params_check->isChecked();
    EXPECT_EQ(d.widgets().group_params_check->text(), "Group parameters");
    d.widgets().name_edit->setText("Chase");
    d.widgets().save_button->click();
  });
  pm.save_current_effect_selective();
  EXPECT_TRUE(ticked);
  EXPECT_EQ(badges("Chase").back(), "CHASE");
  const auto chase =
      nlohmann::ordered_json::parse(read_file(tmp.dirs().effects_dir / "Chase.json"));
  EXPECT_EQ(chase["group_params"]["DIMMER"]["phase_spread"], 1.0);

  pm.set_save_dialog_runner([&](SelectiveSaveDialog& d) {
    d.widgets().group_params_check->setChecked(false);
    d.widgets().name_edit->setText("Flat");
    d.widgets().save_button->click();
  });
  pm.save_current_effect_selective();
  EXPECT_EQ(badges("Flat").size(), 7u);
  const auto flat = nlohmann::ordered_json::parse(read_file(tmp.dirs().effects_dir / "Flat.json"));
  EXPECT_FALSE(flat.contains("group_params"));
}

TEST_F(PresetWindow, RemoteCommandsShowNoBoxAndTheWindowFollows) {
  backend.set_attributes({{"DIMMER", {{TargetRecord{{"type", "osc"}, {"path", "/d/1"}}}}}});
  pm.open();
  pm.run_effect_command({EffectCommand::Kind::save, "Remote"});
  ASSERT_TRUE(pm.widgets().cards.contains("Remote"));
  EXPECT_EQ(background("Remote"), pm::kColorActive);

  pm.run_effect_command({EffectCommand::Kind::apply, "Nope"});
  pm.run_effect_command({EffectCommand::Kind::apply, "../Nope"});
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_TRUE(
      lines.contains("[PresetManager] Refused remote apply_preset of '../Nope': The name "
                     "must not contain \"/\"."));

  pm.run_effect_command({EffectCommand::Kind::apply, "Remote"});
  EXPECT_TRUE(pm.widgets().active_rows.contains("Remote"));
  pm.run_effect_command({EffectCommand::Kind::remove, "Remote"});
  flush_deletes();
  EXPECT_TRUE(pm.widgets().cards.empty());
  EXPECT_TRUE(pm.widgets().active_rows.empty());
  EXPECT_TRUE(boxes.shown().empty());
}

TEST(PresetManagerHook, TheMainWindowMakesThePresetManager) {
  Backend backend;
  auto made = default_main_ui_hooks().make_preset_manager(backend);
  EXPECT_NE(dynamic_cast<PresetManagerUI*>(made.get()), nullptr);
}

// --- The keyboard --------------------------------------------------------------------------------

TEST_F(PresetWindow, ArrowsGoFromCardToCardAndReturnRecallsTheLook) {
  effect("Int", R"({"attributes": {"INT": [{"type": "osc", "path": "/i/1"}]}})");
  effect("alpha", R"({"attributes": {"X": [{"type": "osc", "path": "/x/1"}]}})");
  effect("Beta", R"({"attributes": {"Y": [{"type": "osc", "path": "/y/1"}]}})");
  pm.open();
  pm.widgets().window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pm.widgets().window));
  const auto focused = [] {
    QWidget* w = QApplication::focusWidget();
    return w ? w->property("effectName").toString().toStdString() : std::string();
  };
  // The window opens on the first card, with a ring that shows it.
  EXPECT_EQ(focused(), "Int");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // to EXTRA, past the empty ones
  EXPECT_EQ(focused(), "alpha");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(focused(), "Beta");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // the last stays
  EXPECT_EQ(focused(), "Beta");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(pm.active().contains("Beta"));
  EXPECT_FALSE(pm.active().contains("alpha"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(pm.active().contains("alpha"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(focused(), "Int");
}

TEST_F(PresetWindow, ReturnSavesAndSavingOverALookAsksFirst) {
  effect("Taken", R"({"shape": "square"})");
  pm.open();
  bool modal = true;
  const auto name_and_return = [&](const QString& name) {
    pm.set_save_dialog_runner([&, name](SelectiveSaveDialog& d) {
      modal = d.isModal();
      d.widgets().name_edit->setText(name);
      QTest::keyClick(d.widgets().name_edit, Qt::Key_Return);
    });
    pm.save_current_effect_selective();
  };
  name_and_return("Fresh");
  EXPECT_FALSE(modal);
  EXPECT_TRUE(fs::exists(tmp.dirs().effects_dir / "Fresh.json"));
  EXPECT_TRUE(boxes.shown().empty());  // a new name asks nothing

  // No: the old look stays as it was, and the dialog does not save.
  boxes.queue_yes_no(false);
  name_and_return("Taken");
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, "ask_yes_no");
  EXPECT_EQ(boxes.shown()[0].text, "A look named 'Taken' exists. Save over it?");
  EXPECT_EQ(read_file(tmp.dirs().effects_dir / "Taken.json"), R"({"shape": "square"})");
  // Yes: saved over.
  boxes.queue_yes_no(true);
  name_and_return("Taken");
  EXPECT_NE(read_file(tmp.dirs().effects_dir / "Taken.json"), R"({"shape": "square"})");
}

}  // namespace
}  // namespace ondula

// The main window follows the one show state: after a recall (from the preset manager or over
// /ondula/effect/apply) and after remote writes, the target list, the Generator, "Live editing",
// the tempo strip, the badges, the In Port header and the preset manager show what plays. Every
// check waits on its condition, with a generous deadline.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/osc_in.h"
#include "support/editing.h"
#include "support/effects_fixture.h"
#include "support/udp_sink.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/number_field.h"
#include "ui/panels/attributes_panel.h"
#include "ui/preset_manager.h"
#include "ui/status_bar.h"
#include "ui/tempo_strip.h"

namespace ondula {
namespace {

using test::click_row;
using test::list_lines;
using test::retype;
using testing_support::TempDir;
using testing_support::write_file;

// Processes events until `done` holds, at most `ms`.
template <typename Done>
bool wait_for(Done done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms)
    QTest::qWait(5);
  return done();
}

std::string dimmer_path(int i) {
  return "/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER";
}

// A look of four dimmers whose group holds its own amplitude, speed and a whole-cycle spread.
constexpr const char* kChaseLook = R"({
  "shape": "curved", "speed": 1.0, "amp": 127.5, "offset": 127.5, "phase_spread": 0.0,
  "attributes": {"DIMMER": [
    {"type": "osc", "path": "/devicephase/1/INTENSITY/DIMMER", "uid": "DIMMER#1"},
    {"type": "osc", "path": "/devicephase/2/INTENSITY/DIMMER", "uid": "DIMMER#2"},
    {"type": "osc", "path": "/devicephase/3/INTENSITY/DIMMER", "uid": "DIMMER#3"},
    {"type": "osc", "path": "/devicephase/4/INTENSITY/DIMMER", "uid": "DIMMER#4"}]},
  "group_params": {"DIMMER": {"amp": 80.0, "speed": 0.5, "phase_spread": 1.0}},
  "target_overrides": {}
})";

class Follow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ONDULA_OSC_PORT");
    write_file(tmp.dirs().effects_dir / "Chase look.json", kChaseLook);
    for (const char* name : {"One", "Two", "Three"})
      write_file(tmp.dirs().effects_dir / (std::string(name) + ".json"), R"({"speed": 2.0})");
    backend = std::make_unique<Backend>();
    backend->set_osc_out_enabled(false);
    root = new QMainWindow;
    MainUIHooks hooks = default_main_ui_hooks();
    hooks.make_preset_manager = [this](Backend& b) -> std::unique_ptr<PresetManagerFront> {
      return std::make_unique<PresetManagerUI>(b, nullptr, tmp.dirs());
    };
    ui = std::make_unique<MainUI>(root, *backend, MainUIEnv{}, hooks);
    root->resize(1200, 800);
    root->show();
    panel = ui->widgets().attributes_panel;
    server = std::make_unique<OSCInServer>(*backend, "127.0.0.1", 0);
  }
  void TearDown() override {
    server.reset();
    ui->shutdown_ui();
    ui.reset();
    delete root.data();
  }

  // The rig, set as remote control or a recall would: the window learns of it by itself.
  void set_rig(int dimmers, int pans) {
    std::vector<TargetRecord> d, p;
    for (int i = 1; i <= dimmers; ++i)
      d.push_back({{"type", "osc"}, {"path", dimmer_path(i)}});
    for (int i = 1; i <= pans; ++i)
      p.push_back({{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i) + "/FOCUS/PAN"}});
    AttributeInput input{{"DIMMER", d}};
    if (pans > 0) input.emplace_back("PAN", p);
    backend->set_attributes(input);
    ASSERT_TRUE(
        wait_for([&] { return list_lines(list()).size() == dimmers + pans + 1 + (pans > 0); }));
  }

  void remote(const std::string& address, const std::vector<osc::DecodedArg>& args = {}) {
    server->on_any(address, args);
  }

  QListView* list() const { return panel->widgets().target_list; }
  QString edit_text() const { return ui->widgets().edit_label->text(); }
  PresetManagerUI* manager() const { return dynamic_cast<PresetManagerUI*>(ui->preset_manager()); }
  double param(const std::string& ref, const char* key) {
    return backend->read_param(ref, key).try_real().value_or(-1.0);
  }
  // The slider's value moved by the operator to `steps` page steps from its minimum.
  static void page_to(FloatSlider* slider, int steps) {
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < steps; ++i)
      QTest::keyClick(slider, Qt::Key_PageUp);
  }

  TempDir tmp;
  std::unique_ptr<Backend> backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
  AttributesPanel* panel = nullptr;
  std::unique_ptr<OSCInServer> server;
};

TEST_F(Follow, ARemoteRecallReplacesTheListAndClearsASelectionWhoseTargetsAreGone) {
  set_rig(12, 8);
  click_row(list(), 13);  // [PAN]
  ASSERT_TRUE(edit_text().startsWith("Live editing: PAN#1,PAN#2"));

  remote("/ondula/effect/apply", {std::string("Chase look")});
  QStringList expected{"[DIMMER]"};
  for (int i = 1; i <= 4; ++i)
    expected << QString::fromStdString(" - DIMMER" + std::to_string(i) + "   " + dimmer_path(i));
  ASSERT_TRUE(wait_for([&] { return list_lines(list()) == expected; }))
      << list_lines(list()).join("|").toStdString();
  EXPECT_TRUE(wait_for([&] {
    return edit_text() ==
           QString::fromUtf8("Live editing: (none) \u2014 selection cleared: its targets are gone");
  })) << edit_text().toStdString();
  EXPECT_TRUE(ui->selected_uids().empty());
  EXPECT_TRUE(test::selected_rows(list()).empty());

  // An edit now has no PAN to go to: with nothing selected it goes to the global generator.
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_Home);
  EXPECT_EQ(backend->real("/ondula/amp"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#1", "amp"), 80.0);

  // The recalled group shows its own values.
  click_row(list(), 0);
  EXPECT_DOUBLE_EQ(ui->widgets().amp_slider->value_f(), 80.0);
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 0.5);
}

TEST_F(Follow, ARecallOnTheSameRigShowsTheRecalledLookAndEditsReachIt) {
  set_rig(4, 0);
  click_row(list(), 0);  // [DIMMER]: the whole group
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_End);
  ASSERT_DOUBLE_EQ(param("DIMMER#3", "amp"), 255.0);

  ui->toggle_preset_manager();
  ASSERT_TRUE(manager());
  ASSERT_TRUE(manager()->apply_preset("Chase look", false));  // as the card's "replace" does
  EXPECT_TRUE(wait_for([&] { return ui->widgets().amp_slider->value_f() == 80.0; }))
      << ui->widgets().amp_slider->value_f();
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 0.5);
  // The same four targets: the selection stands.
  EXPECT_EQ(edit_text(), "Live editing: DIMMER#1,DIMMER#2,DIMMER#3,DIMMER#4");

  // Typing Amplitude 10 reaches every target of the group.
  NumberField* amp = ui->number_fields()[1];
  retype(amp, "10");
  QTest::keyClick(amp, Qt::Key_Return);
  for (int i = 1; i <= 4; ++i)
    EXPECT_DOUBLE_EQ(param("DIMMER#" + std::to_string(i), "amp"), 10.0) << i;
}

TEST_F(Follow, GroupEditsGoThroughTheGroupSoRemoteGroupWritesStillReachEveryTarget) {
  set_rig(4, 0);
  click_row(list(), 0);  // the header
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_End);
  EXPECT_DOUBLE_EQ(param("DIMMER", "amp"), 255.0);
  EXPECT_TRUE(backend->get_target_overrides("DIMMER").empty());

  const auto watch = backend->changes().subscribe([] {});
  remote("/ondula/attr/DIMMER/amp", {30.0f});
  for (int i = 1; i <= 4; ++i)
    EXPECT_DOUBLE_EQ(param("DIMMER#" + std::to_string(i), "amp"), 30.0) << i;
  EXPECT_TRUE(wait_for([&] { return ui->widgets().amp_slider->value_f() == 30.0; }));
  // Showing it wrote nothing back: the one change is the remote write.
  const std::vector<Change> seen = watch->take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].address, "/ondula/attr/DIMMER/amp");
  EXPECT_EQ(seen[0].origin, ChangeOrigin::remote);

  // Targets picked out of the group take the edit alone.
  click_row(list(), 1);
  click_row(list(), 2, Qt::ControlModifier);
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_Home);
  EXPECT_DOUBLE_EQ(param("DIMMER#1", "amp"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "amp"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "amp"), 30.0);
  EXPECT_DOUBLE_EQ(param("DIMMER", "amp"), 30.0);

  // A remote write to one target shows when that target leads the selection.
  remote("/ondula/attr/DIMMER/1/offset", {12.0f});
  EXPECT_TRUE(wait_for([&] { return ui->widgets().offset_slider->value_f() == 12.0; }));
}

TEST_F(Follow, PhaseSpreadOfOneSharesOneCycleAmongTheSelectedTargets) {
  set_rig(12, 0);
  click_row(list(), 0);
  page_to(ui->widgets().phase_spread_slider, 10);  // 1.0
  std::set<double> offsets;
  for (int k = 0; k < 12; ++k) {
    const std::string uid = "DIMMER#" + std::to_string(k + 1);
    EXPECT_DOUBLE_EQ(param(uid, "phase_offset_deg"), 30.0 * k) << uid;
    EXPECT_DOUBLE_EQ(param(uid, "phase_spread"), 0.0) << uid;
    offsets.insert(param(uid, "phase_offset_deg"));
  }
  EXPECT_EQ(offsets.size(), 12u);
  // On the wire: twelve different levels, target k a twelfth of a cycle from the next.
  const std::vector<double> now = backend->eval_group_values01_by_index("DIMMER", 0.3);
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(std::set<double>(now.begin(), now.end()).size(), 12u);
  const std::vector<double> later = backend->eval_group_values01_by_index("DIMMER", 0.3 + 1.0 / 12);
  for (int k = 0; k + 1 < 12; ++k)
    EXPECT_NEAR(later[k], now[k + 1], 1e-9) << k;

  // The slider reads the spread back when the selection is shown again.
  click_row(list(), 3);
  click_row(list(), 0);
  EXPECT_DOUBLE_EQ(ui->widgets().phase_spread_slider->value_f(), 1.0);
}

TEST_F(Follow, TheTempoStripBadgesAndHeaderFollowRemoteControl) {
  ui->on_start();
  ASSERT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: RUN");
  remote("/ondula/stop");
  EXPECT_TRUE(
      wait_for([&] { return ui->widgets().status_bar->lfo_badge()->text() == "LFO: PAUSED"; }));
  remote("/ondula/start");
  EXPECT_TRUE(
      wait_for([&] { return ui->widgets().status_bar->lfo_badge()->text() == "LFO: RUN"; }));

  const TempoStrip::Widgets& strip = ui->widgets().tempo_strip->widgets();
  remote("/ondula/master/size", {0.5f});
  remote("/ondula/master/speed", {2.0f});
  remote("/ondula/bpm", {133.0f});
  EXPECT_TRUE(wait_for([&] { return strip.master_size_value->text() == "50 %"; }));
  EXPECT_TRUE(wait_for([&] { return strip.master_speed->value_f() == 2.0; }));
  EXPECT_TRUE(wait_for([&] { return strip.bpm->text() == "133.0"; }));

  // The header names the port remote control listens on, not the one the field will take.
  backend->write_osc_port(0);
  backend->start_osc();
  const std::int64_t listening = backend->remote_status().port;
  ASSERT_GT(listening, 0);
  backend->write_osc_port(listening + 100);
  const QString expected = QString("OSC: out 127.0.0.1:7000 / in %1 (%2 at the next start)")
                               .arg(listening)
                               .arg(listening + 100);
  EXPECT_TRUE(wait_for([&] { return ui->widgets().osc_summary_label->text() == expected; }))
      << ui->widgets().osc_summary_label->text().toStdString();
  backend->stop_osc();
}

TEST_F(Follow, TheOscOutBadgeSaysOffIdleOrSending) {
  const QLabel* badge = ui->widgets().status_bar->osc_badge();
  EXPECT_TRUE(wait_for([&] { return badge->text() == "OSC OUT: OFF"; }));
  backend->set_osc_out_enabled(true);
  EXPECT_TRUE(wait_for([&] { return badge->text() == "OSC OUT: IDLE"; }));  // nothing runs yet
  testing::UdpSink sink;
  backend->set_osc_out_target("127.0.0.1", sink.port());
  set_rig(2, 0);
  ui->on_start();
  // Messages go out: the status strip's readings (twice a second, its own timer) see them.
  EXPECT_TRUE(wait_for([&] { return badge->text() == "OSC OUT: SENDING"; }));
  backend->set_osc_out_enabled(false);
  EXPECT_TRUE(wait_for([&] { return badge->text() == "OSC OUT: OFF"; }));
}

// The output running with nothing to send says so in the strip until targets come; an output
// that is off says nothing of the kind.
TEST_F(Follow, TheStripSaysWhileTheRunningOutputHasNoTargets) {
  const QLabel* hint = ui->widgets().status_bar->no_targets_label();
  EXPECT_EQ(hint->text(), "No targets: add some under Attributes, or load a look");
  testing::UdpSink sink;
  backend->set_osc_out_target("127.0.0.1", sink.port());
  backend->set_attributes({});
  backend->set_osc_out_enabled(true);
  EXPECT_TRUE(hint->isHidden());  // nothing runs yet
  ui->on_start();
  EXPECT_TRUE(wait_for([&] { return !hint->isHidden(); }));
  set_rig(2, 0);
  EXPECT_TRUE(wait_for([&] { return hint->isHidden(); }));
  backend->set_attributes({});
  EXPECT_TRUE(wait_for([&] { return !hint->isHidden(); }));
  backend->set_osc_out_enabled(false);
  EXPECT_TRUE(wait_for([&] { return hint->isHidden(); }));
}

TEST_F(Follow, ActivePresetsShowWhatTheLastReplaceLeftAndCardsShowTheLooksOwnValues) {
  ui->toggle_preset_manager();
  ASSERT_TRUE(manager());
  for (const char* name : {"One", "Two", "Three"})
    remote("/ondula/effect/apply", {std::string(name)});
  const auto rows = [&] {
    std::vector<std::string> names;
    for (const auto& [name, row] : manager()->widgets().active_rows)
      if (row) names.push_back(name);
    return names;
  };
  EXPECT_TRUE(wait_for([&] { return rows() == std::vector<std::string>{"Three"}; }));
  // A merge adds to what plays.
  remote("/ondula/effect/apply", {std::string("One"), std::int32_t{1}});
  EXPECT_TRUE(wait_for([&] { return rows() == std::vector<std::string>{"One", "Three"}; }));

  QStringList badges;
  for (const QLabel* label : manager()->widgets().cards.at("Chase look")->findChildren<QLabel*>())
    badges << label->text();
  EXPECT_TRUE(badges.contains("spd:0.50")) << badges.join(" ").toStdString();
  EXPECT_TRUE(badges.contains("spr:1.00")) << badges.join(" ").toStdString();
  EXPECT_TRUE(badges.contains("CHASE")) << badges.join(" ").toStdString();
}

}  // namespace
}  // namespace ondula

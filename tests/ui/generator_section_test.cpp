// The Generator section: its controls, and where their edits go.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/backend.h"
#include "support/editing.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

namespace ondula {
namespace {

using test::click_row;
using test::pick;
using test::retype;

class CountingVisualizer : public VisualizerFront {
 public:
  explicit CountingVisualizer(int* refreshes) : refreshes_(refreshes) {}
  bool is_open() override { return true; }  // open: every edit refreshes its tracks
  void start(QWidget*) override {}
  void stop() override {}
  void poke_state(const ProcSnapshot&) override {}
  void refresh_tracks() override { ++*refreshes_; }

 private:
  int* refreshes_;
};

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_unique<Backend>();
    backend->set_wave("linear");  // the Shape control starts at "curved" all the same
    backend->set_blackout(0.2);
    root = new QMainWindow;
    MainUIHooks hooks = default_main_ui_hooks();
    hooks.make_visualizer = [this](Backend&, QWidget*) -> std::unique_ptr<VisualizerFront> {
      return std::make_unique<CountingVisualizer>(&viz_refreshes);
    };
    ui = std::make_unique<MainUI>(root, *backend, MainUIEnv{}, hooks);
    root->show();
    panel = ui->widgets().attributes_panel;
  }
  void TearDown() override {
    ui->shutdown_ui();
    ui.reset();
    delete root.data();
  }

  // Adds `count` DIMMER targets through the panel, which then selects them all.
  void add_dimmers(int count) {
    retype(panel->widgets().add_count_spin, QString::number(count));
    QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  }

  // The slider's value moved by the operator to `steps` page steps from its minimum.
  static void page_to(FloatSlider* slider, int steps) {
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < steps; ++i)
      QTest::keyClick(slider, Qt::Key_PageUp);
  }

  double param(const std::string& ref, const char* key) {
    return backend->get_attr_params(ref).real_or(key, -1.0);
  }

  std::unique_ptr<Backend> backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
  AttributesPanel* panel = nullptr;
  int viz_refreshes = 0;
};

QString label_left_of(QWidget* control) {
  auto* grid = static_cast<QGridLayout*>(control->parentWidget()->layout());
  int row, column, rows, columns;
  grid->getItemPosition(grid->indexOf(control), &row, &column, &rows, &columns);
  QLayoutItem* item = grid->itemAtPosition(row, 0);
  auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  return label ? label->text() : QString();
}

TEST_F(Generator, ControlsShowTheirRangesLabelsAndTheBackendsValues) {
  struct Case {
    FloatSlider* slider;
    QString label;
    double from, to, initial;
  };
  const Case cases[] = {
      {ui->widgets().speed_slider, "Speed", 0.01, 5.0, 1.0},
      {ui->widgets().amp_slider, "Amplitude", 0.0, 255.0, 127.5},
      {ui->widgets().offset_slider, "Offset", 0.0, 255.0, 127.5},
      {ui->widgets().env_rise_slider, "Rise", 0.0, 1.0, 1.0},
      {ui->widgets().env_high_slider, "High", 0.0, 1.0, 0.0},
      {ui->widgets().env_fall_slider, "Fall", 0.0, 1.0, 1.0},
      {ui->widgets().env_low_slider, "Low", 0.0, 1.0, 0.0},
      {ui->widgets().blackout_slider, "Bottom Peak level", 0.0, 255.0,
       51.0},  // blackout_dmx, 0..255
      {ui->widgets().noiser_depth_slider, "Noiser Amplitude", 0.0, 1.0, 0.0},
      {ui->widgets().noiser_rate_slider, QString::fromUtf8("Noiser Fr\u00e9quence (Hz)"), 0.1, 30.0,
       8.0},
      {ui->widgets().phase_spread_slider, "Phase spread (0..1)", 0.0, 1.0,
       0.0},  // the backend's 0.0
      {ui->widgets().phase_offset_slider, QString::fromUtf8("Phase offset (\u00b0)"), -360.0, 360.0,
       0.0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.slider);
    EXPECT_EQ(label_left_of(c.slider), c.label);
    EXPECT_EQ(c.slider->from(), c.from) << c.label.toStdString();
    EXPECT_EQ(c.slider->to(), c.to) << c.label.toStdString();
    EXPECT_DOUBLE_EQ(c.slider->value_f(), c.initial) << c.label.toStdString();
    EXPECT_EQ(c.slider->orientation(), Qt::Horizontal);
  }
  EXPECT_EQ(label_left_of(ui->widgets().shape_chooser), "Shape:");
  EXPECT_EQ(ui->widgets().shape_chooser->text(), "curved");
  EXPECT_EQ(ui->widgets().shape_chooser->choices(), (QStringList{"curved", "linear"}));
  EXPECT_EQ(ui->widgets().gate_check->text(), "Bottom alteration (gate)");
  EXPECT_EQ(ui->widgets().noiser_check->text(), "Noiser");
  EXPECT_FALSE(ui->widgets().gate_check->isChecked());
}

TEST_F(Generator, WithNothingSelectedEditsGoToTheGlobalSetters) {
  page_to(ui->widgets().blackout_slider, 5);  // 127.5 on the 0..255 scale
  EXPECT_DOUBLE_EQ(ui->widgets().blackout_slider->value_f(), 127.5);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/blackout"), 0.5);  // set_blackout(0.5)

  page_to(ui->widgets().phase_spread_slider, 5);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/phase/spread"), 0.5);

  // A press on the trough moves the handle there and routes the new value.
  QTest::mouseClick(ui->widgets().speed_slider, Qt::LeftButton, {},
                    QPoint(ui->widgets().speed_slider->width() * 3 / 4,
                           ui->widgets().speed_slider->height() / 2));
  EXPECT_GT(ui->widgets().speed_slider->value_f(), 3.0);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/speed"), ui->widgets().speed_slider->value_f());

  QTest::mouseClick(ui->widgets().gate_check, Qt::LeftButton);
  EXPECT_TRUE(backend->flag("/ondula/gate"));
  pick(ui->widgets().shape_chooser, "linear");
  EXPECT_EQ(ui->widgets().shape_chooser->text(), "linear");
  EXPECT_EQ(backend->text("/ondula/wave"), "linear");
  pick(ui->widgets().shape_chooser, "curved");
  EXPECT_EQ(backend->text("/ondula/wave"), "curved");
  EXPECT_GE(viz_refreshes, 5);  // every edit refreshes the visualizer
  EXPECT_TRUE(backend->get_attributes().empty());
}

TEST_F(Generator, ValuesSetFromCodeRouteNothing) {
  const int refreshes = viz_refreshes;
  ui->widgets().speed_slider->set_value(3.0);
  ui->widgets().gate_check->setChecked(true);
  ui->widgets().noiser_check->setChecked(true);
  EXPECT_EQ(backend->real("/ondula/speed"), 1.0);
  EXPECT_FALSE(backend->flag("/ondula/gate"));
  EXPECT_FALSE(backend->flag("/ondula/noiser/enabled"));
  EXPECT_EQ(viz_refreshes, refreshes);
  // A value outside the range is kept as set; the handle shows it clamped.
  ui->widgets().speed_slider->set_value(9.0);
  EXPECT_EQ(ui->widgets().speed_slider->value_f(), 9.0);
  EXPECT_EQ(ui->widgets().speed_slider->value(), ui->widgets().speed_slider->maximum());
}

TEST_F(Generator, PhaseSpreadIsSpreadOverTheSelectionInItsOrder) {
  add_dimmers(4);
  EXPECT_EQ(ui->widgets().edit_label->text(), "Live editing: DIMMER#1,DIMMER#2,DIMMER#3,DIMMER#4");
  // Target k of n at spread * k / n of a cycle, as its own offset; its own spread 0, so the
  // evaluation's term by place adds nothing; the spread kept for the slider.
  page_to(ui->widgets().phase_spread_slider, 5);
  for (int k = 0; k < 4; ++k) {
    const std::string uid = "DIMMER#" + std::to_string(k + 1);
    EXPECT_DOUBLE_EQ(param(uid, "phase_spread"), 0.0) << uid;
    EXPECT_DOUBLE_EQ(param(uid, "phase_spread_selection"), 0.5) << uid;
    EXPECT_DOUBLE_EQ(param(uid, "phase_offset_deg"), 45.0 * k) << uid;
  }

  // Two of the four: the cycle is shared by the selection, not by the group.
  click_row(panel->widgets().target_list, 2);
  click_row(panel->widgets().target_list, 4, Qt::ControlModifier);
  EXPECT_EQ(ui->widgets().edit_label->text(), "Live editing: DIMMER#2,DIMMER#4");
  page_to(ui->widgets().phase_spread_slider, 10);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "phase_offset_deg"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#4", "phase_offset_deg"), 180.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#4", "phase_spread"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#4", "phase_spread_selection"), 1.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "phase_offset_deg"), 90.0);  // untouched
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "phase_spread_selection"), 0.5);

  // One target has no share to take: its spread is kept, its offset stays.
  click_row(panel->widgets().target_list, 3);
  EXPECT_DOUBLE_EQ(ui->widgets().phase_spread_slider->value_f(), 0.5);  // read back
  page_to(ui->widgets().phase_spread_slider, 2);
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "phase_spread_selection"), 0.2);
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "phase_spread"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#3", "phase_offset_deg"), 90.0);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/phase/spread"), 0.0);  // the global value never moved
}

TEST_F(Generator, OtherEditsGoToEachSelectedTargetOrTheActiveGroup) {
  add_dimmers(2);
  click_row(panel->widgets().target_list, 2);
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_End);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "amp"), 255.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#1", "amp"), 127.5);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/amp"), 127.5);
  // The bottom peak level goes out divided by 255, to the last bit (73.95 * (1 / 255.0) is 0.29,
  // 73.95 / 255.0 is 0.29000000000000004).
  QTest::keyClick(ui->widgets().blackout_slider, Qt::Key_Home);
  for (int i = 0; i < 29; ++i)
    QTest::keyClick(ui->widgets().blackout_slider, Qt::Key_Right);
  ASSERT_EQ(ui->widgets().blackout_slider->value_f(), 73.95);
  EXPECT_EQ(param("DIMMER#2", "blackout"), 73.95 / 255.0);

  // An active group without uids: through the group's name, which sets it for every target
  // (their own values of the key go), so later writes to the group still reach them all.
  backend->set_param_for_attr("DIMMER#2", "offset", 30.0);
  ui->on_attributes_selection_changed({}, "DIMMER", std::nullopt);
  EXPECT_EQ(ui->widgets().edit_label->text(), "Live editing: DIMMER");
  QTest::keyClick(ui->widgets().offset_slider, Qt::Key_Home);
  EXPECT_DOUBLE_EQ(param("DIMMER", "offset"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#1", "offset"), 0.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "offset"), 0.0);
  for (const auto& [ordinal, own] : backend->get_target_overrides("DIMMER"))
    EXPECT_FALSE(own.find("offset")) << ordinal;
  // The header's selection, every target of the group, is the group too.
  click_row(panel->widgets().target_list, 0);
  QTest::keyClick(ui->widgets().offset_slider, Qt::Key_End);
  EXPECT_DOUBLE_EQ(param("DIMMER", "offset"), 255.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "offset"), 255.0);

  // An active group with no OSC target: the group's own set; phase spread goes global.
  ui->on_attributes_selection_changed({}, "EMPTY", std::nullopt);
  QTest::mouseClick(ui->widgets().noiser_check, Qt::LeftButton);
  EXPECT_TRUE(backend->get_attr_params("EMPTY").truthy_or("noiser_enabled", false));
  EXPECT_FALSE(backend->flag("/ondula/noiser/enabled"));
  page_to(ui->widgets().phase_spread_slider, 3);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/phase/spread"), 0.3);

  ui->on_attributes_selection_changed({}, std::nullopt, std::nullopt);
  EXPECT_EQ(ui->widgets().edit_label->text(), "Live editing: (none)");
}

TEST_F(Generator, ASelectionReloadsTheControlsAndRoutesNothing) {
  add_dimmers(2);
  backend->set_param_for_attr("DIMMER#1", "wave", "linear");
  backend->set_param_for_attr("DIMMER#1", "blackout", 0.2);
  backend->set_param_for_attr("DIMMER#1", "speed", 2.5);
  backend->set_param_for_attr("DIMMER#1", "noiser_enabled", true);
  backend->set_param_for_attr("DIMMER#2", "wave", "curved");
  click_row(panel->widgets().target_list, 0);  // the header: both targets, DIMMER#1 first
  EXPECT_EQ(ui->widgets().shape_chooser->text(), "linear");
  EXPECT_DOUBLE_EQ(ui->widgets().blackout_slider->value_f(), 51.0);
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 2.5);
  EXPECT_TRUE(ui->widgets().noiser_check->isChecked());
  // Showing a target's values writes nothing: the second target keeps its own shape.
  EXPECT_EQ(backend->get_attr_params("DIMMER#2").find("wave")->to_text(), "curved");
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "speed"), 1.0);
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "blackout"), param("DIMMER", "blackout"));

  // An empty set reloads nothing; a set with only a shape loads the fallbacks for the rest.
  ui->on_attributes_selection_changed({"DIMMER#1"}, "DIMMER", ParamSet{});
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 2.5);
  ui->on_attributes_selection_changed({"DIMMER#1"}, "DIMMER", ParamSet{{"wave", "curved"}});
  EXPECT_EQ(ui->widgets().shape_chooser->text(), "curved");
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 1.0);
  EXPECT_DOUBLE_EQ(ui->widgets().phase_spread_slider->value_f(), 1.0);
  EXPECT_DOUBLE_EQ(ui->widgets().noiser_rate_slider->value_f(), 8.0);
  EXPECT_FALSE(ui->widgets().noiser_check->isChecked());
}

TEST_F(Generator, AValueThatDoesNotConvertEndsTheReloadAtItsControl) {
  ui->widgets().amp_slider->set_value(10.0);
  const ParamSet params{{"wave", "linear"}, {"speed", 2.0}, {"amp", ""}, {"offset", 3.0}};
  EXPECT_THROW(ui->load_params_into_generator(params), NotANumber);
  EXPECT_DOUBLE_EQ(ui->widgets().speed_slider->value_f(), 2.0);
  EXPECT_DOUBLE_EQ(ui->widgets().amp_slider->value_f(), 10.0);
  EXPECT_DOUBLE_EQ(ui->widgets().offset_slider->value_f(), 127.5);
}

TEST_F(Generator, TheBeatsControlSetsTheCycleInBeatsOfTheSelection) {
  Chooser* beats = ui->widgets().beats_chooser;
  EXPECT_EQ(label_left_of(beats), "Beats");
  EXPECT_EQ(beats->text(), "free");
  // Nothing selected: the global generator has no cycle in beats, so nothing changes.
  pick(beats, "2");
  EXPECT_TRUE(backend->get_attributes().empty());

  add_dimmers(2);
  click_row(panel->widgets().target_list, 2);
  pick(beats, "0.25");
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "beats"), 0.25);
  EXPECT_DOUBLE_EQ(param("DIMMER#1", "beats"), -1.0);  // absent: the group runs free
  click_row(panel->widgets().target_list, 1);
  EXPECT_EQ(beats->text(), "free");  // reloaded from the selection
  click_row(panel->widgets().target_list, 2);
  EXPECT_EQ(beats->text(), "0.25");
  pick(beats, "free");
  EXPECT_DOUBLE_EQ(param("DIMMER#2", "beats"), 0.0);
}

// The Intensity tick marks the group, whichever of its targets is selected.
TEST_F(Generator, TheIntensityTickMarksTheSelectedTargetsGroup) {
  add_dimmers(2);
  click_row(panel->widgets().target_list, 2);
  QCheckBox* tick = ui->widgets().intensity_check;
  ASSERT_TRUE(tick);
  QTest::mouseClick(tick, Qt::LeftButton);
  const auto mark = [&] {
    return backend->get_attr_params("DIMMER").truthy_or("intensity", false);
  };
  EXPECT_TRUE(mark());
  EXPECT_TRUE(backend->get_target_overrides("DIMMER").empty());
  click_row(panel->widgets().target_list, 1);
  EXPECT_TRUE(tick->isChecked());  // reloaded from the selection
  QTest::mouseClick(tick, Qt::LeftButton);
  EXPECT_FALSE(mark());
}

}  // namespace
}  // namespace ondula

// The main window as an operator uses it: numbers beside the sliders, names for every control,
// a layout that keeps the target list in view, the status strip, the keys, the icons and the
// "Live editing" line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/console_warning.h"
#include "core/backend.h"
#include "support/editing.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/number_field.h"
#include "ui/panels/attributes_panel.h"
#include "ui/preset_manager.h"
#include "ui/status_bar.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using test::retype;

class OperatorWindow : public ::testing::Test {
 protected:
  void build(MainUIEnv env = {}) {
    backend = std::make_unique<Backend>();
    root = new QMainWindow;
    ui = std::make_unique<MainUI>(root, *backend, env, default_main_ui_hooks(Platform::linux));
    root->show();
    root->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(root));
  }
  void TearDown() override {
    if (ui) ui->shutdown_ui();
    ui.reset();
    delete root.data();
  }

  AttributesPanel* panel() const { return ui->widgets().attributes_panel; }
  void add_dimmers(int count) {
    retype(panel()->widgets().add_count_spin, QString::number(count));
    QTest::mouseClick(panel()->widgets().add_button, Qt::LeftButton);
  }
  // The field beside `slider`.
  NumberField* field_of(const FloatSlider* slider) const {
    for (const auto& field : ui->number_fields()) {
      auto* grid = static_cast<QGridLayout*>(field->parentWidget()->layout());
      int row, column, rows, columns;
      grid->getItemPosition(grid->indexOf(field), &row, &column, &rows, &columns);
      QLayoutItem* item = grid->itemAtPosition(row, 1);
      if (item && item->widget() == slider) return field;
    }
    return nullptr;
  }
  // The text field inside a number field.
  static QLineEdit* edit_of(NumberField* field) { return field->findChild<QLineEdit*>(); }
  // Types `text` into the field and presses Return.
  static void type_into(NumberField* field, const QString& text) {
    field->setFocus();
    edit_of(field)->selectAll();
    QTest::keyClicks(edit_of(field), text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  std::unique_ptr<Backend> backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
};

// --- Number fields ----------------------------------------------------------------------------

TEST_F(OperatorWindow, EachSliderHasAFieldInTheLabelsUnit) {
  build();
  const auto& w = ui->widgets();
  ASSERT_EQ(ui->number_fields().size(), 12u);
  const struct {
    FloatSlider* slider;
    QString shown;
  } cases[] = {
      {w.speed_slider, "1.00 Hz"},       {w.amp_slider, "127.5"},
      {w.env_rise_slider, "1.000"},      {w.blackout_slider, "0.0"},
      {w.noiser_rate_slider, "8.00 Hz"}, {w.phase_offset_slider, QString::fromUtf8("0.0\u00b0")},
  };
  for (const auto& c : cases) {
    NumberField* field = field_of(c.slider);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), c.shown);
    EXPECT_EQ(field->minimum(), c.slider->from());
    EXPECT_EQ(field->maximum(), c.slider->to());
  }
  // A value set by code (a reload) shows in the field and routes nothing.
  w.speed_slider->set_value(2.5);
  EXPECT_EQ(field_of(w.speed_slider)->text(), "2.50 Hz");
  EXPECT_DOUBLE_EQ(backend->speed(), 1.0);
}

TEST_F(OperatorWindow, ATypedValueRoutesAsADragWouldAndIsClampedToTheRange) {
  build();
  const auto& w = ui->widgets();
  NumberField* speed = field_of(w.speed_slider);
  type_into(speed, "2.5");
  EXPECT_DOUBLE_EQ(backend->speed(), 2.5);
  EXPECT_DOUBLE_EQ(w.speed_slider->value_f(), 2.5);

  type_into(speed, "12");  // above 5 Hz: clamped, and the field shows what was taken
  EXPECT_DOUBLE_EQ(backend->speed(), 5.0);
  EXPECT_EQ(speed->text(), "5.00 Hz");
  type_into(speed, "-3");
  EXPECT_DOUBLE_EQ(backend->speed(), 0.01);

  // Bottom Peak level is typed on the 0..255 scale and routed as a fraction.
  type_into(field_of(w.blackout_slider), "300");
  EXPECT_DOUBLE_EQ(backend->blackout_dmx(), 255.0);

  // With targets selected the typed value goes to each of them.
  add_dimmers(3);
  type_into(field_of(w.amp_slider), "64");
  for (const char* uid : {"DIMMER#1", "DIMMER#2", "DIMMER#3"})
    EXPECT_DOUBLE_EQ(backend->get_attr_params(uid).real_or("amp", -1.0), 64.0) << uid;

  // A drag shows in the field.
  QTest::keyClick(w.offset_slider, Qt::Key_End);
  EXPECT_EQ(field_of(w.offset_slider)->text(), "255.0");
}

TEST_F(OperatorWindow, ArrowsAndTheWheelStepFinelyOnlyInTheFieldWithTheFocus) {
  build();
  const auto& w = ui->widgets();
  NumberField* speed = field_of(w.speed_slider);
  speed->setFocus();
  QTest::keyClick(speed, Qt::Key_Up);
  EXPECT_NEAR(backend->speed(), 1.01, 1e-9);
  QTest::keyClick(speed, Qt::Key_Down);
  QTest::keyClick(speed, Qt::Key_Down);
  EXPECT_NEAR(backend->speed(), 0.99, 1e-9);

  const auto wheel_over = [](QWidget* target) {
    const QPoint at = target->rect().center();
    QWheelEvent event(at, target->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  };
  wheel_over(speed);
  EXPECT_NEAR(backend->speed(), 1.0, 1e-9);

  // Over a field without the focus the wheel scrolls the window, never the value.
  NumberField* phase = field_of(w.phase_offset_slider);
  ASSERT_FALSE(phase->hasFocus());
  wheel_over(phase);
  EXPECT_DOUBLE_EQ(backend->phase_offset_deg(), 0.0);
}

// --- Names --------------------------------------------------------------------------------------

bool is_interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::ScrollBar:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return true;
    default:
      return false;
  }
}

// Every visible interactive control under `iface` without a name, as "role of class (parent's
// name)".
void collect_nameless(QAccessibleInterface* iface, std::vector<std::string>& out, int depth = 0) {
  if (!iface || depth > 64) return;
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    if (!child || child->state().invisible) continue;
    if (is_interactive(child->role()) && child->text(QAccessible::Name).trimmed().isEmpty()) {
      QObject* object = child->object();
      out.push_back(std::string(object ? object->metaObject()->className() : "?") + " in " +
                    iface->text(QAccessible::Name).toStdString());
    }
    collect_nameless(child, out, depth + 1);
  }
}

std::vector<std::string> nameless_controls(QWidget* window) {
  std::vector<std::string> out;
  collect_nameless(QAccessible::queryAccessibleInterface(window), out);
  return out;
}

QString accessible_name(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

TEST_F(OperatorWindow, NoControlIsNamelessAndEachIsNamedAfterItsLabel) {
  build(MainUIEnv{.emulate = "1280x720"});
  add_dimmers(2);
  EXPECT_EQ(nameless_controls(root), std::vector<std::string>{});

  const auto& w = ui->widgets();
  EXPECT_EQ(accessible_name(w.speed_slider), "Speed");
  EXPECT_EQ(accessible_name(field_of(w.speed_slider)), "Speed");
  EXPECT_EQ(accessible_name(w.offset_slider), "Offset");
  EXPECT_EQ(accessible_name(panel()->widgets().add_count_spin), "Count");
  EXPECT_EQ(accessible_name(panel()->widgets().device_id_edit), "Device ID");
  EXPECT_EQ(accessible_name(panel()->widgets().target_list), "Targets");

  ui->open_osc_setup();
  ASSERT_TRUE(w.osc_window);
  EXPECT_EQ(nameless_controls(w.osc_window), std::vector<std::string>{});
  ui->toggle_preset_manager();
  auto* manager = dynamic_cast<PresetManagerUI*>(ui->preset_manager());
  ASSERT_TRUE(manager && manager->widgets().window);
  EXPECT_EQ(nameless_controls(manager->widgets().window), std::vector<std::string>{});
}

// --- Layout -------------------------------------------------------------------------------------

// Whether `widget` is wholly inside the window's visible area at its top (its top row at least).
bool top_in_view(QWidget* widget, QWidget* window) {
  const QPoint top_left = widget->mapTo(window, QPoint(0, 0));
  return top_left.y() >= 0 && top_left.y() + 40 <= window->height() && top_left.x() >= 0 &&
         top_left.x() < window->width();
}

TEST_F(OperatorWindow, LargeWindowsShowTheGeneratorBesideTheTargetList) {
  const struct {
    const char* size;
    bool side_by_side;
  } cases[] = {{"1280x720", true}, {"1920x1080", true}, {"1200x800", false}, {"1279x900", false}};
  for (const auto& c : cases) {
    build(MainUIEnv{.emulate = c.size});
    add_dimmers(8);
    QApplication::processEvents();
    const auto& w = ui->widgets();
    EXPECT_EQ(ui->side_by_side(), c.side_by_side) << c.size;
    QListView* list = panel()->widgets().target_list;
    if (c.side_by_side) {
      // Both in view, and nothing to scroll in the window itself.
      EXPECT_EQ(w.scroll->vbar()->maximum(), 0) << c.size;
      EXPECT_TRUE(top_in_view(list, root)) << c.size;
      EXPECT_TRUE(top_in_view(w.generator_section, root)) << c.size;
      EXPECT_LT(w.generator_pane->mapTo(root, QPoint(0, 0)).x(),
                list->mapTo(root, QPoint(0, 0)).x());
      EXPECT_GE(list->height(), list->fontMetrics().lineSpacing() * 8) << c.size;
    } else {
      // One column: the list below the Generator.
      EXPECT_GT(
          list->mapTo(root, QPoint(0, 0)).y(),
          w.generator_section->mapTo(root, QPoint(0, 0)).y() + w.generator_section->height() - 1)
          << c.size;
    }
    const QString shot = QString("main_window_%1.png").arg(c.size);
    EXPECT_TRUE(root->grab().save(shot)) << shot.toStdString();
    TearDown();
  }
}

TEST_F(OperatorWindow, TheLayoutFollowsTheWindowWhenItIsResized) {
  build(MainUIEnv{.emulate = "1200x800"});
  EXPECT_FALSE(ui->side_by_side());
  root->resize(1400, 900);
  QApplication::processEvents();
  EXPECT_TRUE(ui->side_by_side());
  root->resize(1000, 700);
  QApplication::processEvents();
  EXPECT_FALSE(ui->side_by_side());
}

// --- Status strip -------------------------------------------------------------------------------

TEST_F(OperatorWindow, TheStatusStripShowsTheOutputRemoteControlAndTheLastWarning) {
  build();
  const StatusBar* strip = ui->widgets().status_bar;
  const auto t0 = std::chrono::steady_clock::now();
  ui->refresh_status_strip(t0);
  EXPECT_EQ(strip->output_label()->text(), "Output: idle");
  EXPECT_EQ(strip->remote_label()->text(), "Remote: off (not started)");

  // The rates are the counters' growth over the time between two readings.
  ui->on_start();
  // The output thread runs on; no events here, so the strip's own timer reads nothing between.
  std::this_thread::sleep_for(400ms);
  ui->refresh_status_strip(t0 + 1s);
  const OutputCounters counters = backend->output_counters();
  ASSERT_GT(counters.ticks, 0u);
  const QRegularExpression rates("^Output: (\\d+\\.\\d) ticks/s, (\\d+) msg/s$");
  const auto match = rates.match(strip->output_label()->text());
  ASSERT_TRUE(match.hasMatch()) << strip->output_label()->text().toStdString();
  EXPECT_GT(match.captured(1).toDouble(), 0.0);
  EXPECT_LE(match.captured(1).toDouble(), static_cast<double>(counters.ticks));

  backend->write_osc_enabled(false);
  backend->start_osc();
  ui->refresh_status_strip(t0 + 2s);
  EXPECT_EQ(strip->remote_label()->text(), "Remote: off (disabled)");
  backend->write_osc_enabled(true);
  backend->write_osc_port(0);
  backend->start_osc();
  ui->refresh_status_strip(t0 + 3s);
  EXPECT_EQ(strip->remote_label()->text(),
            QString("Remote: listening on %1").arg(backend->osc_port()));
  backend->stop_osc();

  // A warning shows for 10 s from when it was printed.
  console_line("[OSC IN] WARN: a test warning");
  const auto printed = std::chrono::steady_clock::now();
  ui->refresh_status_strip(printed + 9s);
  EXPECT_FALSE(strip->warning_label()->isHidden());
  EXPECT_EQ(strip->warning_label()->toolTip(), "[OSC IN] WARN: a test warning");
  ui->refresh_status_strip(printed + 11s);
  EXPECT_TRUE(strip->warning_label()->isHidden());
}

// --- Keys ---------------------------------------------------------------------------------------

TEST_F(OperatorWindow, CtrlReturnStartsAndCtrlPeriodStopsWhereverTheFocusIs) {
  build();
  NumberField* speed = field_of(ui->widgets().speed_slider);
  speed->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(ui->lfo_running());
  EXPECT_TRUE(ui->pump_running());
  panel()->widgets().target_list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Period, Qt::ControlModifier);
  EXPECT_FALSE(ui->lfo_running());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter,
                  Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_TRUE(ui->lfo_running());
}

TEST_F(OperatorWindow, TabGoesThroughTheGeneratorInItsOrderThenTheAttributes) {
  build(MainUIEnv{.emulate = "1280x720"});
  const auto& w = ui->widgets();
  // The chain from the Shape control: each slider, then its field, row by row.
  std::vector<QWidget*> expected{w.shape_chooser};
  for (FloatSlider* slider : {w.speed_slider.data(), w.amp_slider.data(), w.offset_slider.data(),
                              w.env_rise_slider.data(), w.env_high_slider.data(),
                              w.env_fall_slider.data(), w.env_low_slider.data()}) {
    expected.push_back(slider);
    expected.push_back(field_of(slider));
  }
  expected.push_back(w.gate_check.data());
  expected.push_back(w.blackout_slider.data());
  // A spin box's focus goes to the line edit inside it: that stop is the spin box's.
  const auto stop_of = [](QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    return parent && parent->focusProxy() == widget ? parent : widget;
  };
  std::vector<QWidget*> chain;
  for (QWidget* at = w.shape_chooser; chain.size() < expected.size();) {
    chain.push_back(stop_of(at));
    do {
      at = at->nextInFocusChain();
    } while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(root) || at->focusProxy());
  }
  EXPECT_EQ(chain, expected);
  // The attributes panel comes after the whole Generator.
  QWidget* at = w.beats_chooser;
  int steps = 0;
  while (at != panel()->widgets().path_edit && steps++ < 200)
    at = at->nextInFocusChain();
  EXPECT_LT(steps, 200);
}

// --- Glyphs -------------------------------------------------------------------------------------

// Every character of every button text and menu entry under `window` that its font lacks.
QStringList missing_glyphs(QWidget* window) {
  QStringList out;
  const auto check = [&](const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    for (const uint code : text.toUcs4()) {
      if (!metrics.inFontUcs4(code))
        out << QString("U+%1 in \"%2\"").arg(code, 4, 16, QChar('0')).arg(text);
    }
  };
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
    check(button->text(), button->font());
  for (QMenu* menu : window->findChildren<QMenu*>()) {
    check(menu->title(), menu->font());
    for (QAction* action : menu->actions())
      check(action->text(), menu->font());
  }
  return out;
}

TEST_F(OperatorWindow, EveryButtonTextHasItsGlyphsAndTheIconsAreDrawn) {
  build();
  EXPECT_EQ(missing_glyphs(root), QStringList{});
  ui->open_osc_setup();
  EXPECT_EQ(missing_glyphs(ui->widgets().osc_window), QStringList{});
  ui->toggle_preset_manager();
  auto* manager = dynamic_cast<PresetManagerUI*>(ui->preset_manager());
  ASSERT_TRUE(manager && manager->widgets().window);
  EXPECT_EQ(missing_glyphs(manager->widgets().window), QStringList{});
  std::unique_ptr<QMenu> menu(manager->context_menu("Look"));
  EXPECT_EQ(missing_glyphs(menu.get()), QStringList{});
  for (QAction* action : menu->actions())
    EXPECT_TRUE(action->isSeparator() || !action->icon().isNull());
  for (QPushButton* button : {manager->widgets().save_button, manager->widgets().clear_button,
                              manager->widgets().play_button, manager->widgets().mute_button}) {
    const QImage icon = button->icon().pixmap(16, 16).toImage();
    ASSERT_FALSE(icon.isNull()) << button->text().toStdString();
    int painted = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x)
        painted += qAlpha(icon.pixel(x, y)) > 0;
    EXPECT_GT(painted, 20) << button->text().toStdString();
  }
}

// --- Live editing -------------------------------------------------------------------------------

TEST_F(OperatorWindow, ALongSelectionIsSummedUpOnOneLineWithTheWholeListInItsTooltip) {
  build(MainUIEnv{.emulate = "1280x720"});
  QLabel* label = ui->widgets().edit_label;
  add_dimmers(64);
  QApplication::processEvents();
  EXPECT_EQ(label->text(), "Live editing: DIMMER#1-#64 (64 targets)");
  EXPECT_FALSE(label->wordWrap());
  EXPECT_LE(label->mapTo(root, QPoint(label->sizeHint().width(), 0)).x(), root->width());
  QStringList all;
  for (int i = 1; i <= 64; ++i)
    all << QString("DIMMER#%1").arg(i);
  EXPECT_EQ(label->toolTip(), all.join(","));

  // A short selection is shown whole; a narrow window shortens even the summary.
  test::click_row(panel()->widgets().target_list, 1);
  EXPECT_EQ(label->text(), "Live editing: DIMMER#1");
  root->resize(960, 720);
  QApplication::processEvents();
  ui->on_attributes_selection_changed(
      {"DIMMER#1",  "DIMMER#3",  "DIMMER#5",  "DIMMER#7",  "DIMMER#9",  "DIMMER#11", "DIMMER#13",
       "DIMMER#15", "DIMMER#17", "DIMMER#19", "DIMMER#21", "DIMMER#23", "DIMMER#25", "DIMMER#27",
       "DIMMER#29", "DIMMER#31", "DIMMER#33", "DIMMER#35", "DIMMER#37", "DIMMER#39"},
      std::nullopt, std::nullopt);
  EXPECT_TRUE(label->text().endsWith("(20 targets)")) << label->text().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->maximumWidth());
}

}  // namespace
}  // namespace ondula

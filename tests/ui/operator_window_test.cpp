// The main window as an operator uses it: numbers beside the sliders, names for every control,
// a layout that keeps the target list in view, the status strip, the keys, the icons and the
// "Live editing" line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/console.h"
#include "base/console_warning.h"
#include "core/backend.h"
#include "support/editing.h"
#include "support/effects_fixture.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/main_ui.h"
#include "ui/number_field.h"
#include "ui/panels/attributes_panel.h"
#include "ui/panels/level_bars.h"
#include "ui/panels/target_list_model.h"
#include "ui/preset_manager.h"
#include "ui/preset_save_dialog.h"
#include "ui/scrolling.h"
#include "ui/status_bar.h"
#include "ui/theme.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;
using test::retype;

class OperatorWindow : public ::testing::Test {
 protected:
  void build(MainUIEnv env = {}, std::shared_ptr<Clock> clock = nullptr) {
    backend = clock ? std::make_unique<Backend>(clock) : std::make_unique<Backend>();
    root = new QMainWindow;
    MainUIHooks hooks = default_main_ui_hooks(Platform::linux);
    // The looks of a folder of the test's own.
    hooks.make_preset_manager = [this](Backend& b) -> std::unique_ptr<PresetManagerFront> {
      return std::make_unique<PresetManagerUI>(b, nullptr, looks.dirs());
    };
    ui = std::make_unique<MainUI>(root, *backend, env, std::move(hooks));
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

  testing_support::TempDir looks;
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
  EXPECT_DOUBLE_EQ(backend->real("/ondula/speed"), 1.0);
}

TEST_F(OperatorWindow, ATypedValueRoutesAsADragWouldAndIsClampedToTheRange) {
  build();
  const auto& w = ui->widgets();
  NumberField* speed = field_of(w.speed_slider);
  type_into(speed, "2.5");
  EXPECT_DOUBLE_EQ(backend->real("/ondula/speed"), 2.5);
  EXPECT_DOUBLE_EQ(w.speed_slider->value_f(), 2.5);

  type_into(speed, "12");  // above 5 Hz: clamped, and the field shows what was taken
  EXPECT_DOUBLE_EQ(backend->real("/ondula/speed"), 5.0);
  EXPECT_EQ(speed->text(), "5.00 Hz");
  type_into(speed, "-3");
  EXPECT_DOUBLE_EQ(backend->real("/ondula/speed"), 0.01);

  // Bottom Peak level is typed on the 0..255 scale and routed as a fraction.
  type_into(field_of(w.blackout_slider), "300");
  EXPECT_DOUBLE_EQ(backend->real("/ondula/blackout"), 1.0);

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
  EXPECT_NEAR(backend->real("/ondula/speed"), 1.01, 1e-9);
  QTest::keyClick(speed, Qt::Key_Down);
  QTest::keyClick(speed, Qt::Key_Down);
  EXPECT_NEAR(backend->real("/ondula/speed"), 0.99, 1e-9);

  const auto wheel_over = [](QWidget* target) {
    const QPoint at = target->rect().center();
    QWheelEvent event(at, target->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  };
  wheel_over(speed);
  EXPECT_NEAR(backend->real("/ondula/speed"), 1.0, 1e-9);

  // Over a field without the focus the wheel scrolls the window, never the value.
  NumberField* phase = field_of(w.phase_offset_slider);
  ASSERT_FALSE(phase->hasFocus());
  wheel_over(phase);
  EXPECT_DOUBLE_EQ(backend->real("/ondula/phase/offset"), 0.0);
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
  // The emulated size stands for the screen's available area; "1280x701" is a 1280 x 720 screen
  // less its panel, where a maximised window gets 701 pixels.
  const struct {
    const char* size;
    bool side_by_side;
  } cases[] = {{"1280x720", true}, {"1280x701", true},  {"1920x1080", true}, {"1200x800", true},
               {"1100x650", true}, {"1099x900", false}, {"960x600", false}};
  for (const auto& c : cases) {
    build(MainUIEnv{.emulate = c.size});
    add_dimmers(8);
    QApplication::processEvents();
    const auto& w = ui->widgets();
    EXPECT_EQ(ui->side_by_side(), c.side_by_side) << c.size;
    QListView* list = panel()->widgets().target_list;
    // Nothing is cut at the right: the content is no wider than the window.
    EXPECT_LE(w.scroll->inner()->minimumSizeHint().width(), w.scroll->canvas()->width()) << c.size;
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
    // Beside the test binary, in the build tree, whatever folder it was started from: a run from
    // the repository's root once left these in it.
    const QString shot =
        QCoreApplication::applicationDirPath() + QString("/main_window_%1.png").arg(c.size);
    EXPECT_TRUE(root->grab().save(shot)) << shot.toStdString();
    TearDown();
  }
}

TEST_F(OperatorWindow, TheLayoutFollowsTheWindowWhenItIsResized) {
  build(MainUIEnv{.emulate = "1280x720"});
  EXPECT_TRUE(ui->side_by_side());
  // Maximised on a 1280 x 720 screen with a panel: still two columns.
  root->resize(1280, 701);
  QApplication::processEvents();
  EXPECT_TRUE(ui->side_by_side());
  root->resize(1000, 700);
  QApplication::processEvents();
  EXPECT_FALSE(ui->side_by_side());
  root->resize(1400, 900);
  QApplication::processEvents();
  EXPECT_TRUE(ui->side_by_side());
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

// --- Keyboard ----------------------------------------------------------------------------------

// Whether the whole of `widget` (its top part, for one higher than the view) can be seen without
// scrolling: inside the view of every scroll area and scrolled frame that holds it.
bool seen_whole(QWidget* widget) {
  QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    QWidget* view = area ? area->viewport() : nullptr;
    if (auto* frame = qobject_cast<ScrollableFrame*>(w)) view = frame->canvas();
    if (!view) continue;
    const QRect clip(view->mapTo(widget->window(), QPoint(0, 0)), view->size());
    const QRect top(rect.topLeft(), QSize(rect.width(), std::min(rect.height(), clip.height())));
    if (!clip.contains(top)) return false;
  }
  return true;
}

TEST_F(OperatorWindow, TabNeverLandsOnAControlOutOfSight) {
  for (const char* size : {"960x600", "1280x720"}) {
    SCOPED_TRACE(size);
    build(MainUIEnv{.emulate = size});
    add_dimmers(8);
    ui->widgets().shape_chooser->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    std::set<QWidget*> visited;
    for (int step = 0; step < 80; ++step) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      visited.insert(focus);
      EXPECT_TRUE(seen_whole(focus)) << step << " " << focus->metaObject()->className() << " "
                                     << focus->accessibleName().toStdString();
      QTest::keyClick(focus, Qt::Key_Tab);
      QApplication::processEvents();
    }
    // The walk went round the window: the add button and the list were among its stops.
    EXPECT_TRUE(visited.contains(panel()->widgets().add_button.data()));
    EXPECT_TRUE(visited.contains(panel()->widgets().target_list.data()));
    TearDown();
  }
}

TEST_F(OperatorWindow, MenusOpenWithAltAndF10) {
  build();
  const auto open_menu = [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu ? menu->title() : QString();
  };
  const auto close_menus = [&] {
    while (QWidget* popup = QApplication::activePopupWidget())
      popup->close();
    root->activateWindow();
    ui->widgets().speed_slider->setFocus();
    QApplication::processEvents();
  };
  close_menus();
  QTest::keyClick(ui->widgets().speed_slider, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(open_menu(), "&Setup");
  close_menus();
  QTest::keyClick(ui->widgets().speed_slider, Qt::Key_F10);
  EXPECT_EQ(open_menu(), "&File");
  close_menus();
  // Alt alone puts the keyboard on the menu bar; Down then opens the menu.
  QTest::keyClick(ui->widgets().speed_slider, Qt::Key_Alt, Qt::AltModifier);
  QMenuBar* bar = root->menuBar();
  EXPECT_TRUE(bar->hasFocus());
  QTest::keyClick(bar, Qt::Key_Down);
  EXPECT_EQ(open_menu(), "&File");
  close_menus();
}

TEST_F(OperatorWindow, TTapsInANumberFieldWhichKeepsItsTextAndEscLeavesIt) {
  auto clock = std::make_shared<ManualClock>();
  build({}, clock);
  NumberField* speed = field_of(ui->widgets().speed_slider);
  speed->setFocus();
  const QString before = speed->text();
  const double value = ui->widgets().speed_slider->value_f();
  QTest::keyClick(edit_of(speed), Qt::Key_T);
  clock->advance(0.5);  // two taps half a second apart: 120 BPM
  backend->set_bpm(90);
  QTest::keyClick(edit_of(speed), Qt::Key_T);
  EXPECT_NEAR(backend->real("/ondula/bpm"), 120.0, 1e-6);
  EXPECT_EQ(speed->text(), before);
  // Esc gives up what was typed and leaves the field.
  edit_of(speed)->selectAll();
  QTest::keyClicks(edit_of(speed), "4.2");
  QTest::keyClick(edit_of(speed), Qt::Key_Escape);
  EXPECT_FALSE(speed->hasFocus());
  EXPECT_EQ(speed->text(), before);
  EXPECT_EQ(ui->widgets().speed_slider->value_f(), value);
}

TEST_F(OperatorWindow, StartAndStopWorkFromEveryWindowEvenWhileALookIsBeingSaved) {
  build();
  ui->open_osc_setup();
  QWidget* osc = ui->widgets().osc_window;
  osc->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(osc));
  QTest::keyClick(osc, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(ui->lfo_running());

  ui->toggle_preset_manager();
  auto* manager = dynamic_cast<PresetManagerUI*>(ui->preset_manager());
  ASSERT_NE(manager, nullptr);
  bool stopped_from_dialog = false, started_from_dialog = false;
  manager->set_save_dialog_runner([&](SelectiveSaveDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(dialog.widgets().name_edit, Qt::Key_Period, Qt::ControlModifier);
    stopped_from_dialog = !ui->lfo_running();
    QTest::mouseClick(ui->widgets().start_button, Qt::LeftButton);  // the window takes clicks
    started_from_dialog = ui->lfo_running();
    dialog.widgets().cancel_button->click();
  });
  manager->save_current_effect_selective();
  EXPECT_TRUE(stopped_from_dialog);
  EXPECT_TRUE(started_from_dialog);
  QWidget* presets = manager->widgets().window;
  presets->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(presets));
  QTest::keyClick(presets, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_FALSE(ui->lfo_running());
}

TEST_F(OperatorWindow, QuitAsksWhileTheOutputRuns) {
  ScriptedDialogs boxes;
  set_dialogs(&boxes);
  build();
  ui->quit();  // nothing runs: no question
  EXPECT_TRUE(boxes.shown().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(root.isNull());
  TearDown();

  build();
  ui->on_start();
  boxes.queue_yes_no(false);
  ui->quit();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].title, "Quit Ondula");
  EXPECT_FALSE(root.isNull());  // no: the show goes on
  EXPECT_TRUE(ui->pump_running());
  boxes.queue_yes_no(true);
  ui->quit();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(root.isNull());
  set_dialogs(nullptr);
}

// --- Level bars ----------------------------------------------------------------------------------

TEST_F(OperatorWindow, TheTargetListShowsEachTargetsLiveLevelAsABar) {
  build(MainUIEnv{.emulate = "1280x720"});
  backend->set_osc_out_target("127.0.0.1", 9);  // the discard port: nobody needs to listen
  add_dimmers(4);
  backend->set_param_for_attr("DIMMER", "phase_spread", 1.0);
  ui->on_start();
  auto* model = static_cast<TargetListModel*>(panel()->widgets().target_list->model());
  // The bars follow the output: wait for a frame with a level on each target's line.
  const auto all_levels = [&] {
    const std::vector<float>& levels = model->levels();
    if (levels.size() != 5) return false;
    for (std::size_t row = 1; row < 5; ++row)
      if (std::isnan(levels[row])) return false;
    return std::isnan(levels[0]);  // the group's header has none
  };
  QElapsedTimer waited;
  waited.start();
  while (!all_levels() && waited.elapsed() < 5000)
    QTest::qWait(20);
  ASSERT_TRUE(all_levels());
  const std::vector<float> first = model->levels();
  for (std::size_t row = 1; row < 5; ++row) {
    EXPECT_GE(first[row], 0.0f);
    EXPECT_LE(first[row], 1.0f);
  }
  // Spread over a cycle, the four do not all stand at one level; and they move.
  EXPECT_FALSE(first[1] == first[2] && first[2] == first[3] && first[3] == first[4]);
  waited.restart();
  while (model->levels() == first && waited.elapsed() < 5000)
    QTest::qWait(20);
  EXPECT_NE(model->levels(), first);
  // The feed runs no faster than the screen, nor than the output.
  EXPECT_GE(panel()->level_feed()->period_ms(), 1000 / 60);
  EXPECT_GE(panel()->level_feed()->period_ms(),
            static_cast<int>(1000.0 / backend->real("/ondula/out/rate")));

  // The delegate paints the bar in the accent colour, as long as the level is.
  model->set_levels({NAN, 1.0f, 0.0f, 0.5f, 0.5f});
  panel()->level_feed()->set_active(false);
  QListView* list = panel()->widgets().target_list;
  const QImage image = list->viewport()->grab().toImage();
  const auto accent_in_row = [&](int row) {
    const QRect rect = list->visualRect(model->index(row));
    int lit = 0;
    for (int x = rect.right() - LevelBarDelegate::kBarWidth - 4; x <= rect.right(); ++x)
      lit += image.pixelColor(x, rect.center().y()) == QColor(kColorAccent);
    return lit;
  };
  EXPECT_EQ(accent_in_row(0), 0);
  EXPECT_GE(accent_in_row(1), LevelBarDelegate::kBarWidth - 2);
  EXPECT_EQ(accent_in_row(2), 0);
  EXPECT_NEAR(accent_in_row(3), LevelBarDelegate::kBarWidth / 2, 2);
}

// As the levels move only the bars are painted again: what the screen then holds is what a whole
// paint of the list gives, its text and every bar at its new length.
TEST_F(OperatorWindow, TheBarsArePaintedAloneAndTheScreenMatchesAWholePaint) {
  build(MainUIEnv{.emulate = "1280x720"});
  backend->set_osc_out_target("127.0.0.1", 9);  // the discard port: nobody needs to listen
  add_dimmers(4);
  backend->set_param_for_attr("DIMMER", "phase_spread", 1.0);
  ui->on_start();
  LevelFeed* feed = panel()->level_feed();
  feed->set_active(false);  // each reading is the test's own
  QListView* list = panel()->widgets().target_list;
  auto* model = static_cast<TargetListModel*>(list->model());
  QWidget* window = list->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto screen_matches_whole_paint = [&] {
    const QImage whole = list->viewport()->grab().toImage();
    const QPoint at = list->viewport()->mapTo(window, QPoint(0, 0));
    const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
    return screen.copy(QRect(at, whole.size())).convertToFormat(whole.format()) == whole;
  };
  for (int reading = 0; reading < 3; ++reading) {
    const std::vector<float> before = model->levels();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          feed->poll();
          return model->levels() != before;
        },
        5000));
    EXPECT_TRUE(QTest::qWaitFor(screen_matches_whole_paint, 5000)) << "reading " << reading;
  }
  // And the whole paint has the lines' text: left of the bar, a target's line is not bare.
  const QImage whole = list->viewport()->grab().toImage();
  const QRect line = list->visualRect(model->index(1));
  const QColor bare = whole.pixelColor(line.left() + 1, line.top() + 1);
  int text = 0;
  for (int x = line.left(); x < LevelBarDelegate::bar_rect(line).left(); ++x) {
    for (int y = line.top(); y <= line.bottom(); ++y)
      text += whole.pixelColor(x, y) != bare;
  }
  EXPECT_GT(text, 20);
}

}  // namespace
}  // namespace ondula

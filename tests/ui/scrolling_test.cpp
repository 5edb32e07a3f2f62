#include "ui/scrolling.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ondula {
namespace {

TEST(WheelUnits, Table) {
  struct Case {
    int delta, units;
  } cases[] = {{0, 0}, {120, 1}, {240, 2}, {-120, -1}, {-130, -2}, {130, 1},
               {1, 1}, {-3, -1}, {119, 1}, {-119, -1}, {-240, -2}, {359, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(ScrollableFrame::wheel_units(c.delta), c.units) << c.delta;
}

// A container 400 px high holding 40 labels of 50 px: 2000 px of content, one unit = 40 px.
class ScrollFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    frame.resize(300, 400);
    auto* layout = new QVBoxLayout(frame.inner());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 40; ++i) {
      auto* label = new QLabel(QString("row %1").arg(i), frame.inner());
      label->setFixedHeight(50);
      layout->addWidget(label);
    }
    combo = new QComboBox(frame.inner());
    combo->addItems({"curved", "linear", "third"});
    layout->addWidget(combo);
    frame.show_vbar(true);
    frame.show();
    QApplication::processEvents();
    ASSERT_EQ(frame.canvas()->height(), 400);
    unit = frame.canvas()->height() / 10;
    frame.vbar()->setValue(400);  // somewhere in the middle, so both directions move
  }

  // Delivers a wheel event to `target` the way the window system would.
  void wheel(QWidget* target, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos(5, 5);
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
  }

  int y() const { return frame.vbar()->value(); }

  ScrollableFrame frame;
  QComboBox* combo = nullptr;
  int unit = 0;
};

TEST_F(ScrollFixture, WheelDeltasMoveWholeUnitsOppositeToTheirSign) {
  struct Case {
    int delta, units_down;
  } cases[] = {{0, 0}, {120, -1}, {-120, 1}, {130, -1}, {-130, 2}, {1, -2}, {-3, 2}, {-240, 2}};
  for (const Case& c : cases) {
    const int before = y();
    frame.on_wheel(c.delta);
    EXPECT_EQ(y() - before, c.units_down * unit) << c.delta;
  }
}

TEST_F(ScrollFixture, InnerFollowsTheCanvasWidthAndItsContentHeight) {
  EXPECT_EQ(frame.inner()->width(), frame.canvas()->width());
  EXPECT_GE(frame.inner()->height(), 2000);
  EXPECT_EQ(frame.vbar()->maximum(), frame.inner()->height() - frame.canvas()->height());
  frame.resize(520, 400);
  QApplication::processEvents();
  EXPECT_EQ(frame.inner()->width(), frame.canvas()->width());
  EXPECT_EQ(frame.canvas()->width(), 520 - frame.vbar()->width());
  // The view shows the scrolled part.
  frame.vbar()->setValue(100);
  EXPECT_EQ(frame.inner()->y(), -100);
}

TEST_F(ScrollFixture, BarsAppearOnlyOnRequestAndOnce) {
  EXPECT_TRUE(frame.vbar_visible());
  EXPECT_FALSE(frame.hbar_visible());
  EXPECT_FALSE(frame.hbar()->isVisible());
  frame.show_vbar(true);
  QApplication::processEvents();
  EXPECT_EQ(frame.canvas()->width(), 300 - frame.vbar()->width());  // placed once
  frame.show_hbar(false);                                           // hidden bar: nothing happens
  EXPECT_FALSE(frame.hbar_visible());
  frame.show_vbar(false);
  QApplication::processEvents();
  EXPECT_FALSE(frame.vbar()->isVisible());
  EXPECT_EQ(frame.canvas()->width(), 300);
  frame.show_hbar(true);
  QApplication::processEvents();
  EXPECT_TRUE(frame.hbar()->isVisible());
  EXPECT_EQ(frame.canvas()->height(), 400 - frame.hbar()->height());
}

TEST_F(ScrollFixture, WheelOverATaggedComboBoxScrollsTheContainerNotTheCombo) {
  // Before the redirect the combo box handles the wheel itself.
  combo->setCurrentIndex(1);
  int before = y();
  wheel(combo, -120);
  EXPECT_EQ(y(), before);
  EXPECT_NE(combo->currentIndex(), 1);

  combo->setCurrentIndex(1);
  frame.enable_wheel_redirect();
  before = y();
  wheel(combo, -120);
  EXPECT_EQ(y(), before + unit);
  EXPECT_EQ(combo->currentIndex(), 1);
  // Shift turns it horizontal (no horizontal room here: nothing moves vertically).
  before = y();
  wheel(combo, -120, Qt::ShiftModifier);
  EXPECT_EQ(y(), before);
  // Over a bar the wheel scrolls too.
  before = y();
  wheel(frame.vbar(), 120);
  EXPECT_EQ(y(), before - unit);
}

TEST_F(ScrollFixture, RedirectTagsOnceAndOnlyWidgetsThatExist) {
  frame.enable_wheel_redirect();
  frame.enable_wheel_redirect();
  EXPECT_TRUE(frame.has_redirect_tag(frame.inner()));
  EXPECT_TRUE(frame.has_redirect_tag(combo));
  EXPECT_FALSE(frame.has_redirect_tag(frame.canvas()));
  EXPECT_FALSE(frame.has_redirect_tag(&frame));
  int before = y();
  wheel(combo, -120);
  EXPECT_EQ(y(), before + unit);  // one unit, not two: the redirect is not doubled

  // A widget added later keeps its own wheel behaviour until the next call.
  auto* late = new QComboBox(frame.inner());
  late->addItems({"a", "b", "c"});
  frame.inner()->layout()->addWidget(late);
  late->setCurrentIndex(1);
  before = y();
  wheel(late, -120);
  EXPECT_EQ(y(), before);
  EXPECT_NE(late->currentIndex(), 1);
  frame.enable_wheel_redirect();
  late->setCurrentIndex(1);
  wheel(late, -120);
  EXPECT_EQ(y(), before + unit);
  EXPECT_EQ(late->currentIndex(), 1);
}

TEST(ScrollableFrameTags, UniquePerInstance) {
  ScrollableFrame a, b;
  EXPECT_NE(a.tag(), b.tag());
  EXPECT_TRUE(a.tag().startsWith("_WheelRedirect_"));
  EXPECT_TRUE(a.windowing_system() == "x11" || a.windowing_system() == "win32" ||
              a.windowing_system() == "aqua");
}

}  // namespace
}  // namespace ondula

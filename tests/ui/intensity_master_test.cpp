// The intensity master and the blackout in the window: the field and the slider write the
// master, Ctrl+B and the button toggle the blackout with its mark, and all follow remote changes.
#include "ui/intensity_master.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/backend.h"
#include "ui/controls.h"
#include "ui/fade_time_field.h"
#include "ui/number_field.h"

namespace ondula {
namespace {

template <typename Done>
bool wait_for(Done done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms)
    QTest::qWait(10);
  return done();
}

class Intensity : public ::testing::Test {
 protected:
  void SetUp() override {
    master = std::make_unique<IntensityMaster>(backend);
    master->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(master.get()));
  }
  const IntensityMaster::Widgets& w() const { return master->widgets(); }

  Backend backend;
  std::unique_ptr<IntensityMaster> master;
};

TEST_F(Intensity, AValueTypedInTheFieldIsTheMaster) {
  w().field->setFocus();
  w().field->selectAll();
  QTest::keyClicks(w().field, "0.5");
  QTest::keyClick(w().field, Qt::Key_Return);
  EXPECT_EQ(backend.real("/ondula/master/intensity"), 0.5);
  EXPECT_EQ(w().level->value_f(), 0.5);
  // A change from elsewhere is shown in both.
  backend.set_master_intensity(0.25);
  EXPECT_TRUE(wait_for([&] { return w().level->value_f() == 0.25; }));
  EXPECT_EQ(w().field->value(), 0.25);
}

TEST_F(Intensity, CtrlBAndTheButtonToggleTheBlackoutAndItsMark) {
  EXPECT_FALSE(w().mark->isVisible());
  QTest::keyClick(master.get(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(backend.flag("/ondula/master/blackout"));
  EXPECT_TRUE(w().mark->isVisible());
  EXPECT_TRUE(w().blackout->isChecked());
  QTest::mouseClick(w().blackout, Qt::LeftButton);
  EXPECT_FALSE(backend.flag("/ondula/master/blackout"));
  EXPECT_FALSE(w().mark->isVisible());
  // Remote control's blackout shows here too.
  backend.set_master_blackout(true);
  EXPECT_TRUE(wait_for([&] { return w().mark->isVisible(); }));
  EXPECT_TRUE(w().blackout->isChecked());
}

// The preset manager's fade time is the backend's: typed there, or changed from elsewhere.
TEST(FadeTime, TheFieldWritesAndFollowsTheBackendsFadeTime) {
  Backend backend;
  FadeTimeField fade(backend);
  fade.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fade));
  fade.field()->setFocus();
  fade.field()->selectAll();
  QTest::keyClicks(fade.field(), "2.5");
  QTest::keyClick(fade.field(), Qt::Key_Return);
  EXPECT_EQ(backend.real("/ondula/effect/fade"), 2.5);
  fade.field()->clearFocus();
  backend.set_fade_time(4.0);
  EXPECT_TRUE(wait_for([&] { return fade.field()->value() == 4.0; }));
  EXPECT_EQ(backend.real("/ondula/effect/fade"), 4.0);  // showing it wrote nothing back
}

}  // namespace
}  // namespace ondula

// The tempo strip: the masters, the tempo, tap tempo, the beat light and Link's events, against a
// backend on a ManualClock.
#include "ui/tempo_strip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "base/console.h"
#include "core/backend.h"
#include "support/editing.h"
#include "ui/controls.h"
#include "ui/number_field.h"

namespace ondula {
namespace {

using test::retype;

class Strip : public ::testing::Test {
 protected:
  void SetUp() override {
    strip = std::make_unique<TempoStrip>(backend);
    strip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
  }
  const TempoStrip::Widgets& w() const { return strip->widgets(); }

  // Processes events until `done` holds, at most `ms`.
  template <typename Done>
  static bool wait_for(Done done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
      QTest::qWait(10);
    return done();
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend backend{clock};
  std::unique_ptr<TempoStrip> strip;
};

TEST_F(Strip, MasterSlidersGoToTheBackendAndShowWhatItHolds) {
  EXPECT_EQ(w().master_speed_value->text(), "1.00\u00d7");
  EXPECT_EQ(w().master_size_value->text(), "100 %");
  QTest::keyClick(w().master_speed, Qt::Key_End);
  QTest::keyClick(w().master_size, Qt::Key_Home);
  EXPECT_EQ(backend.real("/ondula/master/speed"), 4.0);
  EXPECT_EQ(backend.real("/ondula/master/size"), 0.0);
  EXPECT_EQ(w().master_speed_value->text(), "4.00\u00d7");
  EXPECT_EQ(w().master_size_value->text(), "0 %");
  // Remote control moves them too: the strip follows their changes by itself.
  {
    const ChangeOriginScope remote(ChangeOrigin::remote);
    backend.set_master_size(0.5);
    backend.set_master_speed(0.25);
  }
  EXPECT_TRUE(wait_for([&] { return w().master_speed_value->text() == "0.25\u00d7"; }));
  EXPECT_EQ(w().master_size->value_f(), 50.0);  // in percent
  EXPECT_EQ(w().master_speed->value_f(), 0.25);
  EXPECT_EQ(w().master_size_value->text(), "50 %");
  EXPECT_EQ(w().master_speed_value->text(), "0.25\u00d7");
}

TEST_F(Strip, TheBpmFieldSetsTheTempoAndSaysWhatItRefuses) {
  EXPECT_EQ(w().bpm->text(), "120.0");
  retype(w().bpm, "128");
  QTest::keyClick(w().bpm, Qt::Key_Return);
  EXPECT_EQ(backend.real("/ondula/bpm"), 128.0);
  EXPECT_EQ(w().bpm->text(), "128.0");

  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
  for (const char* typed : {"0", "fa", "nan", "301"}) {  // a T would tap
    SCOPED_TRACE(typed);
    lines.clear();
    retype(w().bpm, typed);
    QTest::keyClick(w().bpm, Qt::Key_Return);
    EXPECT_EQ(backend.real("/ondula/bpm"), 128.0);
    EXPECT_EQ(w().bpm->text(), "128.0");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("[UI] Tempo not changed: the tempo must be a number from 20 to "
                                    "300 BPM, not '") +
                            typed + "'");
  }

  // Leaving the field without an edit sends nothing: a tempo shown rounded stays as it is.
  backend.set_bpm(127.96);
  EXPECT_TRUE(wait_for([&] { return w().bpm->text() == "128.0"; }));
  w().bpm->setFocus();
  w().master_size->setFocus();
  EXPECT_EQ(backend.real("/ondula/bpm"), 127.96);
}

TEST_F(Strip, TheTapButtonAndTheKeyTapTheTempo) {
  QTest::mouseClick(w().tap, Qt::LeftButton);
  clock->advance(0.4);
  w().master_size->setFocus();
  QTest::keyClick(strip.get(), Qt::Key_T);
  EXPECT_NEAR(backend.real("/ondula/bpm"), 150.0, 1e-6);
  EXPECT_EQ(w().bpm->text(), "150.0");
  // The BPM field holds a number: T taps there too, and the field keeps its text.
  clock->advance(0.5);
  w().bpm->setFocus();
  QTest::keyClick(w().bpm, Qt::Key_T);
  EXPECT_NEAR(backend.real("/ondula/bpm"), 133.33, 0.01);  // the median of 0.4 s and 0.5 s
  EXPECT_EQ(w().bpm->text(), "133.3");
  // A text field (a name) keeps its letters.
  auto* name = new QLineEdit(strip.get());
  name->show();
  name->setFocus();
  clock->advance(0.5);
  QTest::keyClick(name, Qt::Key_T);
  EXPECT_EQ(name->text(), "t");
  EXPECT_NEAR(backend.real("/ondula/bpm"), 133.33, 0.01);
  // Esc in the BPM field gives up what was typed and leaves it.
  w().bpm->setFocus();
  QTest::keyClicks(w().bpm, "99");
  QTest::keyClick(w().bpm, Qt::Key_Escape);
  EXPECT_FALSE(w().bpm->hasFocus());
  EXPECT_EQ(w().bpm->text(), "133.3");
  EXPECT_NEAR(backend.real("/ondula/bpm"), 133.33, 0.01);
}

TEST_F(Strip, TheMastersTakeTypedValuesAndTheArrowsLandOnRoundOnes) {
  // From 1.00x, ten steps down land on 0.5x, in the field and on the slider alike.
  w().master_speed_value->setFocus();
  for (int i = 0; i < 10; ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_DOUBLE_EQ(backend.real("/ondula/master/speed"), 0.5);
  EXPECT_EQ(w().master_speed_value->text(), "0.50\u00d7");
  backend.set_master_speed(1.0);
  w().master_speed->set_value(1.0);
  w().master_speed->setFocus();
  for (int i = 0; i < 10; ++i)
    QTest::keyClick(w().master_speed, Qt::Key_Left);
  EXPECT_DOUBLE_EQ(backend.real("/ondula/master/speed"), 0.5);
  // Typed: 0.5 and 75 %.
  for (auto [field, text] : {std::pair{w().master_speed_value.data(), "0.75"},
                             std::pair{w().master_size_value.data(), "75"}}) {
    field->setFocus();
    QLineEdit* edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  EXPECT_DOUBLE_EQ(backend.real("/ondula/master/speed"), 0.75);
  EXPECT_DOUBLE_EQ(backend.real("/ondula/master/size"), 0.75);
}

TEST_F(Strip, TheBeatLightFlashesOnEveryBeatInTheAccentOnTheBarsFirst) {
  struct Case {
    double beat;
    bool lit, downbeat;
  };
  BeatLight light;
  for (const Case& c : {Case{4.05, true, true}, Case{5.1, true, false}, Case{5.5, false, false},
                        Case{-0.9, true, false}, Case{8.0, true, true}}) {
    SCOPED_TRACE(c.beat);
    light.show_beat(c.beat);
    EXPECT_EQ(light.lit(), c.lit);
    EXPECT_EQ(light.downbeat(), c.downbeat);
  }
  // The strip's own light follows the backend's beat.
  clock->advance(2.02);  // beat 4.04 at 120 BPM
  ASSERT_TRUE(wait_for([&] { return w().beat->lit(); }));
  EXPECT_TRUE(w().beat->downbeat());
  clock->advance(0.2);
  EXPECT_TRUE(wait_for([&] { return !w().beat->lit(); }));
}

TEST_F(Strip, ATempoSetElsewhereReachesTheFieldFromLinksThread) {
  backend.set_bpm(133);  // as remote control does: Link's thread reports it
  EXPECT_TRUE(wait_for([&] { return w().bpm->text() == "133.0"; }));
  EXPECT_FALSE(w().link->isChecked());
  EXPECT_TRUE(w().peers->text().isEmpty());  // no peers to count while Link is off
}

TEST_F(Strip, AStripMayGoWhileLinkReportsTempoChanges) {
  std::atomic<bool> done{false};
  std::thread tempo_changes([&] {
    for (int i = 0; !done; ++i)
      backend.set_bpm(100 + i % 50);
  });
  for (int i = 0; i < 20; ++i) {
    strip = std::make_unique<TempoStrip>(backend);
    QTest::qWait(5);
    strip.reset();
  }
  done = true;
  tempo_changes.join();
  QApplication::processEvents();
}

}  // namespace
}  // namespace ondula

// The operator's 12-fixture rig for OLA, built in the window with the "ola" template and sent to
// OLA's address set in the OSC setup window, moves the universe olad holds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "core/backend.h"
#include "support/editing.h"
#include "support/olad.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"
#include "ui/panels/osc_panel.h"

namespace ondula {
namespace {

using OlaWindow = test::OladTest;

TEST_F(OlaWindow, ATwelveFixtureRigBuiltInTheWindowMovesTheUniverse) {
  // Made after the fixture's SetUp, so its output thread sends inside olad's network.
  Backend backend;
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
  root->show();

  // OLA's address in the OSC setup window.
  ui->open_osc_setup();
  ASSERT_TRUE(ui->widgets().osc_window);
  auto* osc = ui->widgets().osc_window->findChild<OscPanel*>();
  ASSERT_NE(osc, nullptr);
  test::retype(osc->widgets().out_port_spin, QString::number(osc_port()));
  test::retype(osc->widgets().out_ip_edit, "127.0.0.1");
  QTest::keyClick(osc->widgets().out_ip_edit, Qt::Key_Return);
  ASSERT_EQ(backend.osc_out_port(), osc_port());

  // The rig in the Attributes panel.
  const auto& w = ui->widgets().attributes_panel->widgets();
  test::pick(w.style_chooser, "ola");
  test::retype(w.universe_edit, "1");
  test::retype(w.first_slot_edit, "1");
  test::retype(w.add_count_spin, "12");
  QTest::mouseClick(w.add_button, Qt::LeftButton);
  ASSERT_EQ(test::list_lines(w.target_list).size(), 13);  // the group's header and its twelve
  QTest::mouseClick(ui->widgets().start_button, Qt::LeftButton);

  // The generator's own wave (1 Hz over the whole range) read from olad for some 2 s.
  std::vector<std::array<int, 12>> readings;
  QElapsedTimer timer;
  timer.start();
  while (readings.size() < 40 && timer.elapsed() < 10000) {
    QTest::qWait(50);  // the output thread sends; the window stays responsive
    if (const auto got = universe(); got && got->size() >= 12) {
      std::array<int, 12> r{};
      std::copy_n(got->begin(), 12, r.begin());
      if (std::any_of(r.begin(), r.end(), [](int v) { return v > 0; })) readings.push_back(r);
    }
  }
  ASSERT_GE(readings.size(), 40u);
  for (std::size_t slot = 0; slot < 12; ++slot) {
    std::set<int> seen;
    for (const auto& r : readings)
      seen.insert(r[slot]);
    EXPECT_GE(seen.size(), 10u) << "slot " << slot + 1;
    EXPECT_LE(*seen.begin(), 40) << "slot " << slot + 1;
    EXPECT_GE(*seen.rbegin(), 215) << "slot " << slot + 1;
  }
  // Nothing beyond the rig moved.
  const auto all = universe();
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::all_of(all->begin() + 12, all->end(), [](int v) { return v == 0; }));

  ui->shutdown_ui();
  ui.reset();
  delete root.data();
  backend.stop();
}

}  // namespace
}  // namespace ondula

// An operator builds groups in the routing panel, shapes their wave in the Generator section,
// and a real UDP receiver sees the published values follow.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <memory>

#include "core/backend.h"
#include "support/editing.h"
#include "support/udp_sink.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

namespace ondula {
namespace {

// The last value received for each address, waiting until every one of `paths` has one that
// `accept` takes, or giving up after `timeout_ms`.
std::map<std::string, float> wait_for(testing::UdpSink& sink, const std::vector<std::string>& paths,
                                      const std::function<bool(float)>& accept,
                                      int timeout_ms = 3000) {
  std::map<std::string, float> last;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeout_ms) {
    QTest::qWait(20);  // the output thread publishes; the window stays responsive
    while (auto datagram = sink.receive(0)) {
      const auto message = testing::read_float_message(*datagram);
      if (!message.args.empty()) last[message.address] = message.args.front();
    }
    bool all = true;
    for (const auto& path : paths)
      all = all && last.count(path) && accept(last[path]);
    if (all) break;
  }
  return last;
}

TEST(EditingEndToEnd, BuiltGroupsPublishAndFollowTheGenerator) {
  testing::UdpSink sink;
  Backend backend;
  backend.set_osc_out_target("127.0.0.1", sink.port());
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
  root->show();
  AttributesPanel* panel = ui->widgets().attributes_panel;

  // Two dimmers on device paths (values 0..1) and one level target (bytes 0..255).
  test::retype(panel->widgets().add_count_spin, "2");
  QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  test::pick(panel->widgets().style_chooser, "circ");
  test::retype(panel->widgets().add_count_spin, "1");
  QTest::mouseClick(panel->widgets().add_button, Qt::LeftButton);
  const std::vector<std::string> paths = {"/devicephase/1/INTENSITY/DIMMER",
                                          "/devicephase/2/INTENSITY/DIMMER", "/circ/1/level"};
  QTest::mouseClick(ui->widgets().start_button, Qt::LeftButton);

  // Select all three targets, flatten the wave and raise it to full.
  test::click_row(panel->widgets().target_list, 1);
  test::click_row(panel->widgets().target_list, 4, Qt::ShiftModifier);
  ASSERT_EQ(ui->selected_uids(), (std::vector<std::string>{"DIMMER#1", "DIMMER#2", "INTENSITY#1"}));
  QTest::keyClick(ui->widgets().amp_slider, Qt::Key_Home);
  QTest::keyClick(ui->widgets().offset_slider, Qt::Key_End);
  auto values = wait_for(sink, paths, [](float v) { return v == 1.0f || v == 255.0f; });
  EXPECT_EQ(values[paths[0]], 1.0f);
  EXPECT_EQ(values[paths[1]], 1.0f);
  EXPECT_EQ(values[paths[2]], 255.0f);

  // Only DIMMER#2 goes down: 255 - 7 page steps of 25.5.
  test::click_row(panel->widgets().target_list, 2);
  for (int i = 0; i < 7; ++i)
    QTest::keyClick(ui->widgets().offset_slider, Qt::Key_PageDown);
  values = wait_for(sink, {paths[1]}, [](float v) { return v < 0.5f; });
  EXPECT_FLOAT_EQ(values[paths[1]], 76.5f / 255.0f);
  values = wait_for(sink, paths, [](float) { return true; });
  EXPECT_EQ(values[paths[0]], 1.0f);
  EXPECT_EQ(values[paths[2]], 255.0f);

  ui->shutdown_ui();
  ui.reset();
  delete root.data();
  backend.stop();
}

}  // namespace
}  // namespace ondula

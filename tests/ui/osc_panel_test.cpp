#include "ui/panels/osc_panel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "core/backend.h"
#include "effects/template_book.h"
#include "support/editing.h"
#include "support/effects_fixture.h"
#include "support/output.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/template_editor.h"
#include "ui/status_bar.h"

namespace ondula {
namespace {

using test::addresses;
using test::list_lines;
using test::retype;

// liblo's oscsend as the show controller, to remote control on 127.0.0.1:`port`.
void oscsend(std::int64_t port, const std::string& rest) {
  const std::string cmd = fmt::format("{} 127.0.0.1 {} {}", ONDULA_OSCSEND, port, rest);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class OscSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ONDULA_OSC_PORT");
    backend = std::make_unique<Backend>();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    panel = new OscPanel(
        window.get(), *backend, [this] { notes.push_back("out_status"); },
        [this] {
          notes.push_back("config");
          if (throw_from_notes) throw std::runtime_error("host failed");
        });
    other = new QLineEdit(window.get());  // somewhere for the focus to go
    layout->addWidget(panel);
    layout->addWidget(other);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    other->setFocus();
    QApplication::processEvents();
  }

  // The operator leaves the field: the keyboard focus moves to another one.
  void leave(QWidget* field) {
    field->setFocus();
    QApplication::processEvents();
    other->setFocus();
    QApplication::processEvents();
  }

  std::vector<std::string> notes;
  bool throw_from_notes = false;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<QWidget> window;
  OscPanel* panel = nullptr;
  QLineEdit* other = nullptr;
};

TEST_F(OscSetup, ShowsTheBackendsSettings) {
  EXPECT_TRUE(panel->widgets().in_enable_check->isChecked());
  EXPECT_EQ(panel->widgets().in_port_spin->text(), "8000");
  EXPECT_TRUE(panel->widgets().out_enable_check->isChecked());
  EXPECT_EQ(panel->widgets().out_ip_edit->text(), "127.0.0.1");
  EXPECT_EQ(panel->widgets().out_port_spin->text(), "7000");
  EXPECT_EQ(panel->widgets().ping_button->text(), "Send Test Ping");

  Backend quiet;
  quiet.set_osc_out_enabled(false);  // as start-up does on macOS
  OscPanel off(nullptr, quiet);
  EXPECT_FALSE(off.widgets().out_enable_check->isChecked());
}

TEST_F(OscSetup, InputSettingsAreStoredForTheNextServerStart) {
  retype(panel->widgets().in_port_spin, "8123");
  QTest::keyClick(panel->widgets().in_port_spin, Qt::Key_Return);
  EXPECT_EQ(backend->osc_port(), 8123);
  EXPECT_EQ(notes, std::vector<std::string>{"config"});

  // Focus loss applies too, even with nothing changed; the spin box range limits only its
  // arrows.
  retype(panel->widgets().in_port_spin, "70000");
  leave(panel->widgets().in_port_spin);
  EXPECT_EQ(backend->osc_port(), 70000);
  EXPECT_EQ(notes.size(), 2u);

  QTest::mouseClick(panel->widgets().in_enable_check, Qt::LeftButton);
  EXPECT_FALSE(backend->flag("/ondula/remote/enabled"));
  EXPECT_EQ(notes.size(), 3u);

  panel->widgets().in_port_spin->set_text("65535");
  QTest::keyClick(panel->widgets().in_port_spin, Qt::Key_Up);
  EXPECT_EQ(panel->widgets().in_port_spin->text(), "65535");
  QTest::keyClick(panel->widgets().in_port_spin, Qt::Key_Down);
  EXPECT_EQ(panel->widgets().in_port_spin->text(), "65534");
}

TEST_F(OscSetup, APortThatIsNotANumberStoresNothingAndStillNotifies) {
  test::UiErrorReport report;
  panel->widgets().out_ip_edit->setText("10.1.2.3");
  retype(panel->widgets().out_port_spin, "abc");
  leave(panel->widgets().out_port_spin);
  EXPECT_EQ(backend->osc_out_ip(), "127.0.0.1");  // the address is not passed on either
  EXPECT_EQ(backend->osc_out_port(), 7000);
  EXPECT_EQ(notes, std::vector<std::string>{"config"});
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_NE(report.messages()[0].find("abc"), std::string::npos);

  notes.clear();
  retype(panel->widgets().in_port_spin, "");
  QTest::keyClick(panel->widgets().in_port_spin, Qt::Key_Return);
  EXPECT_EQ(backend->osc_port(), 8000);
  EXPECT_EQ(notes, std::vector<std::string>{"config"});
}

TEST_F(OscSetup, OutputTargetFollowsReturnAndReachesARealReceiver) {
  testing::UdpSink sink;
  retype(panel->widgets().out_port_spin, QString::number(sink.port()));
  retype(panel->widgets().out_ip_edit, "localhost");
  QTest::keyClick(panel->widgets().out_ip_edit, Qt::Key_Return);
  EXPECT_EQ(backend->osc_out_ip(), "localhost");
  EXPECT_EQ(backend->osc_out_port(), sink.port());
  QTest::mouseClick(panel->widgets().ping_button, Qt::LeftButton);
  EXPECT_EQ(addresses(sink), std::vector<std::string>{"/ping"});

  // An emptied address is passed on empty; the backend aims at 127.0.0.1, which the field shows
  // once left.
  retype(panel->widgets().out_ip_edit, "");
  leave(panel->widgets().out_ip_edit);
  EXPECT_EQ(backend->osc_out_ip(), "127.0.0.1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel->widgets().out_ip_edit->text() == "127.0.0.1"; }));
}

TEST_F(OscSetup, OutputSwitchPingsWhenOnAndNotifiesInOrder) {
  testing::UdpSink sink;
  backend->set_osc_out_target("127.0.0.1", sink.port());
  throw_from_notes = true;  // the host's failures are swallowed
  QTest::mouseClick(panel->widgets().out_enable_check, Qt::LeftButton);
  EXPECT_FALSE(backend->flag("/ondula/out/enabled"));
  EXPECT_EQ(notes, (std::vector<std::string>{"out_status", "config"}));
  QTest::mouseClick(panel->widgets().ping_button, Qt::LeftButton);
  EXPECT_TRUE(addresses(sink).empty());  // output disabled: the ping is not sent

  QTest::mouseClick(panel->widgets().out_enable_check, Qt::LeftButton);
  EXPECT_TRUE(backend->flag("/ondula/out/enabled"));
  EXPECT_EQ(addresses(sink), std::vector<std::string>{"/ping"});  // switching on pings
  EXPECT_EQ(notes.size(), 4u);
}

TEST(OscSetupWindow, ThePanelUpdatesTheMainWindowsSummaryAndBadge) {
  ::unsetenv("ONDULA_OSC_PORT");
  Backend backend;
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
  ui->open_osc_setup();
  auto* panel = ui->widgets().osc_window->findChild<OscPanel*>();
  ASSERT_TRUE(panel);
  retype(panel->widgets().in_port_spin, "9001");
  QTest::keyClick(panel->widgets().in_port_spin, Qt::Key_Return);
  EXPECT_EQ(ui->widgets().osc_summary_label->text(), "OSC: out 127.0.0.1:7000 / in 9001");
  QTest::mouseClick(panel->widgets().out_enable_check, Qt::LeftButton);
  EXPECT_EQ(ui->widgets().status_bar->osc_badge()->text(), "OSC OUT: OFF");
  // Torn down with the keyboard focus in a field: its last apply still finds the window whole.
  ui->widgets().osc_window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ui->widgets().osc_window));
  panel->widgets().out_ip_edit->setFocus();
  QApplication::processEvents();
  ui->shutdown_ui();
  ui.reset();
  delete root.data();
}

// A show controller changes the destinations while the OSC setup is open: its list and fields,
// the header and the OSC OUT badge's tooltip follow through the state's changes, and a field the
// operator is typing in keeps what is typed.
TEST(OscSetupWindow, DestinationsChangedOverRemoteControlShowAtOnce) {
  ::unsetenv("ONDULA_OSC_PORT");
  Backend backend;
  backend.set_osc_out_enabled(false);  // nothing runs: only the settings are looked at
  backend.write_osc_port(0);
  backend.start_osc();
  const std::int64_t port = backend.remote_status().port;
  ASSERT_GT(port, 0);
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
  root->show();
  ui->open_osc_setup();
  QWidget* window = ui->widgets().osc_window;
  auto* panel = window->findChild<OscPanel*>();
  ASSERT_TRUE(panel);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const OscPanel::Widgets& w = panel->widgets();
  const QLabel* summary = ui->widgets().osc_summary_label;
  const QLabel* badge = ui->widgets().status_bar->osc_badge();
  const QString in = QString(" / in %1").arg(port);

  retype(w.out_port_spin, "90");  // half typed, not applied
  oscsend(port, "/ondula/out/add sis 127.0.0.2 7001 bundle");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return list_lines(w.destinations_list) ==
               QStringList{"127.0.0.1:7000", "127.0.0.2:7001,bundle"};
      },
      10000))
      << list_lines(w.destinations_list).join(" | ").toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return summary->text() == "OSC: out \u2192 2 destinations" + in;
  })) << summary->text().toStdString();
  const QString both = "127.0.0.1:7000 (as the output: per message)\n127.0.0.2:7001 (OSC bundles)";
  EXPECT_EQ(summary->toolTip(), both);
  EXPECT_EQ(badge->toolTip(), both);
  EXPECT_EQ(w.out_port_spin->text(), "90");

  // One target in place of all: the list and the address field follow; so does the port field
  // once the operator has left it (and applied what was typed, which the next change replaces).
  w.destination_edit->setFocus();
  QApplication::processEvents();
  oscsend(port, "/ondula/out/target si 127.0.0.3 7002");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return list_lines(w.destinations_list) == QStringList{"127.0.0.3:7002"}; }, 10000))
      << list_lines(w.destinations_list).join(" | ").toStdString();
  EXPECT_EQ(w.out_ip_edit->text(), "127.0.0.3");
  EXPECT_EQ(w.out_port_spin->text(), "7002");
  EXPECT_TRUE(QTest::qWaitFor([&] { return summary->text() == "OSC: out 127.0.0.3:7002" + in; }))
      << summary->text().toStdString();
  EXPECT_EQ(badge->toolTip(), "127.0.0.3:7002 (as the output: per message)");

  backend.stop_osc();
  ui->shutdown_ui();
  ui.reset();
  delete root.data();
}

TEST(OscSetupWindow, TheTemplateEditorsButtonsFitAndItsListHasACaption) {
  Backend backend;
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
  root->show();
  ui->open_osc_setup();
  QWidget* window = ui->widgets().osc_window;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* editor = window->findChild<TemplateEditor*>();
  ASSERT_TRUE(editor);
  const auto& w = editor->widgets();
  for (QWidget* button :
       {static_cast<QWidget*>(w.add_button), static_cast<QWidget*>(w.remove_button)}) {
    const QRect rect(button->mapTo(window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(window->rect().contains(rect)) << button->accessibleName().toStdString();
    EXPECT_GE(button->height(), button->sizeHint().height());
  }
  ASSERT_TRUE(w.list_caption);
  EXPECT_EQ(w.list_caption->buddy(), w.list.data());
  EXPECT_FALSE(w.list_caption->text().isEmpty());
  EXPECT_LT(w.list_caption->mapTo(window, QPoint(0, 0)).y(),
            w.list->mapTo(window, QPoint(0, 0)).y());
  ui->shutdown_ui();
  ui.reset();
  delete root.data();
}

TEST_F(OscSetup, TheUniverseBlobBoxSwitchesTheBackendsBlobs) {
  EXPECT_FALSE(panel->widgets().out_blob_check->isChecked());
  QTest::mouseClick(panel->widgets().out_blob_check, Qt::LeftButton);
  EXPECT_TRUE(backend->flag("/ondula/out/blob"));
  EXPECT_EQ(notes, std::vector<std::string>{"config"});
  QTest::mouseClick(panel->widgets().out_blob_check, Qt::LeftButton);
  EXPECT_FALSE(backend->flag("/ondula/out/blob"));
}

// The list shows every destination; one typed in is added, the selected one removed, and a
// destination that cannot be used changes nothing.
TEST_F(OscSetup, DestinationsAreListedAddedAndRemoved) {
  const auto shown = [&] {
    std::vector<std::string> rows;
    for (int k = 0; k < panel->widgets().destinations_list->count(); ++k)
      rows.push_back(panel->widgets().destinations_list->item(k)->text().toStdString());
    return rows;
  };
  EXPECT_EQ(shown(), std::vector<std::string>{"127.0.0.1:7000"});
  retype(panel->widgets().destination_edit, "127.0.0.2:7001,bundle");
  QTest::mouseClick(panel->widgets().add_destination_button, Qt::LeftButton);
  EXPECT_EQ(shown(), (std::vector<std::string>{"127.0.0.1:7000", "127.0.0.2:7001,bundle"}));
  EXPECT_EQ(backend->out_destinations().size(), 2u);
  EXPECT_EQ(panel->widgets().destination_edit->text(), "");

  retype(panel->widgets().destination_edit, "239.1.1.1:7002");
  QTest::keyClick(panel->widgets().destination_edit, Qt::Key_Return);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(panel->widgets().destination_edit->text(), "239.1.1.1:7002");  // kept to correct

  panel->widgets().destinations_list->setCurrentRow(0);
  QTest::mouseClick(panel->widgets().remove_destination_button, Qt::LeftButton);
  EXPECT_EQ(shown(), std::vector<std::string>{"127.0.0.2:7001,bundle"});
  EXPECT_EQ(backend->osc_out_port(), 7001);
}

TEST(TemplateEditorTest, AddsSavesRefusesAndRemoves) {
  testing_support::TempDir tmp;
  TemplateBook book(templates_file_for(tmp.dirs()));
  int changes = 0;
  TemplateEditor editor(nullptr, book, [&] { ++changes; });
  const auto& w = editor.widgets();
  const auto fill = [&](const char* name, const char* address, int form) {
    w.name_edit->setText(name);
    w.address_edit->setText(address);
    w.form_chooser->setCurrentIndex(form);
    QTest::mouseClick(w.add_button, Qt::LeftButton);
    return w.message_label->text().toStdString();
  };
  EXPECT_EQ(fill("Node", "/node/{u}/{slot}", 2), "Template \"Node\" added: /node/{u}/{slot}");
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(book.own().size(), 1u);
  EXPECT_EQ(book.own()[0].form, ValueForm::int255);
  EXPECT_EQ(test::list_lines(w.list), QStringList{"Node   /node/{u}/{slot}   int255"});
  TemplateBook reread(book.file());
  reread.load();
  EXPECT_EQ(reread.own(), book.own());

  // Each refusal is said in the editor and changes nothing.
  const struct {
    const char* name;
    const char* address;
    const char* starts;
  } bad[] = {
      {"Bad", "/x/{chan}", "unknown field {chan}"},
      {"Bad", "/x/1", "no field"},
      {"Bad", "/x y/{u}", "an address holds no space"},
      {"Bad", "/x#/{u}", "an address holds no \"#\""},
      {"ola", "/x/{u}", "a template \"ola\" exists already"},
      {"", "/x/{u}", "a template needs a name"},
  };
  for (const auto& b : bad)
    EXPECT_TRUE(fill(b.name, b.address, 0).starts_with(b.starts)) << b.address;
  EXPECT_EQ(book.own().size(), 1u);
  EXPECT_EQ(changes, 1);

  w.list->setCurrentRow(0);
  QTest::mouseClick(w.remove_button, Qt::LeftButton);
  EXPECT_TRUE(book.own().empty());
  EXPECT_EQ(w.list->count(), 0);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace ondula

// Saves the main window with a small rig as a PNG, for the README:
//   ASAN_OPTIONS=detect_leaks=0 ONDULA_EMULATE=1280x720 xvfb-run -a -s '-screen 0 1280x800x24'
//     build/dev/tests/ui/ondula_rig_screenshot docs/main_window_rig.png
//     [docs/preset_manager.png [docs/visualizer.png]]
// (one command line; the X11 platform's D-Bus link leaks a block that LeakSanitizer reports)
// The window is built as the program builds it; the rig is made through the routing panel's own
// widgets: eight dimmers with a phase spread, two red targets on the colour family, and the
// second dimmer selected; then Start. With a second file name the preset manager is opened and
// saved there, with a third the visualizer, running.
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "core/backend.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

namespace {

QWidget* top_level_titled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s MAIN.png [PRESET_MANAGER.png [VISUALIZER.png]]\n", argv[0]);
    return 2;
  }
  using namespace ondula;
  QApplication app(argc, argv);
  Backend backend;
  // The output goes to the discard port on this machine, without a line per message.
  SendForm form = backend.output_form();
  form.quiet = true;
  backend.set_output_form(form);
  backend.set_osc_out_target("127.0.0.1", 9);
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend);
  AttributesPanel* panel = ui->widgets().attributes_panel;

  panel->widgets().add_count_spin->set_text("8");
  panel->widgets().add_button->click();
  ui->route("phase_spread", 1.0);  // the eight dimmers, selected, as a chase
  panel->widgets().attribute_chooser->set_text("COLOUR");
  panel->refresh_param_choices();
  panel->widgets().add_count_spin->set_text("2");
  panel->widgets().add_button->click();
  panel->widgets().target_list->clearSelection();
  QListView* list = panel->widgets().target_list;
  list->selectionModel()->select(list->model()->index(2, 0),  // " - DIMMER#2 ..."
                                 QItemSelectionModel::Select);
  ui->on_start();
  root->show();
  if (argc >= 3) ui->toggle_preset_manager();
  if (argc >= 4) ui->toggle_visualizer();

  int status = 1;
  QTimer::singleShot(1500, [&] {
    if (root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) status = 0;
    const auto save = [&](const QString& title, const char* file) {
      QWidget* window = top_level_titled(title);
      if (!window || !window->grab().save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "could not save the window \"%s\"\n", title.toUtf8().constData());
        status = 1;
      }
    };
    if (argc >= 3) save(QString::fromUtf8("Preset Manager — Kavella"), argv[2]);
    if (argc >= 4) save("Waveform Visualizer", argv[3]);
    QApplication::quit();
  });
  QApplication::exec();
  ui->shutdown_ui();
  ui.reset();
  delete root.data();
  backend.stop();
  return status;
}

// Saves the main window with a small rig as a PNG, for the README:
//   ASAN_OPTIONS=detect_leaks=0 ONDULA_EMULATE=1200x1000 xvfb-run -a -s '-screen 0 1280x1200x24'
//     build/dev/tests/ui/ondula_rig_screenshot docs/main_window_rig.png
// (one command line; the X11 platform's D-Bus link leaks a block that LeakSanitizer reports)
// The window is built as the program builds it; the rig is made through the routing panel's own
// widgets: four dimmers, two red targets on the colour family, and the second dimmer selected.
// With a second file name, the OSC setup window is opened and saved there too.
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "core/backend.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [OSC_SETUP.png]\n", argv[0]);
    return 2;
  }
  using namespace ondula;
  QApplication app(argc, argv);
  Backend backend;
  backend.set_osc_out_enabled(false);  // nothing leaves this process
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend);
  AttributesPanel* panel = ui->widgets().attributes_panel;

  panel->widgets().add_count_spin->set_text("4");
  panel->widgets().add_button->click();
  panel->widgets().attribute_chooser->set_text("COLOUR");
  panel->refresh_param_choices();
  panel->widgets().add_count_spin->set_text("2");
  panel->widgets().add_button->click();
  panel->widgets().target_list->clearSelection();
  panel->widgets().target_list->item(2)->setSelected(true);  // " - DIMMER2 ..."
  ui->on_start();
  root->show();
  if (argc == 3) ui->open_osc_setup();

  int status = 1;
  QTimer::singleShot(800, [&] {
    if (root->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) status = 0;
    if (argc == 3 && !ui->widgets().osc_window->grab().save(QString::fromLocal8Bit(argv[2]), "PNG"))
      status = 1;
    QApplication::quit();
  });
  QApplication::exec();
  ui->shutdown_ui();
  ui.reset();
  delete root.data();
  backend.stop();
  return status;
}

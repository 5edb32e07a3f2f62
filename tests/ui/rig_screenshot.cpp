// Saves the main window with a show running as a PNG, for the README:
//   ASAN_OPTIONS=detect_leaks=0 HOME=$(mktemp -d) xvfb-run -a -s '-screen 0 1280x720x24'
//     build/dev/tests/ui/ondula_rig_screenshot docs/main_window.png
//     [docs/preset_manager.png [docs/visualizer.png]]
// (one command line; the X11 platform's D-Bus link leaks a block that LeakSanitizer reports)
// The window is built as the program builds it, at the size the screen gives it, with the output
// on its default destination and remote control listening on 127.0.0.1; the show is
// three shipped looks ("Dimmer chase", "Pan fan" and "Colour wave") recalled as the preset
// manager's cards do, then Start. With a second file name the preset manager stays open and is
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
#include "ui/preset_manager.h"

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
  // As a plain start shows it: the output to its default destination (without a line per
  // message) and remote control listening, on this machine alone.
  SendForm form = backend.output_form();
  form.quiet = true;
  backend.set_output_form(form);
  backend.set_osc_bind("127.0.0.1");
  backend.start_osc();
  QPointer<QMainWindow> root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend);
  // A show as an operator starts one: three of the shipped looks, recalled through the preset
  // manager's library as its cards would, then Start.
  ui->toggle_preset_manager();
  auto* presets = dynamic_cast<PresetManagerUI*>(ui->preset_manager());
  if (!presets) {
    std::fprintf(stderr, "no preset manager\n");
    return 1;
  }
  bool recalled = presets->apply_preset("Dimmer chase", false);
  recalled = presets->apply_preset("Pan fan", true) && recalled;
  recalled = presets->apply_preset("Colour wave", true) && recalled;
  if (!recalled) {
    std::fprintf(stderr, "a shipped look could not be recalled\n");
    return 1;
  }
  if (argc < 3 && presets->widgets().window) presets->widgets().window->close();
  ui->on_start();
  root->show();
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
  backend.stop_osc();
  return status;
}

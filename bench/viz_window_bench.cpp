// What the window process costs with the classic visualizer open: the main window over a group
// of 64 targets running, offscreen, its CPU time (user + system, every thread of the process)
// over 10 s with the visualizer closed, then open. Prints "viz_window_cpu_pct_64" (open) and
// "viz_window_cpu_pct_64_closed", in percent of one core.
//
// Run it from a release build: build/release/bench/ondula_bench_viz_window [seconds]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backend.h"
#include "headline.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

namespace ondula {
namespace {

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `seconds` and gives the process's CPU over that time, in percent of
// one core.
double cpu_pct_over(double seconds) {
  const double cpu0 = process_cpu_seconds();
  QElapsedTimer wall;
  wall.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { qApp->exit(); });
  QApplication::exec();
  const double elapsed = wall.nsecsElapsed() / 1e9;
  return 100.0 * (process_cpu_seconds() - cpu0) / elapsed;
}

void settle(double seconds) {
  QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { qApp->exit(); });
  QApplication::exec();
}

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  using namespace ondula;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  QApplication app(argc, argv);

  Backend backend;
  // The output goes to loopback without a console line per message: what is measured is the
  // window, not the printing.
  SendForm form = backend.output_form();
  form.quiet = true;
  backend.set_output_form(form);
  backend.set_osc_out_target("127.0.0.1", 9);  // the discard port: nobody needs to listen
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 64; ++i)
    targets.push_back(
        {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER"}});
  backend.set_attributes({{"DIMMER", targets}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);

  auto* root = new QMainWindow;
  auto ui = std::make_unique<MainUI>(root, backend, MainUIEnv{.emulate = "1280x720"});
  ui->widgets().attributes_panel->refresh();
  root->show();
  ui->on_start();
  settle(1.0);
  const double closed = cpu_pct_over(seconds);

  ui->toggle_visualizer();
  settle(1.0);
  const double open = cpu_pct_over(seconds);
  ui->toggle_visualizer();

  ui->shutdown_ui();
  ui.reset();
  delete root;
  bench::headline("viz_window_cpu_pct_64_closed", closed, 1);
  bench::headline("viz_window_cpu_pct_64", open, 1);
  return 0;
}

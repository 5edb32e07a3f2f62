// What the target list's level bars cost: the main window over a group of 64 targets running,
// offscreen at 1280 x 720, its process CPU time (user + system, every thread, the output thread
// too) over N seconds with the bars fed, then with their feed off. Prints
// "level_bars_cpu_pct_64" (the window with the bars shown), "level_bars_cpu_pct_64_off" and
// their difference "level_bars_extra_cpu_pct_64", in percent of one core, and the frames the bars
// showed per second.
//
// Run it from a release build: build/release/bench/ondula_bench_level_bars [seconds]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backend.h"
#include "headline.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"
#include "ui/panels/level_bars.h"

namespace ondula {
namespace {

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Reading {
  double cpu_pct;
  double seconds;
};

// Runs the event loop for `seconds` and gives the process's CPU over that time, in percent of
// one core.
Reading cpu_pct_over(double seconds) {
  const double cpu0 = process_cpu_seconds();
  QElapsedTimer wall;
  wall.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { qApp->exit(); });
  QApplication::exec();
  const double elapsed = wall.nsecsElapsed() / 1e9;
  return {100.0 * (process_cpu_seconds() - cpu0) / elapsed, elapsed};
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
  LevelFeed* feed = ui->widgets().attributes_panel->level_feed();

  settle(1.0);
  const std::uint64_t frames0 = feed->frames_shown();
  const Reading shown = cpu_pct_over(seconds);
  const double frames_per_s = static_cast<double>(feed->frames_shown() - frames0) / shown.seconds;

  const int period_ms = feed->period_ms();
  feed->set_active(false);
  settle(1.0);
  const Reading off = cpu_pct_over(seconds);

  ui->shutdown_ui();
  ui.reset();
  delete root;
  std::printf("level bars: %.1f frames/s shown (a reading every %d ms)\n", frames_per_s, period_ms);
  bench::headline("level_bars_cpu_pct_64", shown.cpu_pct, 1);
  bench::headline("level_bars_cpu_pct_64_off", off.cpu_pct, 1);
  bench::headline("level_bars_extra_cpu_pct_64", shown.cpu_pct - off.cpu_pct, 1);
  return 0;
}

// Responsiveness of the Generator section: with one group of n targets all selected, one slider
// edit as the operator makes it (the slider's value changes, its handler routes the new value
// through the group's name, which reaches every target, then the visualizer's tracks are
// refreshed with the phase pinning).
// Also the routing panel's add of one target to such a group, of a batch of 5,000 targets (a
// large Count) to an empty group, and the removal of a whole selected group of 5,000, each until
// the window has also followed the rig's change.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/backend.h"
#include "headline.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"

namespace ondula {
namespace {

// The main window over a backend whose DIMMER group holds n targets, all of them selected.
struct Rig {
  explicit Rig(int n) {
    backend.set_osc_out_enabled(false);
    std::vector<TargetRecord> targets;
    for (int i = 1; i <= n; ++i) {
      targets.push_back(
          {{"type", "osc"}, {"path", "/devicephase/" + std::to_string(i) + "/INTENSITY/DIMMER"}});
    }
    backend.set_attributes({{"DIMMER", targets}});
    root = new QMainWindow;
    ui = std::make_unique<MainUI>(root, backend, MainUIEnv{});
    // Shown at a laptop's size, as the operator has it: the labels fit the width they are given.
    root->resize(1280, 720);
    root->show();
    QApplication::processEvents();
    ui->widgets().attributes_panel->refresh();
    std::vector<std::string> uids;
    for (int i = 1; i <= n; ++i)
      uids.push_back("DIMMER#" + std::to_string(i));
    ui->on_attributes_selection_changed(uids, "DIMMER", std::nullopt);
  }
  ~Rig() {
    ui->shutdown_ui();
    ui.reset();
    delete root.data();
  }
  Backend backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
};

void BM_SliderEditRoutesAndRefreshes(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  FloatSlider* slider = rig.ui->widgets().offset_slider;
  int step = 0;
  for (auto _ : state) {
    // A changed value each time, as a drag gives; the slider's own signal does the rest.
    ++step;
    slider->setValue(slider->minimum() + (step % 2) * 100 + step % 1000);
  }
  if (rig.backend.get_attr_params("DIMMER#1").real_or("offset", -1) != slider->value_f()) {
    state.SkipWithError("the edit did not reach the targets");
  }
}
BENCHMARK(BM_SliderEditRoutesAndRefreshes)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_PanelAddsOneTarget(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  AttributesPanel* panel = rig.ui->widgets().attributes_panel;
  for (auto _ : state) {
    panel->widgets().add_button->click();
    state.PauseTiming();
    rig.backend.remove_attribute_target("DIMMER", state.range(0));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PanelAddsOneTarget)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_PanelAddsABatch(benchmark::State& state) {
  Rig rig(0);
  AttributesPanel* panel = rig.ui->widgets().attributes_panel;
  panel->widgets().add_count_spin->set_text(QString::number(state.range(0)));
  for (auto _ : state) {
    panel->widgets().add_button->click();
    rig.ui->follow_now();
    state.PauseTiming();
    if (rig.backend.get_attributes().front().targets.size() !=
        static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the batch was not added");
    }
    rig.backend.clear_attribute("DIMMER");
    rig.ui->follow_now();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PanelAddsABatch)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PanelRemovesASelectedGroup(benchmark::State& state) {
  Rig rig(0);
  AttributesPanel* panel = rig.ui->widgets().attributes_panel;
  panel->widgets().add_count_spin->set_text(QString::number(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    panel->widgets().add_button->click();  // adds the batch and selects the group
    rig.ui->follow_now();
    state.ResumeTiming();
    panel->widgets().remove_button->click();
    rig.ui->follow_now();
  }
  const AttributeMap left = rig.backend.get_attributes();
  if (const AttributeGroup* g = find_group(left, "DIMMER"); g && !g->targets.empty()) {
    state.SkipWithError("the selection was not removed");
  }
}
BENCHMARK(BM_PanelRemovesASelectedGroup)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ondula

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  using namespace ondula::bench;
  return run_with_headlines(argc, argv, [](const Figures& f) {
    auto ms = [&](const std::string& key) {
      auto it = f.find(key);
      return it == f.end() ? NAN : it->second / 1e6;
    };
    if (const double v = ms("BM_SliderEditRoutesAndRefreshes/500"); std::isfinite(v))
      headline("edit_route_ms_500", v, 3);
    if (const double v = ms("BM_PanelAddsOneTarget/500"); std::isfinite(v))
      headline("panel_add_ms_500", v, 3);
    if (const double v = ms("BM_PanelAddsABatch/5000/iterations:3"); std::isfinite(v))
      headline("panel_add_batch_ms_5000", v, 1);
    if (const double v = ms("BM_PanelRemovesASelectedGroup/5000/iterations:3"); std::isfinite(v))
      headline("panel_remove_ms_5000", v, 1);
  });
}

// The main window's "Toggle visualizer…" end to end: the classic visualizer in this process, and
// on macOS the program itself started with --renderer.
#include <gtest/gtest.h>
#include <signal.h>

#include <QMainWindow>
#include <QTest>

#include "base/console.h"
#include "core/backend.h"
#include "support/viz.h"
#include "ui/main_ui.h"
#include "ui/visualizer/bridge.h"

#if ONDULA_HAS_CLASSIC_VISUALIZER
#include "ui/visualizer/classic_visualizer.h"
#endif

namespace ondula {
namespace {

using test::osc;
using test::wait_for;

class Toggle : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ui) ui->shutdown_ui();
    ui.reset();
    delete root.data();
    backend.stop();
  }

  void build(MainUIHooks hooks) {
    root = new QMainWindow;
    ui = std::make_unique<MainUI>(root, backend, MainUIEnv{}, std::move(hooks));
    backend.set_osc_out_enabled(false);
    backend.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2"), osc("/d/3")}}}});
  }

  VisualizerBridge& bridge() { return dynamic_cast<VisualizerBridge&>(*ui->visualizer()); }

  std::vector<std::string> toggle_errors() const {
    std::vector<std::string> out;
    for (const auto& l : console)
      if (l.rfind("[UI] Visualizer toggle error:", 0) == 0) out.push_back(l);
    return out;
  }

  Backend backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
  std::vector<std::string> console;
  ConsoleTap tap{[this](std::string_view l) { console.emplace_back(l); }};
};

#if ONDULA_HAS_CLASSIC_VISUALIZER
TEST_F(Toggle, ClassicVisualizerShowsTheCurvesMovingWithTheOutput) {
  build(default_main_ui_hooks(Platform::linux));
  ui->toggle_visualizer();
  ASSERT_TRUE(ui->visualizer()->is_open());
  auto classic = std::dynamic_pointer_cast<ClassicVisualizer>(backend.visualizer());
  ASSERT_TRUE(classic);
  ASSERT_TRUE(classic->window());
  EXPECT_TRUE(classic->window()->isVisible());

  // Before Start the time base reads 0 and the drawn instant is the clock's; from Start on it is
  // the time base's reading, which runs.
  ui->on_start();
  ASSERT_TRUE(wait_for([&] {
    const TracksAgg t = classic->last_tracks();
    return t.tracks.size() == 1 && t.now > 0.0 && t.now < 60.0;
  }));
  const double t0 = classic->last_tracks().now;
  ASSERT_TRUE(wait_for([&] { return classic->last_tracks().now > t0 + 0.1; }));
  EXPECT_EQ(classic->last_tracks().tracks[0].label, "DIMMER");
  EXPECT_EQ(classic->last_tracks().tracks[0].lanes, 3);

  ui->refresh_visualizer_tracks();  // an edit: state and refresh reach the visualizer
  EXPECT_EQ(classic->state().group_size, backend.group_size());

  ui->toggle_visualizer();
  EXPECT_FALSE(ui->visualizer()->is_open());
  EXPECT_EQ(backend.visualizer(), nullptr);
  EXPECT_EQ(classic->window(), nullptr);
  EXPECT_TRUE(toggle_errors().empty());
}
#endif

TEST_F(Toggle, WithoutAClassicVisualizerTheToggleReportsIt) {
  build({.make_visualizer = [](Backend& b, QWidget* root) -> std::unique_ptr<VisualizerFront> {
    BridgeDeps deps;
    deps.platform = Platform::windows;
    deps.locate_classic = [] { return std::optional<ClassicVisualizerClass>(); };
    return std::make_unique<VisualizerBridge>(b, root, deps);
  }});
  ui->toggle_visualizer();
  EXPECT_EQ(toggle_errors(),
            std::vector<std::string>{"[UI] Visualizer toggle error: Visualizer "
                                     "class not found in ui.visualizer.visualizer"});
  EXPECT_FALSE(bridge().started());
}

TEST_F(Toggle, OnMacOSTheProgramsOwnRendererOpensClosesAndReopens) {
  build({.make_visualizer = [](Backend& b, QWidget* root) -> std::unique_ptr<VisualizerFront> {
    BridgeDeps deps;
    deps.platform = Platform::macos;
    deps.make_manager = [] {
      return std::make_unique<VisualizerProcManager>(RendererCommand{ONDULA_EXE, {"--renderer"}});
    };
    return std::make_unique<VisualizerBridge>(b, root, deps);
  }});
  ui->toggle_visualizer();
  ASSERT_TRUE(ui->visualizer()->is_open());
  VisualizerProcManager& mgr = *bridge().mac_manager();
  // The push loop feeds the child, which keeps up with it.
  ASSERT_TRUE(wait_for([&] { return bridge().mac_ticking() && mgr.pending_data() == 0; }));
  QTest::qWait(200);
  EXPECT_TRUE(mgr.is_alive());

  const pid_t first = mgr.pid();
  kill(first, SIGTERM);  // the operator closes the renderer's window
  ASSERT_TRUE(wait_for([&] { return !ui->visualizer()->is_open(); }));
  ui->toggle_visualizer();  // not running: opens a new one
  ASSERT_TRUE(ui->visualizer()->is_open());
  EXPECT_NE(bridge().mac_manager()->pid(), first);

  ui->toggle_visualizer();  // closes it, waiting for the child to end
  EXPECT_FALSE(ui->visualizer()->is_open());
  EXPECT_FALSE(bridge().started());
  EXPECT_TRUE(toggle_errors().empty());
}

}  // namespace
}  // namespace ondula

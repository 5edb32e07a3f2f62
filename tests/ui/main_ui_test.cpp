#include "ui/main_ui.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "base/console.h"
#include "core/backend.h"
#include "support/output.h"

namespace ondula {
namespace {

// Records what the window asks of the visualizer.
class FakeVisualizer : public VisualizerFront {
 public:
  struct Log {
    int starts = 0, stops = 0, pokes = 0, refreshes = 0;
    QWidget* started_with = nullptr;
    bool open = false;
    bool fail_start = false;
  };
  explicit FakeVisualizer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool is_open() override { return log_->open; }
  void start(QWidget* root) override {
    if (log_->fail_start) throw std::runtime_error("renderer missing");
    ++log_->starts;
    log_->started_with = root;
    log_->open = true;
  }
  void stop() override {
    ++log_->stops;
    log_->open = false;
  }
  void poke_state(const ProcSnapshot&) override { ++log_->pokes; }
  void refresh_tracks() override { ++log_->refreshes; }

 private:
  std::shared_ptr<Log> log_;
};

// A remote command as the preset manager ran it, and on which thread.
struct RemoteRun {
  EffectCommand command;
  QThread* thread;
};

class FakePresetManager : public PresetManagerFront,
                          public PresetManagerClose,
                          public PresetManagerRemote {
 public:
  FakePresetManager(int* opens, int* closes, std::vector<RemoteRun>* runs)
      : opens_(opens), closes_(closes), runs_(runs) {}
  void open() override { ++*opens_; }
  void close() override { ++*closes_; }
  void run_effect_command(const EffectCommand& command) override {
    runs_->push_back({command, QThread::currentThread()});
  }

 private:
  int* opens_;
  int* closes_;
  std::vector<RemoteRun>* runs_;
};

using test::lines_with;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { build({}); }
  void TearDown() override {
    if (ui) ui->shutdown_ui();
    ui.reset();
    delete root.data();
    backend->stop();
  }

  void build(MainUIEnv env, MainUIHooks hooks = default_main_ui_hooks()) {
    if (ui) TearDown();
    backend = std::make_unique<Backend>();
    root = new QMainWindow;
    ui = std::make_unique<MainUI>(root, *backend, env, std::move(hooks));
  }

  MainUIHooks fake_hooks() {
    auto log = viz_log;
    return {.make_visualizer = [log](Backend&, QWidget*) -> std::unique_ptr<VisualizerFront> {
              return std::make_unique<FakeVisualizer>(log);
            },
            .make_preset_manager = [this](Backend&) -> std::unique_ptr<PresetManagerFront> {
              ++preset_managers_made;
              return std::make_unique<FakePresetManager>(&preset_opens, &preset_closes,
                                                         &remote_runs);
            }};
  }

  std::unique_ptr<Backend> backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
  std::shared_ptr<FakeVisualizer::Log> viz_log = std::make_shared<FakeVisualizer::Log>();
  int preset_managers_made = 0, preset_opens = 0, preset_closes = 0;
  std::vector<RemoteRun> remote_runs;
  std::vector<std::string> console;
  ConsoleTap tap{[this](std::string_view l) { console.emplace_back(l); }};
};

TEST_F(MainWindow, ConstructionBuildsMenusHeaderSectionsAndLabels) {
  EXPECT_EQ(root->windowTitle().toStdString(), window_title());
  EXPECT_TRUE(root->windowTitle().startsWith(QString::fromUtf8("Kavella \u2014 Ondula v")));
  EXPECT_EQ(root->minimumSize(), QSize(960, 600));

  QStringList menus;
  for (QAction* menu : root->menuBar()->actions()) {
    QStringList entries;
    for (QAction* entry : menu->menu()->actions())
      entries << entry->text();
    menus << menu->text() + ": " + entries.join(" | ");
  }
  // Each with its Alt letter.
  EXPECT_EQ(menus, (QStringList{QString::fromUtf8("&File: &Quit"),
                                QString::fromUtf8("&Setup: &OSC\u2026 | P&hone page\u2026 | "
                                                  "Toggle &visualizer\u2026 | "
                                                  "Toggle &preset manager\u2026")}));

  EXPECT_EQ(ui->widgets().start_button->text(), "Start");
  EXPECT_EQ(ui->widgets().start_button->property(kStyleProperty).toString(), "accentButton");
  EXPECT_EQ(ui->widgets().stop_button->text(), "Stop");
  EXPECT_EQ(ui->widgets().edit_label->text(), "Live editing: (none)");
  EXPECT_EQ(ui->widgets().osc_summary_label->text(), "OSC: out 127.0.0.1:7000 / in 8000");
  EXPECT_EQ(ui->widgets().status_bar->osc_badge()->text(), "OSC OUT: IDLE");  // on, not started
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: PAUSED");

  EXPECT_EQ(ui->widgets().generator_section->title(), "Generator");
  EXPECT_EQ(ui->widgets().attributes_section->title(), "Attributes");
  EXPECT_EQ(ui->widgets().generator_section->property(kStyleProperty).toString(), "cardSection");
  EXPECT_TRUE(ui->widgets().generator_content && ui->widgets().attributes_content);
  EXPECT_TRUE(ui->widgets().generator_content->isAncestorOf(
      ui->widgets().generator_content->findChild<QFrame*>()));
  EXPECT_TRUE(ui->widgets().scroll->inner()->isAncestorOf(ui->widgets().attributes_section));
  EXPECT_TRUE(ui->widgets().scroll->vbar_visible());
  EXPECT_FALSE(ui->widgets().scroll->hbar_visible());
  EXPECT_TRUE(ui->widgets().scroll->has_redirect_tag(ui->widgets().generator_section));
  EXPECT_FALSE(ui->pump_running());
  EXPECT_FALSE(ui->preset_manager());
}

TEST_F(MainWindow, BadgesFollowTheirStates) {
  struct Case {
    OscOutState osc;
    bool lfo;
    const char *osc_text, *osc_bg, *lfo_text, *lfo_bg;
  } cases[] = {
      {OscOutState::sending, true, "OSC OUT: SENDING", "#2f7d32", "LFO: RUN", "#2563eb"},
      {OscOutState::idle, false, "OSC OUT: IDLE", "#5a6472", "LFO: PAUSED", "#6e5c2e"},
      {OscOutState::off, false, "OSC OUT: OFF", "#3a4a62", "LFO: PAUSED", "#6e5c2e"},
  };
  StatusBar bar;
  EXPECT_EQ(bar.osc_badge()->text(), "OSC OUT: OFF");  // at creation
  EXPECT_EQ(bar.lfo_badge()->text(), "LFO: PAUSED");
  for (const Case& c : cases) {
    bar.set_osc(c.osc);
    bar.set_lfo(c.lfo);
    EXPECT_EQ(bar.osc_badge()->text(), c.osc_text);
    EXPECT_TRUE(bar.osc_badge()->styleSheet().contains(c.osc_bg));
    EXPECT_EQ(bar.lfo_badge()->text(), c.lfo_text);
    EXPECT_TRUE(bar.lfo_badge()->styleSheet().contains(c.lfo_bg));
  }
}

TEST_F(MainWindow, SummaryFollowsTheBackendAtEachRefresh) {
  backend->set_osc_out_target("10.0.0.5", 9001);
  backend->write_osc_port(8123);
  EXPECT_EQ(ui->widgets().osc_summary_label->text(),
            "OSC: out 127.0.0.1:7000 / in 8000");  // not live
  ui->refresh_osc_summary();
  EXPECT_EQ(ui->widgets().osc_summary_label->text(), "OSC: out 10.0.0.5:9001 / in 8123");
  backend->set_osc_out_enabled(false);
  ui->refresh_out_status();
  EXPECT_EQ(ui->widgets().status_bar->osc_badge()->text(), "OSC OUT: OFF");
}

TEST_F(MainWindow, StartTwiceLeavesOneOutputThreadAndStartStopStartStartsTheBackendOnce) {
  QTest::mouseClick(ui->widgets().start_button, Qt::LeftButton);
  EXPECT_TRUE(ui->pump_running());
  EXPECT_TRUE(ui->started());
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: RUN");
  ui->on_start();
  EXPECT_TRUE(ui->pump_running());
  EXPECT_TRUE(ui->findChildren<QTimer*>().empty());  // the window's thread never publishes

  QTest::mouseClick(ui->widgets().stop_button, Qt::LeftButton);
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: PAUSED");
  EXPECT_TRUE(ui->pump_running());  // Stop pauses only the time base
  const double paused_at = backend->viz_now();
  QTest::qWait(30);
  EXPECT_EQ(backend->viz_now(), paused_at);

  ui->on_start();
  EXPECT_EQ(lines_with(console, "[Backend] LFO started").size(), 1u);
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: RUN");
  EXPECT_GT(backend->viz_now(), paused_at - 1e-9);
}

TEST_F(MainWindow, StopBeforeStartPublishesNothing) {
  ui->on_stop();
  EXPECT_FALSE(ui->pump_running());
  EXPECT_FALSE(ui->started());
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: PAUSED");
  EXPECT_TRUE(lines_with(console, "[Backend] LFO started").empty());
}

TEST_F(MainWindow, ShutdownStopsThePumpTheVisualizerAndClosesThePresetManager) {
  build({}, fake_hooks());
  ui->toggle_preset_manager();
  ui->on_start();
  ASSERT_TRUE(ui->pump_running());
  ui->shutdown_ui();
  EXPECT_FALSE(ui->pump_running());
  EXPECT_FALSE(ui->started());
  EXPECT_FALSE(ui->lfo_running());
  EXPECT_EQ(ui->widgets().status_bar->lfo_badge()->text(), "LFO: PAUSED");
  EXPECT_EQ(viz_log->stops, 1);
  EXPECT_EQ(preset_closes, 1);
  // A root window that is already gone is tolerated.
  delete root.data();
  ui->on_stop();
  ui->shutdown_ui();
  ui->refresh_osc_summary();
}

TEST(WindowSize, FromTheAvailableAreaOrEmulation) {
  struct Case {
    QSize available;
    const char* emulate;
    QSize expected;
    bool maximised;
  } cases[] = {
      {{1920, 1080}, "", {1600, 972}, false},
      {{1920, 1048}, "", {1600, 943}, false},  // a panel takes 32 pixels
      {{1024, 768}, "", {960, 691}, false},
      {{2560, 1440}, "", {1600, 1000}, false},
      {{800, 600}, "", {960, 600}, false},
      // 0.9 of these would show one column: the window takes the whole area.
      {{1280, 720}, "", {1280, 720}, true},
      {{1280, 701}, "", {1280, 701}, true},
      {{1366, 768}, "", {1366, 768}, true},
      {{1440, 900}, "", {1296, 810}, false},
      {{1920, 1080}, "1280x720", {1280, 720}, false},
      {{1920, 1080}, "  1280x720  ", {1280, 720}, false},
      {{1920, 1080}, "1280 x 720", {1600, 972}, false},
      {{1920, 1080}, "1280x", {1600, 972}, false},
      {{1920, 1080}, "1280X720", {1600, 972}, false},
      {{1920, 1080}, "640x480", {640, 480}, false},  // taken as given; the minimum size holds
      {{1920, 1080}, "200x16384", {200, 16384}, false},
  };
  for (const Case& c : cases) {
    const std::string at =
        fmt::format("{}x{} '{}'", c.available.width(), c.available.height(), c.emulate);
    EXPECT_EQ(compute_window_size(c.available, c.emulate), c.expected) << at;
    if (!*c.emulate) {
      EXPECT_EQ(opens_maximised(c.available), c.maximised) << at;
    }
    // Each opens in two columns where the screen has room for them.
    const QSize window = compute_window_size(c.available, c.emulate);
    if (!*c.emulate && c.available.width() >= kMinSideBySideWidth) {
      EXPECT_TRUE(side_by_side_for(window, c.available)) << at;
    }
  }

  // Sizes out of range, and a side of 32,000 digits, are said in one line each.
  const std::string huge = std::string(32000, '9') + "x720";
  for (const std::string& odd :
       {std::string("199x720"), std::string("1280x16385"), std::string("99999999999x720"), huge}) {
    std::vector<std::string> lines;
    {
      ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
      EXPECT_EQ(compute_window_size({1920, 1080}, odd), QSize(1600, 972));
    }
    ASSERT_EQ(lines.size(), 1u) << odd.substr(0, 20);
    EXPECT_TRUE(lines[0].starts_with("[UI] ONDULA_EMULATE=")) << lines[0].substr(0, 40);
    EXPECT_TRUE(lines[0].ends_with(
        " is outside 200..16384 pixels a side; the window takes its usual size"));
  }
}

TEST(WindowEnvironment, SwitchesAreReadTrimmedAndLowerCased) {
  ::setenv("ONDULA_EMULATE", "  1280x720 ", 1);
  ::setenv("ONDULA_SCALE", " 1.5 ", 1);
  ::setenv("ONDULA_COMPACT", "  Yes ", 1);
  MainUIEnv env = read_main_ui_env();
  EXPECT_EQ(env.emulate, "1280x720");
  EXPECT_EQ(env.scale, "1.5");
  EXPECT_TRUE(env.compact);
  ::setenv("ONDULA_COMPACT", "2", 1);
  EXPECT_FALSE(read_main_ui_env().compact);
  ::unsetenv("ONDULA_COMPACT");
  ::unsetenv("ONDULA_EMULATE");
  ::unsetenv("ONDULA_SCALE");
  env = read_main_ui_env();
  EXPECT_FALSE(env.compact);
  EXPECT_EQ(env.emulate, "");
}

TEST_F(MainWindow, EmulatedSizeAndCompactModeShapeTheWindow) {
  build({.emulate = "1280x720", .compact = true});
  EXPECT_EQ(root->size(), QSize(1280, 720));
  EXPECT_EQ(ui->button_pad_y(), 5);
  EXPECT_EQ(ui->section_pad_y(), 8);
  build({});
  EXPECT_EQ(ui->button_pad_y(), 6);
}

TEST_F(MainWindow, OscSetupWindowIsBuiltOnceRaisedThenRebuiltAfterClosing) {
  ui->open_osc_setup();
  QPointer<QWidget> first = ui->widgets().osc_window;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Ondula \u2014 OSC Setup"));
  EXPECT_EQ(first->minimumSize(), QSize(420, 260));
  EXPECT_TRUE(first->isWindow());
  ui->open_osc_setup();
  EXPECT_EQ(ui->widgets().osc_window, first);
  EXPECT_EQ(root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).count(first), 1);
  first->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  EXPECT_FALSE(ui->widgets().osc_window);
  ui->open_osc_setup();
  EXPECT_TRUE(ui->widgets().osc_window);
}

TEST_F(MainWindow, VisualizerToggleStartsStopsAndPrintsFailures) {
  ui->toggle_visualizer();  // the program's default: the bridge, here the classic visualizer
#if ONDULA_HAS_CLASSIC_VISUALIZER
  EXPECT_TRUE(lines_with(console, "[UI] Visualizer toggle error:").empty());
  EXPECT_TRUE(ui->visualizer()->is_open());
  ui->toggle_visualizer();
  EXPECT_FALSE(ui->visualizer()->is_open());
#else
  EXPECT_EQ(
      lines_with(console, "[UI] Visualizer toggle error:"),
      (std::vector<std::string>{
          "[UI] Visualizer toggle error: Visualizer class not found in ui.visualizer.visualizer"}));
#endif

  build({}, fake_hooks());
  ui->toggle_visualizer();
  EXPECT_EQ(viz_log->starts, 1);
  EXPECT_EQ(viz_log->started_with, root.data());
  ui->toggle_visualizer();
  EXPECT_EQ(viz_log->stops, 1);
  viz_log->fail_start = true;
  console.clear();
  ui->toggle_visualizer();
  EXPECT_EQ(console, (std::vector<std::string>{"[UI] Visualizer toggle error: renderer missing"}));
}

TEST_F(MainWindow, PresetManagerIsMadeOnFirstUseAndOpenedEachTime) {
  build({}, fake_hooks());
  ui->toggle_preset_manager();
  ui->toggle_preset_manager();
  EXPECT_EQ(preset_managers_made, 1);
  EXPECT_EQ(preset_opens, 2);
  EXPECT_EQ(preset_closes, 0);
}

TEST_F(MainWindow, RemoteEffectCommandsRunOnTheWindowsThreadNeverOnAWorker) {
  build({}, fake_hooks());
  const auto handler = backend->effect_command_handler();
  ASSERT_TRUE(handler);
  // A remote-control worker hands two commands over and returns at once.
  std::thread worker([&] {
    (*handler)({EffectCommand::Kind::apply, "Look", true});
    (*handler)({EffectCommand::Kind::list, ""});
  });
  worker.join();
  EXPECT_TRUE(remote_runs.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(remote_runs.size(), 2u);
  EXPECT_EQ(remote_runs[0].thread, QThread::currentThread());
  EXPECT_EQ(remote_runs[0].command.name, "Look");
  EXPECT_TRUE(remote_runs[0].command.merge);
  EXPECT_EQ(remote_runs[1].command.kind, EffectCommand::Kind::list);
  // The preset manager was made for them, not opened.
  EXPECT_EQ(preset_managers_made, 1);
  EXPECT_EQ(preset_opens, 0);

  // Once the window's controller is gone nothing reaches it: the backend has no handler, and a
  // worker still holding the old one is told the window is closing.
  ui->shutdown_ui();
  ui.reset();
  EXPECT_EQ(backend->effect_command_handler(), nullptr);
  console.clear();
  std::thread late([&] { (*handler)({EffectCommand::Kind::save, "Late"}); });
  late.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(remote_runs.size(), 2u);
  EXPECT_EQ(console, (std::vector<std::string>{
                         "[OSC IN] WARN: the window is closing; save_effect('Late') dropped"}));
}

TEST_F(MainWindow, TracksRefreshPinsEveryTargetsPhaseValuesAndFeedsTheVisualizer) {
  build({}, fake_hooks());
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 4; ++i)
    targets.push_back({{"type", "osc"}, {"path", "/device/" + std::to_string(i) + "/DIMMER"}});
  backend->set_attributes({{"DIMMER", targets}});
  backend->set_param_for_attr("DIMMER", "phase_spread", 0.5);
  backend->set_param_for_attr("DIMMER#2", "phase_offset_deg", 90.0);

  // Closed, the visualizer has no lanes: a refresh asks it nothing and writes nothing back.
  const std::uint64_t version = backend->changes().version();
  ui->refresh_visualizer_tracks();
  EXPECT_EQ(viz_log->refreshes, 0);
  EXPECT_EQ(backend->changes().version(), version);

  viz_log->open = true;
  ui->refresh_visualizer_tracks();
  EXPECT_EQ(viz_log->pokes, 2);
  EXPECT_EQ(viz_log->refreshes, 1);

  // Each target kept what it had, and only a target's own value became one.
  for (int i = 1; i <= 4; ++i) {
    const ParamSet p = backend->get_attr_params("DIMMER#" + std::to_string(i));
    EXPECT_EQ(p.real_or("phase_spread", -1), 0.5) << i;
    EXPECT_EQ(p.real_or("phase_offset_deg", -1), i == 2 ? 90.0 : 0.0) << i;
  }
  const auto own = backend->get_target_overrides("DIMMER");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own.contains(2));
  // So a later write through the group reaches every target: nothing froze them.
  backend->set_param_for_attr("DIMMER", "phase_spread", 1.0);
  backend->set_param_for_attr("DIMMER", "phase_offset_deg", 45.0);
  for (int i = 1; i <= 4; ++i) {
    const ParamSet p = backend->get_attr_params("DIMMER#" + std::to_string(i));
    EXPECT_EQ(p.real_or("phase_spread", -1), 1.0) << i;
    EXPECT_EQ(p.real_or("phase_offset_deg", -1), 45.0) << i;
  }
}

TEST_F(MainWindow, ProcSnapshotCarriesTheGlobalValues) {
  backend->set_speed(2.5);
  backend->set_wave("linear");
  ProcSnapshot s = ui->proc_snapshot();
  EXPECT_EQ(s.wave_name, "linear");
  EXPECT_EQ(s.speed, 2.5);
  EXPECT_EQ(s.amp, 127.5);
  EXPECT_EQ(s.phase_spread, 0.0);  // the backend's own value, not the fallback
  EXPECT_TRUE(s.selected.empty());
  EXPECT_FALSE(s.tracks_hint);
  EXPECT_FALSE(s.last_frame_time);  // no engine yet
  ui->on_start();
  QTest::qWait(120);
  s = ui->proc_snapshot();
  ASSERT_TRUE(s.last_frame_time);
  EXPECT_GT(*s.last_frame_time, 0.0);
}

}  // namespace
}  // namespace ondula

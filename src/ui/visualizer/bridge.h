#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/platform.h"
#include "core/visualizer.h"
#include "ui/hosted.h"
#include "viz/tracks_agg.h"
#include "viz/visualizer_process.h"

namespace ondula {

class Backend;

// The classic visualizer class as the bridge finds it: its name and how to construct an instance
// for a backend.
struct ClassicVisualizerClass {
  std::string name;
  std::function<std::shared_ptr<Visualizer>(Backend&)> construct;
};

// The class this build provides (the application's own component), or nothing when it was
// built without the classic visualizer.
std::optional<ClassicVisualizerClass> locate_classic_visualizer();

// What the bridge is built from; tests replace parts.
struct BridgeDeps {
  Platform platform = build_platform();
  std::function<std::optional<ClassicVisualizerClass>()> locate_classic = locate_classic_visualizer;
  // Makes the renderer's process manager (macOS); default: this program with "--renderer".
  std::function<std::unique_ptr<VisualizerProcManager>()> make_manager;
  // Runs `fn` once after `ms` milliseconds on the UI thread, unless `context` is gone by then.
  std::function<void(int ms, QObject* context, std::function<void()> fn)> schedule;
};

// The one front through which the main window opens, feeds and closes the waveform visualizer:
// on macOS the renderer child process, fed about 30 times per second with track snapshots;
// elsewhere the classic visualizer in this process. The platform is chosen at construction.
//
// Runs entirely on the UI thread (the main window's calls and the push loop's timer ticks).
class VisualizerBridge final : public VisualizerFront {
 public:
  VisualizerBridge(Backend& backend, QWidget* root_window = nullptr, BridgeDeps deps = {});
  ~VisualizerBridge() override;
  VisualizerBridge(const VisualizerBridge&) = delete;
  VisualizerBridge& operator=(const VisualizerBridge&) = delete;

  bool is_open() override;
  // Opens the visualizer unless it is open and running. Failures reach the caller and leave
  // the bridge closed.
  void start(QWidget* root_window = nullptr) override;
  void stop() override;
  // Forwards the generator's state; failures are swallowed.
  void poke_state(const ProcSnapshot& state) override;
  // Makes the visualizer re-read the tracks; failures are swallowed.
  void refresh_tracks() override;

  // Read access for tests: whether the bridge was started and not stopped since (its renderer
  // may have ended by itself), the classic class it found, the classic instance while open, the
  // renderer's process manager (macOS) and whether its push loop runs.
  Platform platform() const { return platform_; }
  bool started() const { return open_; }
  const std::optional<ClassicVisualizerClass>& classic_class() const { return classic_cls_; }
  const std::shared_ptr<Visualizer>& classic_instance() const { return classic_instance_; }
  VisualizerProcManager* mac_manager() const { return mac_mgr_.get(); }
  bool mac_ticking() const { return mac_tick_; }

 private:
  void start_classic();
  void stop_classic();
  void start_mac();
  void stop_mac();
  void schedule_tick(int ms, int fps);
  void mac_tick_once(int fps = 30);
  void mac_push_tracks();

  bool open_ = false;
  std::optional<ClassicVisualizerClass> classic_cls_;
  std::shared_ptr<Visualizer> classic_instance_;
  std::unique_ptr<VisualizerProcManager> mac_mgr_;
  bool mac_tick_ = false;
  std::function<TracksAgg(Backend&)> mac_make_tracks_;
  Backend& backend_;
  QPointer<QWidget> root_window_;
  const Platform platform_;
  BridgeDeps deps_;
  // Context of the push loop's timers: they die with the bridge. Each start begins a new loop
  // generation, and a tick left over from an earlier loop ends quietly.
  std::unique_ptr<QObject> timer_context_;
  int loop_generation_ = 0;
};

}  // namespace ondula

#include "ui/visualizer/bridge.h"

#include <QTimer>
#include <stdexcept>

#include "base/quietly.h"
#include "core/backend.h"
#include "viz/renderer_state.h"

#if ONDULA_HAS_CLASSIC_VISUALIZER
#include "core/tracks_snapshot.h"
#include "ui/visualizer/classic_visualizer.h"
#endif

namespace ondula {
namespace {

constexpr int kFirstPushMs = 120;

}  // namespace

std::optional<ClassicVisualizerClass> locate_classic_visualizer() {
#if ONDULA_HAS_CLASSIC_VISUALIZER
  return ClassicVisualizerClass{
      .name = "Visualizer",
      .construct = [](Backend& backend) -> std::shared_ptr<Visualizer> {
        return std::make_shared<ClassicVisualizer>(backend);
      },
  };
#else
  return std::nullopt;
#endif
}

VisualizerBridge::VisualizerBridge(Backend& backend, QWidget* root_window, BridgeDeps deps)
    : backend_(backend),
      root_window_(root_window),
      platform_(deps.platform),
      deps_(std::move(deps)),
      timer_context_(std::make_unique<QObject>()) {
  if (!deps_.make_manager)
    deps_.make_manager = [] { return std::make_unique<VisualizerProcManager>(); };
  if (!deps_.schedule) {
    deps_.schedule = [](int ms, QObject* context, std::function<void()> fn) {
      QTimer::singleShot(ms, context, std::move(fn));
    };
  }
  if (platform_ != Platform::macos && deps_.locate_classic) {
    quietly([&] { classic_cls_ = deps_.locate_classic(); });  // not finding one is no error yet
  }
}

VisualizerBridge::~VisualizerBridge() {
  quietly([&] { stop(); });  // closing on the way out is best effort
}

bool VisualizerBridge::is_open() {
  if (platform_ == Platform::macos)
    return mac_mgr_ && mac_mgr_->has_process() && mac_mgr_->is_alive();
  return classic_instance_ != nullptr;
}

void VisualizerBridge::start(QWidget* root_window) {
  if (open_ && is_open()) return;
  if (root_window) root_window_ = root_window;
  if (platform_ == Platform::macos)
    start_mac();
  else
    start_classic();
  open_ = true;
}

void VisualizerBridge::stop() {
  if (!open_) return;
  if (platform_ == Platform::macos)
    stop_mac();
  else
    stop_classic();
  open_ = false;
}

void VisualizerBridge::start_classic() {
  if (!classic_cls_)
    throw std::runtime_error("Visualizer class not found in ui.visualizer.visualizer");
  std::shared_ptr<Visualizer> instance = classic_cls_->construct(backend_);
  if (!instance) throw std::runtime_error("Visualizer class could not be constructed");
  classic_instance_ = instance;
  try {
    if (auto* s = viz::capability<viz::Start>(instance.get())) s->start();
  } catch (...) {
    // An instance that failed to open is closed and forgotten; the bridge stays closed.
    stop_classic();
    throw;
  }
  quietly([&] { backend_.set_visualizer(instance); });
}

void VisualizerBridge::stop_classic() {
  const std::shared_ptr<Visualizer> instance = std::exchange(classic_instance_, nullptr);
  if (instance) {
    Visualizer* v = instance.get();
    // Closing goes on whatever `stop` says: the bridge forgets the instance either way.
    if (auto* s = viz::capability<viz::Stop>(v)) quietly([&] { s->stop(); });
    if (auto* r = viz::capability<viz::RunningField>(v)) r->running = false;
  }
  quietly([&] { backend_.set_visualizer(nullptr); });
}

void VisualizerBridge::start_mac() {
  std::unique_ptr<VisualizerProcManager> manager;
  try {
    manager = deps_.make_manager();
    if (!manager) throw std::runtime_error("no renderer process manager");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("macOS visualizer bridge import error: ") + e.what());
  }
  mac_make_tracks_ = make_tracks_agg_from_backend;
  // A manager left from a renderer that ended by itself is stopped (it only cleans up, so a
  // failure there changes nothing).
  if (mac_mgr_) quietly([&] { mac_mgr_->stop(); });
  mac_mgr_ = std::move(manager);
  mac_mgr_->start();  // waits 0.15 s; a failure reaches the caller
  mac_tick_ = true;
  ++loop_generation_;
  if (root_window_) schedule_tick(kFirstPushMs, 30);
}

void VisualizerBridge::stop_mac() {
  mac_tick_ = false;
  // Waits up to 2.6 s; the manager is dropped whatever happened, so nothing stays open.
  if (mac_mgr_) quietly([&] { mac_mgr_->stop(); });
  mac_mgr_.reset();
}

void VisualizerBridge::schedule_tick(int ms, int fps) {
  const int generation = loop_generation_;
  deps_.schedule(ms, timer_context_.get(), [this, generation, fps] {
    if (generation == loop_generation_) mac_tick_once(fps);
  });
}

void VisualizerBridge::mac_tick_once(int fps) {
  if (!mac_tick_ || !mac_mgr_) return;
  mac_push_tracks();
  if (mac_mgr_->has_process() && mac_mgr_->is_alive() && root_window_)
    schedule_tick(1000 / fps, fps);
  else
    mac_tick_ = false;
}

void VisualizerBridge::mac_push_tracks() {
  if (!mac_mgr_) return;
  // A snapshot that does not get through is replaced by the next tick's.
  quietly([&] {
    const auto build = mac_make_tracks_ ? mac_make_tracks_ : make_tracks_agg_from_backend;
    mac_mgr_->push_tracks_agg(build(backend_));
  });
}

void VisualizerBridge::poke_state(const ProcSnapshot& state) {
  // The visualizer is a view: a state that does not get through is replaced by the next one.
  if (platform_ == Platform::macos) {
    if (mac_mgr_) quietly([&] { mac_mgr_->push_state(state); });
    return;
  }
  if (!classic_instance_) return;
  if (auto* u = viz::capability<viz::UpdateState>(classic_instance_.get()))
    quietly([&] { u->update_state(visualizer_state(state)); });
}

void VisualizerBridge::refresh_tracks() {
  if (platform_ == Platform::macos) {
    quietly([&] { mac_push_tracks(); });  // as on each tick
    return;
  }
  Visualizer* v = classic_instance_.get();
  if (!v) return;
  // A missed refresh is made good by the visualizer's own next frame.
  if (auto* c = viz::capability<viz::RequestTracksRefresh>(v))
    quietly([&] { c->request_tracks_refresh(); });
}

}  // namespace ondula

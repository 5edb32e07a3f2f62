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
      .construct_with_backend = [](Backend& backend) -> std::shared_ptr<Visualizer> {
        return std::make_shared<ClassicVisualizer>(backend);
      },
  };
#else
  return std::nullopt;
#endif
}

VisualizerBridge::VisualizerBridge(Backend& backend, QWidget* tk_root, BridgeDeps deps)
    : backend_(backend),
      tk_root_(tk_root),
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
    quietly([&] { _classic_cls = deps_.locate_classic(); });  // not finding one is no error yet
  }
}

VisualizerBridge::~VisualizerBridge() {
  quietly([&] { stop(); });
}

bool VisualizerBridge::is_open() {
  if (platform_ == Platform::macos)
    return _mac_mgr && _mac_mgr->has_process() && _mac_mgr->is_alive();
  return _classic_instance != nullptr;
}

void VisualizerBridge::start(QWidget* tk_root) {
  if (_open && is_open()) return;
  if (tk_root) tk_root_ = tk_root;
  if (platform_ == Platform::macos)
    _start_mac();
  else
    _start_classic();
  _open = true;
}

void VisualizerBridge::stop() {
  if (!_open) return;
  if (platform_ == Platform::macos)
    _stop_mac();
  else
    _stop_classic();
  _open = false;
}

void VisualizerBridge::_start_classic() {
  if (!_classic_cls)
    throw std::runtime_error("Visualizer class not found in ui.visualizer.visualizer");
  std::shared_ptr<Visualizer> instance;
  if (_classic_cls->construct_with_backend) {
    instance = _classic_cls->construct_with_backend(backend_);
  } else {
    instance = _classic_cls->construct();
    if (auto* sb = viz::capability<viz::SetBackend>(instance.get()))
      quietly([&] { sb->set_backend(backend_); });
  }
  if (!instance) throw std::runtime_error("Visualizer class could not be constructed");
  _classic_instance = instance;
  try {
    if (auto* s = viz::capability<viz::Start>(instance.get()))
      s->start();
    else if (auto* r = viz::capability<viz::Run>(instance.get()))
      r->run();
    else if (auto* o = viz::capability<viz::Open>(instance.get()))
      o->open();
    else if (auto* sh = viz::capability<viz::Show>(instance.get()))
      sh->show();
  } catch (...) {
    // An instance that failed to open is closed and forgotten; the bridge stays closed.
    _stop_classic();
    throw;
  }
  quietly([&] { backend_.set_visualizer(instance); });
}

void VisualizerBridge::_stop_classic() {
  const std::shared_ptr<Visualizer> instance = std::exchange(_classic_instance, nullptr);
  if (instance) {
    Visualizer* v = instance.get();
    if (auto* s = viz::capability<viz::Stop>(v)) quietly([&] { s->stop(); });
    if (auto* c = viz::capability<viz::Close>(v)) quietly([&] { c->close(); });
    if (auto* sd = viz::capability<viz::Shutdown>(v)) quietly([&] { sd->shutdown(); });
    if (auto* r = viz::capability<viz::RunningField>(v)) r->running = false;
  }
  quietly([&] { backend_.set_visualizer(nullptr); });
}

void VisualizerBridge::_start_mac() {
  std::unique_ptr<VisualizerProcManager> manager;
  try {
    manager = deps_.make_manager();
    if (!manager) throw std::runtime_error("no renderer process manager");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("macOS visualizer bridge import error: ") + e.what());
  }
  _mac_make_tracks = make_tracks_agg_from_backend;
  // A manager left from a renderer that ended by itself is stopped (it only cleans up).
  if (_mac_mgr) quietly([&] { _mac_mgr->stop(); });
  _mac_mgr = std::move(manager);
  _mac_mgr->start();  // waits 0.15 s; a failure reaches the caller
  _mac_tick = true;
  ++loop_generation_;
  if (tk_root_) schedule_tick(kFirstPushMs, 30);
}

void VisualizerBridge::_stop_mac() {
  _mac_tick = false;
  if (_mac_mgr) quietly([&] { _mac_mgr->stop(); });  // waits up to 2.6 s
  _mac_mgr.reset();
}

void VisualizerBridge::schedule_tick(int ms, int fps) {
  const int generation = loop_generation_;
  deps_.schedule(ms, timer_context_.get(), [this, generation, fps] {
    if (generation == loop_generation_) _mac_tick_once(fps);
  });
}

void VisualizerBridge::_mac_tick_once(int fps) {
  if (!_mac_tick || !_mac_mgr) return;
  _mac_push_tracks();
  if (_mac_mgr->has_process() && _mac_mgr->is_alive() && tk_root_)
    schedule_tick(1000 / fps, fps);
  else
    _mac_tick = false;
}

void VisualizerBridge::_mac_push_tracks() {
  if (!_mac_mgr) return;
  quietly([&] {
    const auto build = _mac_make_tracks ? _mac_make_tracks : make_tracks_agg_from_backend;
    _mac_mgr->push_tracks_agg(build(backend_));
  });
}

void VisualizerBridge::poke_state(const ProcSnapshot& state) {
  if (platform_ == Platform::macos) {
    if (_mac_mgr) quietly([&] { _mac_mgr->push_state(state); });
    return;
  }
  if (!_classic_instance) return;
  if (auto* u = viz::capability<viz::UpdateState>(_classic_instance.get()))
    quietly([&] { u->update_state(visualizer_state(state)); });
}

void VisualizerBridge::refresh_tracks() {
  if (platform_ == Platform::macos) {
    quietly([&] { _mac_push_tracks(); });
    return;
  }
  Visualizer* v = _classic_instance.get();
  if (!v) return;
  const auto attempt = [](auto* cap, auto call) {
    if (!cap) return false;
    try {
      call(cap);
      return true;
    } catch (...) {
      return false;  // go on with the next
    }
  };
  if (attempt(viz::capability<viz::RequestTracksRefresh>(v),
              [](auto* c) { c->request_tracks_refresh(); }))
    return;
  if (attempt(viz::capability<viz::RebuildTracks>(v), [](auto* c) { c->rebuild_tracks(); })) return;
  if (attempt(viz::capability<viz::ReloadTracks>(v), [](auto* c) { c->reload_tracks(); })) return;
  attempt(viz::capability<viz::Refresh>(v), [](auto* c) { c->refresh(); });
}

}  // namespace ondula

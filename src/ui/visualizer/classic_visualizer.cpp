#include "ui/visualizer/classic_visualizer.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/backend.h"
#include "core/tracks_snapshot.h"
#include "ui/placement.h"
#include "ui/visualizer/qt_scene_painter.h"
#include "viz/scene.h"
#include "viz/tracks_agg.h"

namespace ondula {
namespace {

inline constexpr Rgb kOverlayColor{255, 120, 0};

double real_or(const ParamSet& values, std::string_view key, double fallback) {
  try {
    return values.real_or(key, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

// "#rrggbb" as a colour; anything else leaves `fallback`.
Rgb color_or(const ParamSet& values, const Rgb& fallback) {
  const Value* v = values.find("color");
  const std::string* text = v ? v->text_if() : nullptr;
  if (!text || text->size() != 7 || (*text)[0] != '#') return fallback;
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    const std::string hex = text->substr(1 + 2 * i, 2);
    char* end = nullptr;
    channels[i] = static_cast<int>(std::strtol(hex.c_str(), &end, 16));
    if (end != hex.c_str() + 2) return fallback;
  }
  return {channels[0], channels[1], channels[2]};
}

// The group a track belongs to: its label, or for a track of the active group the label
// without the ordinal at its end.
bool track_of_group(const std::string& label, const std::string& group) {
  if (label.size() < group.size() || label.compare(0, group.size(), group) != 0) return false;
  for (std::size_t i = group.size(); i < label.size(); ++i)
    if (label[i] < '0' || label[i] > '9') return false;
  return true;
}

}  // namespace

ClassicVisualizer::ClassicVisualizer(Backend& backend, std::shared_ptr<Clock> clock)
    : backend_(backend), clock_(std::move(clock)), state_(make_renderer_state(0.0)) {
  state_.last_frame_time.reset();  // no snapshot yet: the curve follows this process's clock
}

ClassicVisualizer::~ClassicVisualizer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Normally stop() has closed the window. Otherwise it goes now when this is the UI thread;
  // from another thread (the last owner may be one) it is handed to the UI thread's loop.
  if (window_) {
    if (QThread::currentThread() == window_->thread())
      delete window_.data();
    else
      window_->deleteLater();
  }
}

void ClassicVisualizer::start() {
  if (thread_.joinable()) return;
  auto* window = new ClassicVisualizerWindow([this] { return last_frame(); },
                                             [this](QSize size) {
                                               {
                                                 std::lock_guard lock(mutex_);
                                                 width_ = std::max(1, size.width());
                                                 height_ = std::max(1, size.height());
                                               }
                                               request_tracks_refresh();
                                             });
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle("Waveform Visualizer");
  window->resize(width_, height_);
  place_on_screen(window);  // on the screen, over the main window
  {
    // The first frame is drawn at the size the window opens with.
    std::lock_guard lock(mutex_);
    width_ = window->width();
    height_ = window->height();
  }
  window_ = window;
  // A frame no more often than the screen shows one.
  const QScreen* screen = window->screen();
  const double hz = screen ? screen->refreshRate() : 0.0;
  const int screen_period_ms = hz > 1.0 ? static_cast<int>(std::ceil(1000.0 / hz)) : 0;
  {
    std::lock_guard lock(mutex_);
    quit_ = false;
    frame_period_ms_ = std::max(kFramePeriodMs, screen_period_ms);
  }
  running = true;
  thread_ = std::thread([this, window] { draw_loop(window); });
  window->show();
}

void ClassicVisualizer::stop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  running = false;
  if (window_) {
    window_->close();
    delete window_.data();
  }
}

// `target` outlives this thread: stop() joins before it deletes the window.
void ClassicVisualizer::draw_loop(QWidget* target) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (quit_) return;
    }
    if (draw_one() && target)
      QMetaObject::invokeMethod(
          target, [target] { target->update(); }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(frame_period_ms_),
                   [this] { return quit_ || refresh_; });
    refresh_ = false;
    if (quit_) return;
  }
}

bool ClassicVisualizer::draw_one() {
  RendererState state;
  std::vector<AggTrack> overlays;
  std::set<std::string> selected;
  int w, h;
  {
    std::lock_guard lock(mutex_);
    state = state_;
    for (const auto& [name, track] : overlays_)
      overlays.push_back(track);
    selected = selected_groups_;
    w = width_;
    h = height_;
  }
  TracksAgg agg;
  try {
    agg = make_tracks_agg_from_backend(backend_);
  } catch (const std::exception&) {
    // A parameter that is not a number: the tracks stay empty until it is fixed.
    agg = TracksAgg{{}, backend_.real("/ondula/offset"), clock_->monotonic()};
  }
  for (AggTrack& t : agg.tracks) {
    for (const std::string& g : selected) {
      if (track_of_group(t.label, g)) {
        t.label = "> " + t.label;
        break;
      }
    }
  }
  agg.tracks.insert(agg.tracks.end(), overlays.begin(), overlays.end());
  state.tr_agg = agg;
  Scene scene = build_scene(state, w, h, clock_->monotonic());
  if (painted_once_ && scene == last_scene_) {
    // The same picture (a paused time base): nothing to paint or show.
    std::lock_guard lock(mutex_);
    tracks_ = std::move(agg);
    return false;
  }
  QImage& image = buffers_[next_buffer_];
  next_buffer_ = 1 - next_buffer_;
  painter_.paint(image, scene);
  last_scene_ = std::move(scene);
  painted_once_ = true;
  std::lock_guard lock(mutex_);
  image_ = image;  // shared: the window reads it while the other buffer is painted
  tracks_ = std::move(agg);
  ++frames_;
  return true;
}

void ClassicVisualizer::update_state(const VisualizerState& state) {
  const PlainValue message = snapshot_message(state);
  std::lock_guard lock(mutex_);
  merge_state_message(state_, message);
}

void ClassicVisualizer::request_tracks_refresh() {
  {
    std::lock_guard lock(mutex_);
    refresh_ = true;
  }
  wake_.notify_all();
}

void ClassicVisualizer::set_tracks_hint(int lanes) {
  std::lock_guard lock(mutex_);
  state_.tracks_hint = lanes;
}

void ClassicVisualizer::overlay_wave(const std::string& name, const WaveFn& wave_fn,
                                     const ParamSet& values) {
  AggTrack t;
  t.label = name;
  t.color = color_or(values, kOverlayColor);
  t.lut = build_lut_from_wave(wave_fn);
  t.speed = real_or(values, "speed", t.speed);
  t.amp = real_or(values, "amp", t.amp);
  t.offset = real_or(values, "offset", t.offset);
  t.phase_spread = real_or(values, "phase_spread", t.phase_spread);
  t.phase_offset_deg = real_or(values, "phase_offset_deg", t.phase_offset_deg);
  t.lanes = static_cast<int>(std::clamp(real_or(values, "lanes", 1.0), 1.0, 512.0));
  {
    std::lock_guard lock(mutex_);
    overlays_[name] = std::move(t);
  }
  request_tracks_refresh();
}

void ClassicVisualizer::select_targets(const std::vector<TargetRecord>& targets) {
  std::set<std::string> groups;
  for (const TargetRecord& t : targets) {
    if (const Value* attr = t.find("attr")) groups.insert(normalize_group_name(attr->to_text()));
  }
  {
    std::lock_guard lock(mutex_);
    selected_groups_ = std::move(groups);
  }
  request_tracks_refresh();
}

QWidget* ClassicVisualizer::window() const {
  return window_.data();
}

long ClassicVisualizer::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

QImage ClassicVisualizer::last_frame() const {
  std::lock_guard lock(mutex_);
  return image_;
}

TracksAgg ClassicVisualizer::last_tracks() const {
  std::lock_guard lock(mutex_);
  return tracks_;
}

RendererState ClassicVisualizer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

ClassicVisualizerWindow::ClassicVisualizerWindow(std::function<QImage()> latest,
                                                 std::function<void(QSize)> resized)
    : latest_(std::move(latest)), resized_(std::move(resized)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ClassicVisualizerWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage image = latest_();
  painter.fillRect(
      rect(), QColor(viz_palette::kColorBg.r, viz_palette::kColorBg.g, viz_palette::kColorBg.b));
  if (!image.isNull()) painter.drawImage(0, 0, image);
}

void ClassicVisualizerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  resized_(event->size());
}

}  // namespace ondula

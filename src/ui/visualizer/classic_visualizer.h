#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/clock.h"
#include "core/visualizer.h"
#include "ui/visualizer/qt_scene_painter.h"
#include "viz/renderer_state.h"
#include "viz/scene.h"

namespace ondula {

class Backend;
class ClassicVisualizerWindow;

// The in-process visualizer of the platforms other than macOS: the renderer's picture, drawn
// from Backend's track set in a window of this process.
//
// A drawing thread of its own reads the tracks (about 30 times per second, never faster than the
// screen refreshes, and at once after a refresh request) and builds the Scene. Only a Scene that
// differs from the last one is painted and shown: a paused picture costs no painting. What does
// not move between frames (background, axes, legend) is painted once and kept
// (LayeredScenePainter). The window, which lives on the UI thread, shows the latest image. With
// no tracks it shows the single-curve view of the last state it was given.
//
// Threads: start and stop are called on the UI thread. The capabilities may be called from any
// thread (Backend calls them from whichever thread changed the tracks). `mutex_` guards every
// field marked below; it is never held while Backend is called, so Backend may call in at any
// time.
class ClassicVisualizer final : public Visualizer,
                                public viz::Start,
                                public viz::Stop,
                                public viz::RunningField,
                                public viz::UpdateState,
                                public viz::RequestTracksRefresh,
                                public viz::SetTracksHint,
                                public viz::OverlayWave,
                                public viz::SelectTargets {
 public:
  static constexpr int kFramePeriodMs = 33;

  explicit ClassicVisualizer(Backend& backend, std::shared_ptr<Clock> clock = system_clock());
  ~ClassicVisualizer() override;

  // Shows the window and starts the drawing thread; returns at once.
  void start() override;
  // Ends the drawing thread and closes the window.
  void stop() override;

  void update_state(const VisualizerState& state) override;
  void request_tracks_refresh() override;
  void set_tracks_hint(int lanes) override;
  // Shows `name` as one more curve, coloured and laned as `values` ("color" as "#rrggbb",
  // default (255, 120, 0); "lanes"; and the
  // generator values "speed", "amp", "offset", "phase_spread", "phase_offset_deg") say, until
  // the visualizer closes. A later overlay of the same name replaces it.
  void overlay_wave(const std::string& name, const WaveFn& wave_fn,
                    const ParamSet& values) override;
  // Marks the groups of the selected targets in the legend.
  void select_targets(const std::vector<TargetRecord>& targets) override;

  // For tests: the window (while open), the number of frames drawn, the last frame, the tracks
  // it showed and the single-curve view's state.
  QWidget* window() const;
  long frames() const;
  QImage last_frame() const;
  TracksAgg last_tracks() const;
  RendererState state() const;

 private:
  void draw_loop(QWidget* target);
  // Builds the frame's Scene and paints it when it differs from the last one; true when a new
  // image is ready to show.
  bool draw_one();

  Backend& backend_;
  const std::shared_ptr<Clock> clock_;
  QPointer<ClassicVisualizerWindow> window_;  // UI thread only
  std::thread thread_;                        // UI thread only

  // The drawing thread's own: the painter with its kept layers, the last Scene painted, and two
  // images painted in turn, so the one the window may still be showing is never painted over.
  LayeredScenePainter painter_;
  Scene last_scene_;
  bool painted_once_ = false;
  QImage buffers_[2];
  int next_buffer_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool refresh_ = false;                      // guarded
  bool quit_ = false;                         // guarded
  RendererState state_;                       // guarded: the single-curve view's values
  std::map<std::string, AggTrack> overlays_;  // guarded
  std::set<std::string> selected_groups_;     // guarded
  int width_ = 860, height_ = 360;            // guarded: the window's size
  int frame_period_ms_ = kFramePeriodMs;      // guarded: no shorter than the screen's refresh
  QImage image_;                              // guarded: the last frame
  TracksAgg tracks_;                          // guarded: the tracks of the last frame
  long frames_ = 0;                           // guarded
};

// The window that shows the frames; it reports its size and keeps no picture of its own.
class ClassicVisualizerWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ClassicVisualizerWindow(std::function<QImage()> latest,
                                   std::function<void(QSize)> resized);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<QImage()> latest_;
  std::function<void(QSize)> resized_;
};

}  // namespace ondula

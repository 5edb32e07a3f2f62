// The classic visualizer in this process, on Qt's offscreen platform, and the Qt Scene painter.
#include "ui/visualizer/classic_visualizer.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <functional>

#include "core/backend.h"
#include "support/viz.h"
#include "ui/visualizer/qt_scene_painter.h"
#include "viz/tracks_agg.h"

namespace ondula {
namespace {

using test::osc;
using test::wait_for;

using namespace viz_palette;

bool near(QRgb got, const Rgb& want, int tolerance = 3) {
  return std::abs(qRed(got) - want.r) <= tolerance && std::abs(qGreen(got) - want.g) <= tolerance &&
         std::abs(qBlue(got) - want.b) <= tolerance;
}

TEST(QtScenePainter, PaintsTheLandmarks) {
  RendererState s = make_renderer_state(0.0);
  s.tr_agg =
      TracksAgg{{AggTrack{.label = "RED", .color = {255, 80, 80}, .lut = {255.0}}}, 30.0, 2.0};
  const Scene scene = build_scene(s, 860, 360, 0.0);
  QImage image(860, 360, QImage::Format_RGB32);
  QPainter painter(&image);
  paint_scene(painter, scene);
  painter.end();
  EXPECT_TRUE(near(image.pixel(850, 350), kColorBg));
  EXPECT_TRUE(near(image.pixel(850, 248), kColorAccent));  // offset line at level 30
  EXPECT_TRUE(near(image.pixel(430, 90), {255, 80, 80}));  // flat curve at 255 and its marker
  EXPECT_TRUE(near(image.pixel(15, 15), {255, 80, 80}));   // legend swatch
  int text = 0;
  for (int y = 10; y < 26; ++y)
    for (int x = 28; x < 60; ++x)
      text += near(image.pixel(x, y), kColorText, 40);
  EXPECT_GT(text, 10);
}

struct Classic : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Backend backend{clock};
  std::shared_ptr<ClassicVisualizer> vis = std::make_shared<ClassicVisualizer>(backend, clock);

  void TearDown() override { vis->stop(); }
};

TEST_F(Classic, ShowsTheBackendsTracksUntilStopped) {
  backend.set_attributes({{"RED", {{osc("/r/1"), osc("/r/2")}}}, {"PAN", {{osc("/p/1")}}}});
  vis->start();
  ASSERT_NE(vis->window(), nullptr);
  EXPECT_TRUE(vis->window()->isVisible());
  EXPECT_TRUE(vis->running);
  ASSERT_TRUE(wait_for([&] { return vis->frames() >= 1; }));
  const TracksAgg tracks = vis->last_tracks();
  ASSERT_EQ(tracks.tracks.size(), 2u);
  EXPECT_EQ(tracks.tracks[0].label, "RED");
  EXPECT_EQ(tracks.tracks[0].lanes, 2);
  // It opens within the screen's available area (the test's screen is narrower than its 860
  // pixels), and draws at the size it got.
  const QRect area = vis->window()->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(vis->window()->geometry()))
      << vis->window()->geometry().width() << " on " << area.width();
  ASSERT_TRUE(wait_for([&] { return vis->last_frame().size() == vis->window()->size(); }));
  const QImage frame = vis->last_frame();
  EXPECT_TRUE(near(frame.pixel(15, 15), {255, 80, 80}));
  EXPECT_TRUE(near(frame.pixel(15, 31), {0, 200, 200}));
  vis->start();  // already running: nothing more

  vis->stop();
  EXPECT_EQ(vis->window(), nullptr);
  EXPECT_FALSE(vis->running);
  const long frames = vis->frames();
  QTest::qWait(100);
  EXPECT_EQ(vis->frames(), frames);  // the drawing thread has ended
}

TEST_F(Classic, PaintsOnlyWhenThePictureMoves) {
  backend.set_attributes({{"RED", {{osc("/r/1"), osc("/r/2")}}}});
  vis->start();
  ASSERT_TRUE(wait_for([&] { return vis->frames() >= 1; }));
  // The time base is paused: the same picture, painted once.
  QTest::qWait(200);
  EXPECT_EQ(vis->frames(), 1);
  // Running, each frame moves the curves.
  backend.set_visualizer_paused(false);
  for (int i = 0; i < 3; ++i) {
    const long before = vis->frames();
    clock->advance(0.05);
    ASSERT_TRUE(wait_for([&] { return vis->frames() > before; }));
  }
  // An edit while paused shows at once.
  backend.set_visualizer_paused(true);
  QTest::qWait(100);
  const long paused = vis->frames();
  backend.set_param_for_attr("RED", "amp", 20.0);
  vis->request_tracks_refresh();
  ASSERT_TRUE(wait_for([&] { return vis->frames() > paused; }));
  EXPECT_EQ(vis->last_tracks().tracks[0].amp, 20.0);
}

TEST(QtScenePainter, TheLayeredPainterPaintsThePictureOfPaintScene) {
  RendererState s = make_renderer_state(0.0);
  const auto lut = [](double level) { return std::vector<double>(512, level); };
  std::vector<double> ramp;
  for (int i = 0; i < 512; ++i)
    ramp.push_back(255.0 * i / 511.0);
  s.tr_agg = TracksAgg{{AggTrack{.label = "RED",
                                 .color = {255, 80, 80},
                                 .lut = ramp,
                                 .speed = 2.0,
                                 .phase_spread = 1.0,
                                 .lanes = 8},
                        AggTrack{.label = "PAN", .color = {80, 140, 255}, .lut = lut(40.0)},
                        AggTrack{.label = "DIMMER",
                                 .color = {255, 255, 255},
                                 .lut =
                                     [] {
                                       std::vector<double> sine;
                                       for (int i = 0; i < 512; ++i)
                                         sine.push_back(sin01(i / 512.0));
                                       return sine;
                                     }(),
                                 .speed = 0.7,
                                 .amp = 120.0,
                                 .lanes = 4}},
                       100.0,
                       3.25};
  LayeredScenePainter layered;
  QImage image;
  for (const double now : {3.25, 3.5}) {
    s.tr_agg->now = now;
    const Scene scene = build_scene(s, 860, 360, 0.0);
    QImage reference(860, 360, QImage::Format_RGB32);
    QPainter painter(&reference);
    paint_scene(painter, scene);
    painter.end();
    layered.paint(image, scene);
    ASSERT_EQ(image.size(), reference.size());
    // A curve's pixel may lie one pixel aside where a stroke turns or is steep (QPainter
    // strokes the outline of a wide pen, this painter stamps a square), hardly ever further.
    const auto found_near = [](const QImage& in, int x, int y, QRgb colour) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (in.valid(x + dx, y + dy) && in.pixel(x + dx, y + dy) == colour) return true;
      return false;
    };
    int differing = 0, astray = 0;
    for (int y = 0; y < 360; ++y) {
      for (int x = 0; x < 860; ++x) {
        if (image.pixel(x, y) == reference.pixel(x, y)) continue;
        ++differing;
        astray += !found_near(image, x, y, reference.pixel(x, y)) ||
                  !found_near(reference, x, y, image.pixel(x, y));
      }
    }
    EXPECT_LT(differing, 860 * 360 / 25) << "at " << now;
    // Where curves cross, the one on top of a pixel may change with that pixel.
    EXPECT_LT(astray, 860 * 360 / 2000) << "at " << now;
  }
  // The curves moved; the axes and the legend were painted once.
  EXPECT_EQ(layered.under_paints(), 1);
  EXPECT_EQ(layered.over_paints(), 1);
}

TEST_F(Classic, FollowsStateHintOverlayAndSelection) {
  backend.set_attributes({{"RED", {{osc("/r/1")}}}});
  backend.set_visualizer(vis);
  vis->start();
  VisualizerState snapshot;
  snapshot.values = {{"speed", 2.0}, {"group_size", 3}, {"last_frame_time", Value()}};
  vis->update_state(snapshot);
  EXPECT_EQ(vis->state().speed, 2.0);
  EXPECT_EQ(vis->state().group_size, 3);
  backend.set_active_attribute("RED");  // Backend tells the visualizer: refresh and lane hint
  EXPECT_EQ(vis->state().tracks_hint, std::max(1, backend.num_channels()));

  vis->overlay_wave("Chase", make_segmented("linear", 1, 0, 1, 0),
                    {{"lanes", 2}, {"amp", 50.0}, {"color", "#102030"}});
  vis->overlay_wave("Bad colour", WaveFn(), {{"color", "#zz0000"}});
  vis->select_targets({{{"type", "osc"}, {"path", "/r/1"}, {"attr", "red"}}});
  ASSERT_TRUE(wait_for([&] { return vis->last_tracks().tracks.size() == 3; }));
  const TracksAgg tracks = vis->last_tracks();
  EXPECT_EQ(tracks.tracks[0].label, "> RED1");
  EXPECT_EQ(tracks.tracks[1].label, "Bad colour");  // overlays in name order
  EXPECT_EQ(tracks.tracks[1].color, (Rgb{255, 120, 0}));
  EXPECT_EQ(tracks.tracks[2].label, "Chase");
  EXPECT_EQ(tracks.tracks[2].color, (Rgb{16, 32, 48}));
  EXPECT_EQ(tracks.tracks[2].lanes, 2);
  EXPECT_EQ(tracks.tracks[2].amp, 50.0);
  backend.set_visualizer(nullptr);
}

TEST_F(Classic, DrawsAtTheWindowsSize) {
  vis->start();
  vis->window()->resize(500, 220);
  ASSERT_TRUE(wait_for([&] { return vis->last_frame().size() == QSize(500, 220); }));
  // No tracks: the single-curve view.
  EXPECT_TRUE(vis->last_tracks().tracks.empty());
}

}  // namespace
}  // namespace ondula

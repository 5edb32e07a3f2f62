#include "viz/scene.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace ondula {
namespace {

using namespace viz_palette;

template <typename T>
std::vector<T> all(const Scene& s) {
  std::vector<T> out;
  for (const SceneItem& item : s.items)
    if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
  return out;
}

std::vector<std::string> texts(const Scene& s) {
  std::vector<std::string> out;
  for (const auto& t : all<scene::Text>(s))
    out.push_back(t.text);
  return out;
}

// A smooth one-cycle table: 127.5 + 127.5 sin(2 pi i / n).
std::vector<double> sine_lut(int n = 512) {
  std::vector<double> lut;
  for (int i = 0; i < n; ++i)
    lut.push_back(sin01(static_cast<double>(i) / n));
  return lut;
}

RendererState agg_state(std::vector<AggTrack> tracks, double now = 2.0) {
  RendererState s = make_renderer_state(0.0);
  s.tr_agg = TracksAgg{std::move(tracks), 127.5, now};
  return s;
}

constexpr int W = 860, H = 360;  // mid_y 180, x_center 430, v = 180 / 255

TEST(VizScene, BeforeAnySnapshotOneStillSineAtTheStartInstant) {
  const RendererState s = make_renderer_state(5.0);
  const Scene a = build_scene(s, W, H, 7.0);
  EXPECT_EQ(a.background, kColorBg);
  ASSERT_EQ(all<scene::Polyline>(a).size(), 1u);
  ASSERT_EQ(all<scene::Circle>(a).size(), 1u);
  EXPECT_EQ(all<scene::Circle>(a)[0].center, (Px{430, 180}));  // sin at a whole second: mid
  EXPECT_EQ(all<scene::Circle>(a)[0].color, kColors[0]);
  EXPECT_EQ(texts(a), std::vector<std::string>{
                          "speed=1.00  amp=128  off=128  tracks=1  spread=1.00  phase_off=0°"});
  EXPECT_EQ(all<scene::Text>(a)[0].pos, (Px{10, H - 20}));
  // The picture holds while the clock moves.
  EXPECT_EQ(all<scene::Polyline>(build_scene(s, W, H, 9.3))[0].points,
            all<scene::Polyline>(a)[0].points);
}

TEST(VizScene, WithoutAFrameTimeTheSingleCurveScrollsWithTheClock) {
  RendererState s = make_renderer_state(5.0);
  s.last_frame_time.reset();
  EXPECT_EQ(all<scene::Circle>(build_scene(s, W, H, 3.0))[0].center.y, 180);
  EXPECT_EQ(all<scene::Circle>(build_scene(s, W, H, 3.25))[0].center.y, 180 - 90);  // sine peak
  s.last_frame_time = 0.0;  // zero counts as absent too
  EXPECT_EQ(all<scene::Circle>(build_scene(s, W, H, 3.75))[0].center.y, 180 + 90);
}

TEST(VizScene, AxesAndTimeScale) {
  RendererState s = make_renderer_state(4.0);
  s.speed = 0.25;
  s.offset = 255.0;
  const Scene sc = build_scene(s, 800, H, 0.0);
  const auto lines = all<scene::Line>(sc);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].from, (Px{0, 180}));
  EXPECT_EQ(lines[0].to, (Px{800, 180}));
  EXPECT_EQ(lines[0].color, kColorCard);
  EXPECT_EQ(lines[1].from, (Px{0, 90}));  // offset 255: a quarter of the height above the middle
  EXPECT_EQ(lines[1].color, kColorAccent);
  // One second to the right of the centre is a quarter cycle later at speed 0.25. With offset
  // 255 the curve is clamped at the top for its upper half.
  const auto pts = all<scene::Polyline>(sc)[0].points;
  ASSERT_EQ(pts.size(), 400u);
  EXPECT_EQ(pts[280], (Px{560, 90}));
  EXPECT_EQ(pts[120], (Px{240, 180}));  // a quarter cycle earlier: 255 - 127.5 -> middle
}

TEST(VizScene, CurveCountFollowsGroupSizeAndHint) {
  struct Case {
    std::int64_t group_size;
    std::optional<std::int64_t> hint;
    std::size_t curves;
  };
  for (const Case& c : {Case{5, 3, 3}, {0, {}, 1}, {5, 0, 5}, {5, {}, 5}, {2, 7, 2}, {5, -1, 1}}) {
    RendererState s = make_renderer_state(1.0);
    s.group_size = c.group_size;
    s.tracks_hint = c.hint;
    const Scene sc = build_scene(s, W, H, 0.0);
    const auto circles = all<scene::Circle>(sc);
    ASSERT_EQ(circles.size(), c.curves) << c.group_size;
    for (std::size_t i = 0; i < circles.size(); ++i)
      EXPECT_EQ(circles[i].color, kColors[i % 8]);
    EXPECT_NE(texts(sc)[0].find(fmt::format("tracks={} ", c.curves)), std::string::npos);
  }
}

TEST(VizScene, EmptyOrMissingAggregateGivesTheSingleCurveView) {
  RendererState s = agg_state({});
  EXPECT_EQ(texts(build_scene(s, W, H, 0.0)).size(), 1u);  // the info line
  s.tr_agg.reset();
  EXPECT_EQ(texts(build_scene(s, W, H, 0.0)).size(), 1u);
}

TEST(VizScene, LanesArePhasedAndTinted) {
  AggTrack t{.label = "PAN", .color = {0, 200, 200}, .lut = sine_lut(), .lanes = 12};
  t.phase_spread = 1.0;
  const Scene sc = build_scene(agg_state({t}), W, H, 0.0);
  const auto circles = all<scene::Circle>(sc);
  ASSERT_EQ(circles.size(), 12u);
  ASSERT_EQ(all<scene::Polyline>(sc).size(), 12u);
  // Each lane its own shade, from lighter to darker, none black.
  EXPECT_EQ(circles[0].color, (Rgb{102, 222, 222}));  // 0.4 of the way to white
  EXPECT_EQ(circles[11].color, (Rgb{0, 89, 89}));     // 0.45 of the colour, truncated
  std::set<std::tuple<int, int, int>> shades;
  for (const auto& c : circles) {
    shades.insert({c.color.r, c.color.g, c.color.b});
    EXPECT_GT(c.color.g, 60);
  }
  EXPECT_EQ(shades.size(), 12u);
  EXPECT_EQ(member_shade({0, 200, 200}, 0, 1), (Rgb{0, 200, 200}));  // a lone one keeps it
  // now = 2.0: lane g sits at phase g / 12 of the sine.
  for (int g : {0, 3, 6, 9}) {
    const double level = sin01(g / 12.0);
    EXPECT_NEAR(circles[g].center.y, 180 - (level - 127.5) * 180.0 / 255.0, 1.0) << g;
  }
}

TEST(VizScene, LaneCountAndSpreadAreClamped) {
  AggTrack t{.lut = sine_lut(), .phase_spread = 1.0, .lanes = 4};
  auto polys = [&](double spread, int lanes) {
    AggTrack u = t;
    u.phase_spread = spread;
    u.lanes = lanes;
    std::vector<std::vector<Px>> out;
    for (const auto& p : all<scene::Polyline>(build_scene(agg_state({u}), W, H, 0.0)))
      out.push_back(p.points);
    return out;
  };
  EXPECT_EQ(polys(1.5, 4), polys(1.0, 4));
  EXPECT_EQ(polys(-0.2, 4), polys(0.0, 4));
  EXPECT_NE(polys(0.5, 4), polys(0.0, 4));
  EXPECT_EQ(polys(1.0, 0).size(), 1u);
  EXPECT_EQ(polys(1.0, -3), polys(1.0, 1));
}

TEST(VizScene, LegendListsTenOfElevenTracks) {
  std::vector<AggTrack> tracks;
  for (int i = 0; i < 11; ++i)
    tracks.push_back({.label = fmt::format("T{}", i), .color = {i, 0, 0}, .lut = {1.0, 2.0}});
  tracks[3].lut.clear();  // listed, not drawn
  const Scene sc = build_scene(agg_state(tracks), W, H, 0.0);
  EXPECT_EQ(all<scene::Polyline>(sc).size(), 10u);
  const auto rects = all<scene::Rect>(sc);
  ASSERT_EQ(rects.size(), 10u);
  const auto labels = texts(sc);
  ASSERT_EQ(labels.size(), 10u);
  EXPECT_EQ(labels.front(), "T0");
  EXPECT_EQ(labels.back(), "T9");
  EXPECT_EQ(rects[3].color, (Rgb{3, 0, 0}));
  EXPECT_EQ((std::array{rects[1].x, rects[1].y, rects[1].w, rects[1].h}),
            (std::array{10, 28, 12, 8}));
  EXPECT_EQ(all<scene::Text>(sc)[1].pos, (Px{28, 26}));
  // The legend is painted last, in a column of its own: no curve reaches into it.
  EXPECT_TRUE(std::holds_alternative<scene::Text>(sc.items.back()));
  const int legend_right = kLegendX + kLegendLabelDx + 4 * kLegendCharWidth;
  for (const auto& p : all<scene::Polyline>(sc))
    for (const Px& point : p.points)
      ASSERT_GT(point.x, legend_right);
  for (const auto& c : all<scene::Circle>(sc))
    EXPECT_GT(c.center.x - c.radius, legend_right);
}

TEST(VizScene, LevelsScaleByAmpAndOffsetAndClamp) {
  struct Case {
    double lut0, amp, offset;
    int y;
  };
  // One-entry tables give flat lines; level 255 is 90 px above the middle.
  for (const Case& c : {Case{255, 127.5, 127.5, 90},
                        {255, 63.75, 127.5, 135},
                        {255, 127.5, 250, 90},
                        {0, 127.5, 127.5, 270},
                        {127.5, 0, 0, 270}}) {
    const Scene sc = build_scene(
        agg_state({AggTrack{.lut = {c.lut0}, .amp = c.amp, .offset = c.offset}}), W, H, 0.0);
    const auto points = all<scene::Polyline>(sc)[0].points;
    for (const Px& p : points)
      ASSERT_EQ(p.y, c.y) << c.lut0 << " " << c.amp << " " << c.offset;
    // The curves stand right of the legend's column (four characters' room for no label).
    const int x0 = kLegendX + kLegendLabelDx + 4 * kLegendCharWidth + 10;
    EXPECT_EQ(all<scene::Circle>(sc)[0].center, (Px{x0 + (W - x0) / 2, c.y}));
    EXPECT_EQ(points.front().x, x0);
  }
}

TEST(VizScene, NarrowSurfacesDrawMarkersOnly) {
  for (int w : {0, 1, 2, 3}) {
    const Scene sc = build_scene(agg_state({AggTrack{.lut = sine_lut()}}), w, H, 0.0);
    EXPECT_EQ(all<scene::Polyline>(sc).size(), w == 3 ? 1u : 0u) << w;
    EXPECT_EQ(all<scene::Circle>(sc).size(), 1u) << w;
  }
}

TEST(VizScene, NegativeTimesAndPhasesWrapTowardNegativeInfinity) {
  const AggTrack t{.lut = sine_lut(), .phase_offset_deg = -725.0};
  const auto points = [&](double now) {
    return all<scene::Polyline>(build_scene(agg_state({t}, now), W, H, 0.0))[0].points;
  };
  const auto neg = points(-3.25);
  const auto pos = points(6.75);  // ten whole cycles later: the same picture
  ASSERT_EQ(neg.size(), pos.size());
  for (std::size_t i = 0; i < neg.size(); ++i) {
    EXPECT_NEAR(neg[i].y, pos[i].y, 1) << i;
    if (i > 0) {
      EXPECT_LE(std::abs(neg[i].y - neg[i - 1].y), 15) << "continuous at " << i;
    }
  }
}

TEST(VizScene, Helpers) {
  EXPECT_EQ(mod1(-0.25), 0.75);
  EXPECT_EQ(mod1(-1e-20), 0.0);
  EXPECT_EQ(mod1(INFINITY), 0.0);
  EXPECT_EQ(lut_sample({}, 0.3), 127.5);
  EXPECT_EQ(lut_sample({42.0}, 0.3), 42.0);
  EXPECT_EQ(lut_sample({0.0, 100.0}, 0.25), 50.0);
  EXPECT_EQ(lut_sample({0.0, 100.0}, 0.75), 50.0);  // wraps from the last entry to the first
  EXPECT_EQ(lut_sample({0.0, 100.0}, -0.25), 50.0);
  EXPECT_EQ(tint({255, 100, 3}, 0.5), (Rgb{127, 50, 1}));
  EXPECT_EQ(tint({255, 100, 3}, -0.02), (Rgb{0, 0, 0}));
  EXPECT_EQ(tint({255, 100, 3}, 2.0), (Rgb{255, 200, 6}));
}

}  // namespace
}  // namespace ondula

#include "viz/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace ondula {
namespace {

using namespace viz_palette;

// Whole pixels, truncated toward zero; far-off or undefined coordinates are pinned so that the
// conversion stays defined and painters can clip.
int px(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 1 << 24;
  return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// x mod 1 toward negative infinity, as mod1, without a library call on the common path: the
// curves evaluate it once per point.
double frac(double x) {
  if (std::abs(x) < 4.0e15) {
    double r = x - static_cast<double>(static_cast<long long>(x));
    if (r < 0.0) r += 1.0;
    return r < 1.0 ? r : 0.0;
  }
  return mod1(x);
}

// The curve shape: a sample table, or the fallback sine when there is none. `u` is in [0, 1).
struct Shape {
  const std::vector<double>* lut = nullptr;
  double operator()(double u) const {
    if (!lut) return sin01(u);
    const std::size_t n = lut->size();
    if (n <= 1) return n ? (*lut)[0] : 127.5;
    return Table{lut->data(), static_cast<std::int64_t>(n)}(u);
  }

  // A table of two entries or more, looked up without the checks above.
  struct Table {
    const double* lut;
    std::int64_t n;  // signed: converts to and from a double in one instruction
    double operator()(double u) const {
      const double x = u * static_cast<double>(n);
      std::int64_t i0 = static_cast<std::int64_t>(x);
      if (i0 >= n) i0 = 0;  // u just below 1 rounded up
      const std::int64_t i1 = i0 + 1 == n ? 0 : i0 + 1;
      const double t = x - static_cast<double>(i0);
      return lut[i0] * (1.0 - t) + lut[i1] * t;
    }
  };
};

// The curves' area: from x0 (right of the legend) to the surface's right edge, full height.
struct Geometry {
  int w, h, x0, mid_y, x_center;
  double v;  // pixels per level unit

  Geometry(int width, int height, int left = 0)
      : w(width),
        h(height),
        x0(std::clamp(left, 0, std::max(0, width))),
        mid_y(height / 2),
        x_center(x0 + (width - x0) / 2),
        v((height / 2.0) / 255.0) {}

  int y_of(double level) const { return px(mid_y - (level - 127.5) * v); }
};

// Level 0..255 of a curve: offset + amp * (y01 - 0.5) * 2 with y01 = 0.5 + (s - 127.5) / 255,
// that is offset + gain * (s - 127.5) with gain = amp * 2 / 255, for the shape sample s at the
// cycle position u in [0, 1).
template <typename S>
double curve_level(const S& shape, double gain, double offset, double u) {
  const double level = offset + gain * (shape(u) - 127.5);
  if (level >= 0.0) return level > 255.0 ? 255.0 : level;
  return level < 0.0 ? 0.0 : 127.5;  // nan: the middle
}

struct Curve {
  Shape shape;
  double speed, amp, offset, phi;
  Rgb color;
};

// The points at x = x0, x0 + 2, x0 + 4, ...: the cycle position advances by the same fraction from
// one point to the next, so it is stepped instead of reducing each product (the drift over a row of
// points is far below a pixel). `u` and `step` are in [0, 1).
template <typename S>
void curve_points(std::vector<Px>& points, const S& shape, double gain, double offset, double u,
                  double step, const Geometry& g) {
  const double mid_y = g.mid_y;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double level = curve_level(shape, gain, offset, u);
    points[i] = {g.x0 + static_cast<int>(2 * i), static_cast<int>(mid_y - (level - 127.5) * g.v)};
    u += step;
    if (u >= 1.0) u -= 1.0;
  }
}

// The polyline over every second column (when it has two points at least) and the marker at
// the centre column. The instant at column x is t_now + (x - x_center) / 160; the per-curve
// parts of speed * t + phi / 2 pi are taken out of the loop, which runs for every point.
void draw_curve(Scene& scene, const Geometry& g, double t_now, const Curve& c) {
  const double at_centre = c.speed * t_now + c.phi / kTau;
  const double per_pixel = c.speed / kPxPerSecond;
  const double gain = c.amp * 2.0 / 255.0;
  const int n = (g.w - g.x0 + 1) / 2;
  if (n >= 2) {
    std::vector<Px> points(static_cast<std::size_t>(n));
    const double u = frac(at_centre + per_pixel * (g.x0 - g.x_center));
    const double step = frac(per_pixel * 2.0);
    if (c.shape.lut && c.shape.lut->size() > 1)
      curve_points(
          points, Shape::Table{c.shape.lut->data(), static_cast<std::int64_t>(c.shape.lut->size())},
          gain, c.offset, u, step, g);
    else
      curve_points(points, c.shape, gain, c.offset, u, step, g);
    scene.items.emplace_back(scene::Polyline{std::move(points), c.color, 2});
  }
  const double now_level = curve_level(c.shape, gain, c.offset, frac(at_centre));
  scene.items.emplace_back(scene::Circle{{g.x_center, g.y_of(now_level)}, 5, c.color});
}

double lane_phase(double phase_offset_deg, double phase_spread, int lane, int lanes) {
  const double base = lanes > 1 ? kTau * lane / lanes : 0.0;
  return phase_offset_deg * std::numbers::pi / 180.0 + phase_spread * base;
}

void draw_axes(Scene& scene, const Geometry& g, double offset_level) {
  scene.items.emplace_back(scene::Line{{g.x0, g.mid_y}, {g.w, g.mid_y}, kColorCard, 1});
  const int y = g.y_of(offset_level);
  scene.items.emplace_back(scene::Line{{g.x0, y}, {g.w, y}, kColorAccent, 1});
}

double instant(std::optional<double> given, double clock_now) {
  return given && *given != 0.0 ? *given : clock_now;
}

// The legend's column at the left, wide enough for its longest label (an estimate: the scene
// knows no font): the curves start right of it. A surface less than three times as wide keeps
// its whole width for the curves, the legend above them.
int legend_width(const TracksAgg& agg, int width) {
  std::size_t chars = 4;
  for (std::size_t i = 0; i < agg.tracks.size() && i < static_cast<std::size_t>(kLegendMax); ++i)
    chars = std::max(chars, agg.tracks[i].label.size());
  const int wanted = kLegendX + kLegendLabelDx + static_cast<int>(chars) * kLegendCharWidth + 10;
  return width >= 3 * wanted ? wanted : 0;
}

void draw_agg(Scene& scene, const Geometry& whole, const TracksAgg& agg, double clock_now) {
  const Geometry g(whole.w, whole.h, legend_width(agg, whole.w));
  const double t_now = instant(std::optional<double>(agg.now), clock_now);
  draw_axes(scene, g, agg.offset_line);
  struct Entry {
    const std::string* label;
    Rgb color;
  };
  std::vector<Entry> legend;
  for (const AggTrack& t : agg.tracks) {
    legend.push_back({&t.label, t.color});
    if (t.lut.empty()) continue;
    const int lanes = std::max(1, t.lanes);
    const double spread = std::clamp(t.phase_spread, 0.0, 1.0);
    for (int lane = 0; lane < lanes; ++lane) {
      const Rgb color = member_shade(t.color, lane, lanes);
      draw_curve(scene, g, t_now,
                 {Shape{&t.lut}, t.speed, t.amp, t.offset,
                  lane_phase(t.phase_offset_deg, spread, lane, lanes), color});
    }
  }
  int y = 10;
  for (std::size_t i = 0; i < legend.size() && i < kLegendMax; ++i, y += 16) {
    scene.items.emplace_back(scene::Rect{kLegendX, y + 2, 12, 8, legend[i].color});
    scene.items.emplace_back(
        scene::Text{{kLegendX + kLegendLabelDx, y}, *legend[i].label, kColorText});
  }
}

void draw_legacy(Scene& scene, const Geometry& g, const RendererState& s, double clock_now) {
  const double t_now = instant(s.last_frame_time, clock_now);
  const double spread = std::clamp(s.phase_spread, 0.0, 1.0);
  std::int64_t curves = std::max<std::int64_t>(1, s.group_size);
  if (s.tracks_hint && *s.tracks_hint != 0)
    curves = std::max<std::int64_t>(1, std::min(curves, *s.tracks_hint));
  draw_axes(scene, g, s.offset);
  const Shape shape{s.lut.empty() ? nullptr : &s.lut};
  const int n = static_cast<int>(curves);
  for (int c = 0; c < n; ++c) {
    draw_curve(scene, g, t_now,
               {shape, s.speed, s.amp, s.offset, lane_phase(s.phase_offset_deg, spread, c, n),
                kColors[c % std::size(kColors)]});
  }
  scene.items.emplace_back(scene::Text{
      {10, g.h - 20},
      fmt::format(
          "speed={:.2f}  amp={:.0f}  off={:.0f}  tracks={}  spread={:.2f}  phase_off={:.0f}°",
          s.speed, s.amp, s.offset, n, spread, s.phase_offset_deg),
      kColorText});
}

}  // namespace

double mod1(double x) {
  const double r = x - std::floor(x);
  return r >= 0.0 && r < 1.0 ? r : 0.0;  // 1.0 from rounding tiny negatives; nan from inf
}

double lut_sample(const std::vector<double>& lut, double u) {
  const std::size_t n = lut.size();
  if (n == 0) return 127.5;
  if (n == 1) return lut[0];
  const double x = mod1(u) * static_cast<double>(n);
  const double fl = std::floor(x);
  const std::size_t i0 = static_cast<std::size_t>(fl) % n;
  const std::size_t i1 = (i0 + 1) % n;
  const double t = x - fl;
  return lut[i0] * (1.0 - t) + lut[i1] * t;
}

double sin01(double u) {
  return 127.5 + 127.5 * std::sin(kTau * mod1(u));
}

Rgb tint(const Rgb& c, double k) {
  const auto ch = [k](int v) {
    const double x = std::trunc(v * k);
    return static_cast<int>(std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 255.0));
  };
  return {ch(c.r), ch(c.g), ch(c.b)};
}

Rgb member_shade(const Rgb& c, int index, int count) {
  if (count <= 1) return c;
  // From lighter (toward white) to darker, evenly: the first is the lightest, none is black.
  const double t = std::clamp(static_cast<double>(index) / (count - 1), 0.0, 1.0);
  const double s = 0.5 - t;
  if (s >= 0.0) {
    const double k = s * 0.8;  // up to 0.4 of the way to white
    const auto up = [k](int v) { return static_cast<int>(std::lround(v + (255 - v) * k)); };
    return {up(c.r), up(c.g), up(c.b)};
  }
  return tint(c, 1.0 + s * 1.1);  // down to 0.45 of the colour
}

Scene build_scene(const RendererState& state, int width, int height, double clock_now) {
  Scene scene{std::max(0, width), std::max(0, height), kColorBg, {}};
  const Geometry g(scene.width, scene.height);
  if (state.tr_agg && !state.tr_agg->tracks.empty())
    draw_agg(scene, g, *state.tr_agg, clock_now);
  else
    draw_legacy(scene, g, state, clock_now);
  return scene;
}

}  // namespace ondula

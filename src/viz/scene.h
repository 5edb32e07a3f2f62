#pragma once

#include <string>
#include <variant>
#include <vector>

#include "model/tracks.h"
#include "viz/renderer_state.h"

namespace ondula {

// A picture as a list of drawing primitives in painting order, in whole-pixel coordinates with
// the origin top-left. The SDL renderer and the classic visualizer paint the same Scenes.
struct Px {
  int x = 0, y = 0;
  friend bool operator==(const Px&, const Px&) = default;
};

namespace scene {
struct Line {
  Px from, to;
  Rgb color;
  int width = 1;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Polyline {  // open
  std::vector<Px> points;
  Rgb color;
  int width = 1;
  friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Circle {  // filled
  Px center;
  int radius = 0;
  Rgb color;
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Rect {  // filled
  int x = 0, y = 0, w = 0, h = 0;
  Rgb color;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Text {  // top-left at `pos`, anti-aliased, no background
  Px pos;
  std::string text;
  Rgb color;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace scene

using SceneItem =
    std::variant<scene::Line, scene::Polyline, scene::Circle, scene::Rect, scene::Text>;

struct Scene {
  int width = 0, height = 0;
  Rgb background;
  std::vector<SceneItem> items;
  friend bool operator==(const Scene&, const Scene&) = default;
};

// The renderer's palette, the child's own constants. A namespace of their own keeps them apart
// from the main window's theme colours of the same names.
namespace viz_palette {
inline constexpr Rgb kColorBg{11, 22, 35};
inline constexpr Rgb kColorCard{22, 32, 50};
inline constexpr Rgb kColorAccent{254, 121, 0};
inline constexpr Rgb kColorText{220, 220, 230};
inline constexpr Rgb kColors[] = {{0, 255, 255}, {255, 0, 255}, {0, 200, 255},   {255, 120, 0},
                                  {160, 255, 0}, {255, 0, 120}, {120, 180, 255}, {255, 200, 0}};
}  // namespace viz_palette

inline constexpr double kPxPerSecond = 160.0;
inline constexpr int kLegendMax = 10;
// The legend's column: its swatches at kLegendX, labels kLegendLabelDx further, an estimated
// kLegendCharWidth pixels a character.
inline constexpr int kLegendX = 10;
inline constexpr int kLegendLabelDx = 18;
inline constexpr int kLegendCharWidth = 7;

// The aggregate view when `state` holds an aggregate with tracks, else the single-curve view, on
// a surface of width x height pixels. `clock_now` is the renderer's own monotonic reading, used
// where the state gives no instant.
Scene build_scene(const RendererState& state, int width, int height, double clock_now);

// Building blocks, exposed for tests.
double mod1(double x);  // in [0, 1), toward negative infinity
double lut_sample(const std::vector<double>& lut, double u);
double sin01(double u);
Rgb tint(const Rgb& c, double k);
// The shade of member `index` of `count` (a group's targets, a track's lanes): each its own, from
// lighter than `c` to darker, none black; `c` itself for a lone one.
Rgb member_shade(const Rgb& c, int index, int count);

}  // namespace ondula

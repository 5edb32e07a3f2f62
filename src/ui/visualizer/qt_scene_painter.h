#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <vector>

#include "viz/scene.h"

namespace ondula {

// The renderer's text font for Qt: "Menlo", else "Consolas", else DejaVu Sans Mono (the stand-in
// installed here), at 14 pixels.
QFont scene_font();

// Paints a Scene with QPainter, the same primitives the renderer child paints: straight
// (aliased) lines and polylines of the given widths, filled discs and rectangles, and
// anti-aliased text without background, its top-left corner at the text's position.
void paint_scene(QPainter& painter, const Scene& scene, const QFont& font = scene_font());

// An aliased polyline of `width` pixels written straight into a 32-bit image (RGB32 or
// ARGB32_Premultiplied with an opaque colour): each pixel of the one-pixel line is widened to a
// square of `width` pixels centred as QPainter centres a square-capped pen of that width, so
// the pixels are those paint_scene paints but for a pixel here and there at sharp joins. It
// costs a small fraction of QPainter's stroking of a wide pen.
void draw_polyline_pixels(QImage& image, const std::vector<Px>& points, QRgb color, int width);

// Paints Scenes frame after frame into one image, keeping what does not move between frames:
// the items under the first curve (background, axes) and those over the last one (legend,
// labels) are painted once into layers of their own and painted again only when they change;
// each frame copies the layer under, draws the curves and their markers, and lays the layer
// over on top. The picture is paint_scene's.
class LayeredScenePainter {
 public:
  explicit LayeredScenePainter(QFont font = scene_font());

  // Paints `scene` into `image`, which is (re)made at the scene's size in RGB32 when needed.
  void paint(QImage& image, const Scene& scene);

  // How often each layer was painted anew, for tests.
  int under_paints() const { return under_paints_; }
  int over_paints() const { return over_paints_; }

 private:
  const QFont font_;
  Scene under_scene_;  // the items the layer under was painted from, with the size
  Scene over_scene_;
  QImage under_;
  QImage over_;
  QRect over_area_;  // where the layer over has anything
  int under_paints_ = 0;
  int over_paints_ = 0;
};

}  // namespace ondula

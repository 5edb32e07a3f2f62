/*
 * Paints a Scene's items with QPainter and writes wide aliased polylines straight into 32-bit
 * pixels. paint_scene fills the background and runs every item through paint_item.
 * LayeredScenePainter splits the items into three runs: those before the first curve, those from
 * the first curve through the last one, and those after it. It caches the first and last runs as
 * images, keyed by the sub-scene each was painted from. Each frame copies the cached lower image,
 * draws the middle run, and lays the used area of the upper image on top.
 */
#include "ui/visualizer/qt_scene_painter.h"

#include <QFontMetrics>
#include <QPolygon>
#include <algorithm>
#include <cstdlib>

namespace ondula {
namespace {

QColor qcolor(const Rgb& c) {
  // Each channel saturates at 0 or 255; for example, an r of 300 paints as 255.
  return QColor(std::clamp(c.r, 0, 255), std::clamp(c.g, 0, 255), std::clamp(c.b, 0, 255));
}

bool is_curve(const SceneItem& item) {
  return std::holds_alternative<scene::Polyline>(item) ||
         std::holds_alternative<scene::Circle>(item);
}

void paint_item(QPainter& painter, const SceneItem& item, QPolygon& polygon) {
  if (const auto* l = std::get_if<scene::Line>(&item)) {
    painter.setPen(QPen(qcolor(l->color), l->width, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(l->from.x, l->from.y, l->to.x, l->to.y);
  } else if (const auto* p = std::get_if<scene::Polyline>(&item)) {
    // A polyline of fewer than two points paints nothing. The caller's polygon is reused across
    // items, so resize keeps its storage.
    if (p->points.size() < 2) return;
    polygon.resize(static_cast<int>(p->points.size()));
    for (std::size_t i = 0; i < p->points.size(); ++i)
      polygon[static_cast<int>(i)] = QPoint(p->points[i].x, p->points[i].y);
    painter.setPen(QPen(qcolor(p->color), p->width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPolyline(polygon);
  } else if (const auto* c = std::get_if<scene::Circle>(&item)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(c->color));
    painter.drawEllipse(QPoint(c->center.x, c->center.y), c->radius, c->radius);
    // The brush is cleared so the disc's fill does not carry over to shapes painted after it.
    painter.setBrush(Qt::NoBrush);
  } else if (const auto* r = std::get_if<scene::Rect>(&item)) {
    painter.fillRect(r->x, r->y, r->w, r->h, qcolor(r->color));
  } else if (const auto* t = std::get_if<scene::Text>(&item)) {
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(qcolor(t->color));
    // The box only anchors the text at pos, top-left aligned. item_area measures with the same box
    // and flags, so the painted text and its measured area agree.
    painter.drawText(QRect(t->pos.x, t->pos.y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(t->text));
  }
}

// The area an item paints, as far as the layer over needs it.
QRect item_area(const SceneItem& item, const QFontMetrics& metrics) {
  if (const auto* r = std::get_if<scene::Rect>(&item)) return QRect(r->x, r->y, r->w, r->h);
  if (const auto* t = std::get_if<scene::Text>(&item))
    return metrics
        .boundingRect(QRect(t->pos.x, t->pos.y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop,
                      QString::fromStdString(t->text))
        .adjusted(-2, -2, 2, 2);  // anti-aliased edges
  if (const auto* l = std::get_if<scene::Line>(&item)) {
    // For example, width 3 from (10,5) to (20,5) gives pad 4, and the area (6,1)-(24,9).
    const int pad = l->width + 1;
    return QRect(QPoint(std::min(l->from.x, l->to.x), std::min(l->from.y, l->to.y)),
                 QPoint(std::max(l->from.x, l->to.x), std::max(l->from.y, l->to.y)))
        .adjusted(-pad, -pad, pad, pad);
  }
  // Polylines and circles fall here. paint clips this to the layer, so such an item makes the
  // whole layer count as used.
  return QRect(0, 0, 1 << 20, 1 << 20);  // anything else: everywhere
}

}  // namespace

QFont scene_font() {
  QFont font;
  font.setFamilies({"Menlo", "Consolas", "DejaVu Sans Mono"});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(14);
  return font;
}

void paint_scene(QPainter& painter, const Scene& scene, const QFont& font) {
  painter.save();
  // Geometry is aliased; Text items switch on text anti-aliasing themselves in paint_item.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(0, 0, scene.width, scene.height, qcolor(scene.background));
  painter.setFont(font);
  QPolygon polygon;
  for (const SceneItem& item : scene.items)
    paint_item(painter, item, polygon);
  painter.restore();
}

void draw_polyline_pixels(QImage& image, const std::vector<Px>& points, QRgb color, int width) {
  // Pixels are written as QRgb words, so only 32-bit images are touched; a single point or none
  // draws nothing.
  if (points.size() < 2 || image.depth() != 32) return;
  const int w = image.width();
  const int h = image.height();
  const int pen = std::max(1, width);
  // QPainter's aliased square pen of width n covers n pixels across the line, from n / 2 before
  // it: rows y - 1 and y for n = 2.
  const int lo = -(pen / 2);
  // The offsets for each pen width are: pen 3 gives lo -1 and hi 1 (x-1..x+1); pen 2 gives -1..0;
  // pen 1 gives 0..0. A width of 0 or less is drawn as 1.
  const int hi = lo + pen - 1;
  // The stride is in pixels: bytesPerLine may include row padding, so rows are not assumed to be w
  // pixels apart.
  const qsizetype stride = image.bytesPerLine() / 4;
  auto* bits = reinterpret_cast<QRgb*>(image.bits());
  // The alpha is forced to opaque, so the same value is also a valid premultiplied pixel in
  // ARGB32_Premultiplied.
  const QRgb opaque = color | 0xff000000u;
  const auto stamp = [&](int x, int y) {
    // The square is clipped to the image, so points near or past the edges write only in-range
    // pixels.
    const int x0 = std::max(0, x + lo), x1 = std::min(w - 1, x + hi);
    const int y0 = std::max(0, y + lo), y1 = std::min(h - 1, y + hi);
    for (int yy = y0; yy <= y1; ++yy) {
      QRgb* row = bits + yy * stride;
      for (int xx = x0; xx <= x1; ++xx)
        row[xx] = opaque;
    }
  };
  // A shared vertex is stamped twice, as the end of one segment and the start of the next; the
  // result is the same.
  for (std::size_t i = 1; i < points.size(); ++i) {
    int x = points[i - 1].x, y = points[i - 1].y;
    const int x1 = points[i].x, y1 = points[i].y;
    // Segments wholly off the image are skipped; the others are walked whole (the points of a
    // curve lie within a few pixels of the image).
    if ((x < lo && x1 < lo) || (x > w + hi && x1 > w + hi) || (y < lo && y1 < lo) ||
        (y > h + hi && y1 > h + hi))
      continue;
    // This is an all-octant Bresenham walk in which err tracks both axes. For example, from (0,0)
    // to (3,1): dx 3, dy -1, err 2. It stamps (0,0), (1,0), (2,1) and (3,1).
    const int dx = std::abs(x1 - x), sx = x < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y), sy = y < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      stamp(x, y);
      if (x == x1 && y == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
}

LayeredScenePainter::LayeredScenePainter(QFont font) : font_(std::move(font)) {}

void LayeredScenePainter::paint(QImage& image, const Scene& scene) {
  // For example, items [Rect, Line, Polyline, Text, Circle, Text] give a lower run of Rect and
  // Line, a middle of Polyline, Text and Circle, and an upper run of the last Text. With no curve,
  // first_curve is end: everything is lower, and the middle and upper runs are empty.
  const auto first_curve = std::find_if(scene.items.begin(), scene.items.end(), is_curve);
  const auto after_last_curve =
      std::find_if(scene.items.rbegin(), scene.items.rend(), is_curve).base();
  const bool has_curves = first_curve != scene.items.end();
  const auto under_end = first_curve;
  const auto over_begin = has_curves ? after_last_curve : scene.items.end();

  Scene under{scene.width, scene.height, scene.background,
              std::vector<SceneItem>(scene.items.begin(), under_end)};
  // The lower image is repainted only when its sub-scene (size, background and items) differs from
  // the cached one, or on the first call. std::max keeps a zero-size scene from making a null
  // image.
  if (under != under_scene_ || under_.isNull()) {
    under_ = QImage(std::max(1, scene.width), std::max(1, scene.height), QImage::Format_RGB32);
    QPainter painter(&under_);
    paint_scene(painter, under, font_);
    under_scene_ = std::move(under);
    ++under_paints_;
  }
  Scene over{scene.width, scene.height, scene.background,
             std::vector<SceneItem>(over_begin, scene.items.end())};
  // The upper layer follows the same rule with its own cache. It starts transparent, so only its
  // items cover the lower image.
  if (over != over_scene_ || over_.isNull()) {
    over_ = QImage(std::max(1, scene.width), std::max(1, scene.height),
                   QImage::Format_ARGB32_Premultiplied);
    over_.fill(Qt::transparent);
    QPainter painter(&over_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font_);
    QPolygon polygon;
    const QFontMetrics metrics(font_);
    // over_area_ becomes the union of the areas of every upper item, starting empty.
    over_area_ = QRect();
    for (const SceneItem& item : over.items) {
      paint_item(painter, item, polygon);
      over_area_ |= item_area(item, metrics);
    }
    // The area is clipped to the layer, so item_area's fallback becomes exactly the layer rect.
    over_area_ &= over_.rect();
    over_scene_ = std::move(over);
    ++over_paints_;
  }

  // Copied into the image's own pixels: no new image each frame.
  if (image.size() != under_.size() || image.format() != QImage::Format_RGB32)
    image = QImage(under_.size(), QImage::Format_RGB32);
  // Both images have the same size and the RGB32 format, so their byte layouts match and one flat
  // copy moves every row.
  std::copy_n(under_.constBits(), under_.sizeInBytes(), image.bits());

  // The painter is begun only when a non-polyline item or the upper layer needs it, so frames
  // whose middle run is only polylines never start one.
  QPainter painter;
  QPolygon polygon;
  for (auto it = under_end; it != over_begin; ++it) {
    if (const auto* p = std::get_if<scene::Polyline>(&*it)) {
      // The colour is clamped per channel, as qcolor does.
      const Rgb& c = p->color;
      draw_polyline_pixels(
          image, p->points,
          qRgb(std::clamp(c.r, 0, 255), std::clamp(c.g, 0, 255), std::clamp(c.b, 0, 255)),
          p->width);
      continue;
    }
    if (!painter.isActive()) {
      painter.begin(&image);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setFont(font_);
    }
    paint_item(painter, *it, polygon);
  }
  // Only the used part of the upper layer is composited; an empty area skips the draw.
  if (!over_area_.isEmpty()) {
    if (!painter.isActive()) painter.begin(&image);
    painter.drawImage(over_area_.topLeft(), over_, over_area_);
  }
}

}  // namespace ondula

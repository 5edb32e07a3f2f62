#include "ui/visualizer/qt_scene_painter.h"

#include <QPolygon>

namespace ondula {
namespace {

QColor qcolor(const Rgb& c) {
  return QColor(std::clamp(c.r, 0, 255), std::clamp(c.g, 0, 255), std::clamp(c.b, 0, 255));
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
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(0, 0, scene.width, scene.height, qcolor(scene.background));
  painter.setFont(font);
  QPolygon polygon;
  for (const SceneItem& item : scene.items) {
    if (const auto* l = std::get_if<scene::Line>(&item)) {
      painter.setPen(QPen(qcolor(l->color), l->width, Qt::SolidLine, Qt::SquareCap));
      painter.drawLine(l->from.x, l->from.y, l->to.x, l->to.y);
    } else if (const auto* p = std::get_if<scene::Polyline>(&item)) {
      if (p->points.size() < 2) continue;
      polygon.resize(static_cast<int>(p->points.size()));
      for (std::size_t i = 0; i < p->points.size(); ++i)
        polygon[static_cast<int>(i)] = QPoint(p->points[i].x, p->points[i].y);
      painter.setPen(QPen(qcolor(p->color), p->width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
      painter.drawPolyline(polygon);
    } else if (const auto* c = std::get_if<scene::Circle>(&item)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(qcolor(c->color));
      painter.drawEllipse(QPoint(c->center.x, c->center.y), c->radius, c->radius);
      painter.setBrush(Qt::NoBrush);
    } else if (const auto* r = std::get_if<scene::Rect>(&item)) {
      painter.fillRect(r->x, r->y, r->w, r->h, qcolor(r->color));
    } else if (const auto* t = std::get_if<scene::Text>(&item)) {
      painter.setRenderHint(QPainter::TextAntialiasing, true);
      painter.setPen(qcolor(t->color));
      painter.drawText(QRect(t->pos.x, t->pos.y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop,
                       QString::fromStdString(t->text));
    }
  }
  painter.restore();
}

}  // namespace ondula

#include "ui/icons.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ondula {
namespace {

// 24 x 24 drawings; "C" stands for the colour.
const char* svg_body(Icon icon) {
  switch (icon) {
    case Icon::save:  // a floppy disk
      return R"(<path d="M4 3h13l4 4v14H3V3z" fill="none" stroke="C" stroke-width="2"
        stroke-linejoin="round"/><rect x="7" y="3" width="9" height="6" fill="none" stroke="C"
        stroke-width="2"/><rect x="7" y="13" width="10" height="8" fill="C"/>)";
    case Icon::trash:
      return R"(<path d="M3 6h18M9 6V3h6v3M6 6l1 15h10l1-15M10 10v8M14 10v8" fill="none"
        stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
    case Icon::play_pause:
      return R"(<path d="M2 5l10 7-10 7z" fill="C"/><rect x="14" y="5" width="3" height="14"
        fill="C"/><rect x="19" y="5" width="3" height="14" fill="C"/>)";
    case Icon::mute:  // a speaker, crossed out
      return R"(<path d="M2 9h4l6-5v16l-6-5H2z" fill="C"/><path d="M15 9l6 6M21 9l-6 6"
        fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    case Icon::apply:
      return R"(<path d="M5 4l15 8-15 8z" fill="C"/>)";
    case Icon::replace:  // a circling arrow
      return R"(<path d="M19 12a7 7 0 1 1-2.05-4.95" fill="none" stroke="C" stroke-width="2"
        stroke-linecap="round"/><path d="M20 3v6h-6z" fill="C"/>)";
  }
  return "";
}

}  // namespace

QIcon make_icon(Icon icon, const char* color) {
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)";
  svg += QByteArray(svg_body(icon)).replace("\"C\"", QByteArray("\"") + color + "\"");
  svg += "</svg>";
  QSvgRenderer renderer(svg);
  QIcon out;
  for (const int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    out.addPixmap(pixmap);
  }
  return out;
}

}  // namespace ondula

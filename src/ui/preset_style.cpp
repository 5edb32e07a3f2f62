#include "ui/preset_style.h"

#include <fmt/format.h>

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <cmath>

#include "ui/theme.h"

namespace ondula::pm {

std::string font_css(double points, bool bold) {
  const std::string size = scaling() ? fmt::format("{}px", std::lround(points * *scaling()))
                                     : fmt::format("{}pt", points);
  return fmt::format("font-family: \"{}\"; font-size: {}; font-weight: {};", ui_font_family(), size,
                     bold ? 700 : 400);
}

QLabel* make_label(QWidget* parent, const QString& text, const char* color, const char* background,
                   double points, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(
      QString::fromStdString(fmt::format("QLabel {{ background-color: {}; color: {}; {} }}",
                                         background, color, font_css(points, bold))));
  return l;
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* background,
                         const char* color, bool bold) {
  auto* b = new QPushButton(text, parent);
  b->setStyleSheet(QString::fromStdString(fmt::format(
      "QPushButton {{ background-color: {}; color: {}; border: none; padding: 6px 12px; {} }}"
      "QPushButton:focus {{ border: 2px solid {}; padding: 4px 10px; }}",
      background, color, font_css(10, bold), kColorText)));
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

void paint_frame(QFrame* frame, const char* color) {
  frame->setProperty("cardBackground", color);
  // A frame the keyboard can reach (a card) shows the focus ring in the accent colour.
  frame->setStyleSheet(
      QString::fromStdString(fmt::format("QFrame#{0} {{ background-color: {1}; border: none; }}"
                                         "QFrame#{0}:focus {{ border: 2px solid {2}; }}",
                                         frame->objectName().toStdString(), color, kColorAccent)));
}

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace ondula::pm

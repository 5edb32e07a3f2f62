#include "ui/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// Badges are plain labels with their own colours, outside the named styles.
void paint_badge(QLabel* badge, const char* text, const char* background) {
  badge->setText(text);
  badge->setStyleSheet(QString("QLabel { background-color: %1; color: %2; padding: 3px 10px; "
                               "font-family: \"%3\"; font-size: %4; font-weight: 700; }")
                           .arg(background, kColorText, QString::fromStdString(ui_font_family()),
                                QString::fromStdString(css_font_size(10))));
}

}  // namespace

StatusBar::StatusBar(QWidget* parent)
    : QFrame(parent), badge_osc(new QLabel(this)), badge_lfo(new QLabel(this)) {
  set_style_name(this, "card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(badge_osc);
  row->addWidget(badge_lfo);
  row->addStretch(1);
  column->addLayout(row);
  column->addSpacing(8);
  column->addWidget(make_separator(this));
  set_osc(false);
  set_lfo(false);
}

void StatusBar::set_osc(bool enabled) {
  if (enabled) {
    paint_badge(badge_osc, "OSC OUT: ON", "#2f7d32");
  } else {
    paint_badge(badge_osc, "OSC OUT: OFF", "#3a4a62");
  }
}

void StatusBar::set_lfo(bool running) {
  if (running) {
    paint_badge(badge_lfo, "LFO: RUN", "#2563eb");
  } else {
    paint_badge(badge_lfo, "LFO: PAUSED", "#6e5c2e");
  }
}

}  // namespace ondula

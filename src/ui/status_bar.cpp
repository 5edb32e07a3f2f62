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
    : QFrame(parent), osc_badge_(new QLabel(this)), lfo_badge_(new QLabel(this)) {
  set_style_name(this, "card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(osc_badge_);
  row->addWidget(lfo_badge_);
  row->addStretch(1);
  column->addLayout(row);
  column->addSpacing(8);
  column->addWidget(make_separator(this));
  set_osc(false);
  set_lfo(false);
}

void StatusBar::set_osc(bool enabled) {
  if (enabled) {
    paint_badge(osc_badge_, "OSC OUT: ON", "#2f7d32");
  } else {
    paint_badge(osc_badge_, "OSC OUT: OFF", "#3a4a62");
  }
}

void StatusBar::set_lfo(bool running) {
  if (running) {
    paint_badge(lfo_badge_, "LFO: RUN", "#2563eb");
  } else {
    paint_badge(lfo_badge_, "LFO: PAUSED", "#6e5c2e");
  }
}

}  // namespace ondula

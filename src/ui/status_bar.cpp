#include "ui/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// Amber: readable on the card colour, and not the red of an error box.
constexpr const char* kColorWarning = "#f2b33d";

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
    : QFrame(parent),
      osc_badge_(new QLabel(this)),
      lfo_badge_(new QLabel(this)),
      output_label_(new QLabel(this)),
      remote_label_(new QLabel(this)),
      warning_label_(new QLabel(this)),
      no_targets_label_(new QLabel("No targets: add some under Attributes, or load a look", this)) {
  set_style_name(this, "card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(osc_badge_);
  row->addWidget(lfo_badge_);
  row->addSpacing(8);
  row->addWidget(output_label_);
  row->addSpacing(8);
  row->addWidget(remote_label_);
  row->addSpacing(8);
  // Before the warning: it stays until targets come, where a warning goes after a while.
  no_targets_label_->setStyleSheet(
      QString("QLabel { color: %1; font-weight: 700; }").arg(kColorWarning));
  row->addWidget(no_targets_label_);
  row->addSpacing(8);
  // The warning takes the rest of the row and is cut short there: the strip stays one line.
  warning_label_->setStyleSheet(QString("QLabel { color: %1; }").arg(kColorWarning));
  warning_label_->setMinimumWidth(0);
  warning_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(warning_label_, 100);
  row->addStretch(1);  // the badges keep their size while no warning shows
  column->addLayout(row);
  column->addSpacing(8);
  column->addWidget(make_separator(this));
  set_osc(OscOutState::off);
  set_lfo(false);
  show_output(false, 0.0, 0.0);
  show_remote(false, 0, "not started");
  show_warning({});
  show_no_targets(false);
}

void StatusBar::show_output(bool running, double ticks_per_s, double messages_per_s) {
  output_label_->setText(running ? QString("Output: %1 ticks/s, %2 msg/s")
                                       .arg(ticks_per_s, 0, 'f', 1)
                                       .arg(messages_per_s, 0, 'f', 0)
                                 : QString("Output: idle"));
}

void StatusBar::show_remote(bool listening, long long port, const QString& off_reason) {
  remote_label_->setText(listening ? QString("Remote: listening on %1").arg(port)
                                   : QString("Remote: off (%1)").arg(off_reason));
}

void StatusBar::show_warning(const QString& line) {
  warning_label_->setToolTip(line);
  warning_label_->setVisible(!line.isEmpty());
  const int room = std::max(0, warning_label_->width());
  warning_label_->setText(
      room > 0 ? warning_label_->fontMetrics().elidedText(line, Qt::ElideRight, room) : line);
}

void StatusBar::show_destinations(const QString& lines) {
  osc_badge_->setToolTip(lines);
}

void StatusBar::show_no_targets(bool no_targets) {
  no_targets_label_->setVisible(no_targets);
}

void StatusBar::set_osc(OscOutState state) {
  switch (state) {
    case OscOutState::off:
      paint_badge(osc_badge_, "OSC OUT: OFF", "#3a4a62");
      break;
    case OscOutState::idle:
      paint_badge(osc_badge_, "OSC OUT: IDLE", "#5a6472");
      break;
    case OscOutState::sending:
      paint_badge(osc_badge_, "OSC OUT: SENDING", "#2f7d32");
      break;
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

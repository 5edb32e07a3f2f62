#include "ui/controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "model/value.h"
#include "ui/theme.h"

namespace ondula {

int char_width(const QWidget* widget, int chars, int extra) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + extra;
}

// --- FloatSlider ------------------------------------------------------------------------------

FloatSlider::FloatSlider(double from_in, double to_in, double resolution, QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      from_(from_in),
      to_(to_in),
      scale_(1.0 / resolution),
      value_(from_in) {
  from_code_ = true;
  setRange(to_steps(from_), to_steps(to_));
  setSingleStep(std::max(1, (maximum() - minimum()) / 100));
  setPageStep(std::max(1, (maximum() - minimum()) / 10));
  setValue(minimum());
  from_code_ = false;
  connect(this, &QSlider::valueChanged, this, [this](int steps) {
    if (from_code_) return;
    value_ = steps / scale_;
    emit value_shown(value_);
    emit edited(value_);
  });
}

int FloatSlider::to_steps(double value) const {
  if (std::isnan(value)) return minimum();
  return static_cast<int>(
      std::lround(std::clamp(value, std::min(from_, to_), std::max(from_, to_)) * scale_));
}

void FloatSlider::set_value(double value) {
  value_ = value;
  from_code_ = true;
  setValue(to_steps(value));
  from_code_ = false;
  emit value_shown(value_);
}

void FloatSlider::edit(double value) {
  set_value(value);
  emit edited(value_);
}

void FloatSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QPoint pos = event->position().toPoint();
    if (!handle.contains(pos)) {
      const QRect groove =
          style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
      const int span = std::max(1, groove.width() - handle.width());
      const int x = pos.x() - groove.x() - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, opt.upsideDown));
    }
  }
  // The handle is now under the pointer, so the press starts a drag from there.
  QSlider::mousePressEvent(event);
}

// --- TextSpinBox ------------------------------------------------------------------------------

TextSpinBox::TextSpinBox(int from_in, int to_in, QWidget* parent)
    : QAbstractSpinBox(parent), from_(from_in), to_(to_in) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

QString TextSpinBox::text() const {
  return lineEdit()->text();
}

void TextSpinBox::set_text(const QString& text) {
  lineEdit()->setText(text);
}

void TextSpinBox::stepBy(int steps) {
  std::int64_t current = from_ - steps;  // not a whole number: the first step lands on `from`
  try {
    current = Value(text().toStdString()).to_integer();
  } catch (const NotANumber&) {
  }
  const std::int64_t next = std::clamp<std::int64_t>(current + steps, from_, to_);
  set_text(QString::number(next));
}

QValidator::State TextSpinBox::validate(QString&, int&) const {
  return QValidator::Acceptable;  // whatever is typed stays; the owner reads it
}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

// --- Chooser ----------------------------------------------------------------------------------

Chooser::Chooser(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  lineEdit()->setReadOnly(true);
  lineEdit()->installEventFilter(this);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  connect(this, &QComboBox::activated, this, [this](int index) {
    const QString picked_text = itemText(index);
    setEditText(picked_text);  // also when the list's current entry was not the shown text
    emit picked(picked_text);
  });
}

QString Chooser::text() const {
  return currentText();
}

void Chooser::set_text(const QString& text) {
  const QSignalBlocker block(this);
  const int index = findText(text);
  if (index >= 0) setCurrentIndex(index);
  setEditText(text);
}

void Chooser::set_choices(const QStringList& choices) {
  const QString shown = text();
  const QSignalBlocker block(this);
  clear();
  addItems(choices);
  set_text(shown);
}

QStringList Chooser::choices() const {
  QStringList out;
  for (int i = 0; i < count(); ++i)
    out << itemText(i);
  return out;
}

bool Chooser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress && isEnabled()) {
    showPopup();
    return true;
  }
  return QComboBox::eventFilter(watched, event);
}

void Chooser::paintEvent(QPaintEvent* event) {
  QComboBox::paintEvent(event);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const QRectF box =
      style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
  const QPointF c = box.center();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(isEnabled() ? kColorAccent : "#999999"));
  painter.drawPolygon(QPolygonF(
      {QPointF(c.x() - 4, c.y() - 2), QPointF(c.x() + 4, c.y() - 2), QPointF(c.x(), c.y() + 3)}));
}

}  // namespace ondula

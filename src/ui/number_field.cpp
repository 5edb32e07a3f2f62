#include "ui/number_field.h"

#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/controls.h"
#include "ui/field_keys.h"
#include "ui/scrolling.h"

namespace ondula {

NumberField::NumberField(FloatSlider* slider, const NumberFormat& format, QWidget* parent)
    : QDoubleSpinBox(parent), slider_(slider) {
  // A point for the decimals whatever the desktop's language: a lighting desk's numbers.
  setLocale(QLocale::c());
  setDecimals(format.decimals);
  setRange(std::min(slider->from(), slider->to()), std::max(slider->from(), slider->to()));
  setSingleStep(format.step);
  setSuffix(format.suffix);
  // Typing routes nothing until Return (or leaving the field); each arrow or notch routes.
  setKeyboardTracking(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  setAccelerated(false);
  setFocusPolicy(Qt::StrongFocus);
  setProperty(kOwnWheelWhenFocused, true);
  setValue(slider->value_f());
  // Esc shows the value again in place of what was typed, and leaves the field.
  give_letters_to_window(
      lineEdit(), [this] { lineEdit()->setText(prefix() + textFromValue(value()) + suffix()); });

  connect(slider, &FloatSlider::value_shown, this, [this](double value) {
    if (std::isnan(value)) return;
    from_slider_ = true;
    setValue(value);
    from_slider_ = false;
  });
  connect(this, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    if (from_slider_) return;
    slider_->edit(value);
  });
}

QString NumberField::body_of(const QString& text) const {
  QString body = text.trimmed();
  const QString unit = suffix().trimmed();
  if (!unit.isEmpty() && body.endsWith(unit)) body.chop(unit.size());
  return body.trimmed();
}

std::optional<double> NumberField::number_in(const QString& text) const {
  bool ok = false;
  const double value = locale().toDouble(body_of(text), &ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QValidator::State NumberField::validate(QString& text, int& pos) const {
  const QValidator::State state = QDoubleSpinBox::validate(text, pos);
  if (state != QValidator::Invalid) return state;
  // A number outside the range, or with more decimals than shown, may be typed: Return clamps
  // and rounds it (fixup). So may the start of one, a sign or a point.
  if (number_in(text)) return QValidator::Intermediate;
  const QString body = body_of(text);
  return body.isEmpty() || body == "-" || body == "+" || body == "." || body == "-."
             ? QValidator::Intermediate
             : QValidator::Invalid;
}

void NumberField::fixup(QString& text) const {
  if (const auto value = number_in(text)) {
    text = prefix() + textFromValue(std::clamp(*value, minimum(), maximum())) + suffix();
    return;
  }
  QDoubleSpinBox::fixup(text);
}

void NumberField::wheelEvent(QWheelEvent* event) {
  // Scrolling the window over a field must not change a value: the wheel steps only the field
  // the operator is in.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QDoubleSpinBox::wheelEvent(event);
}

}  // namespace ondula

#pragma once

#include <QDoubleSpinBox>
#include <QString>
#include <optional>

namespace ondula {

class FloatSlider;

// How a slider's number reads: its unit after the number, the decimals shown and the step of
// one wheel notch or arrow key.
struct NumberFormat {
  int decimals = 2;
  double step = 0.01;
  QString suffix;  // " Hz", "°", or none for 0-255 and 0-1
};

// The number field beside a slider: it shows the slider's value in the label's unit, and an
// operator edit in it (Return after typing, the arrow keys, the wheel while it has the focus)
// moves the slider and routes exactly as a drag would. A typed value outside the slider's range
// is clamped, and the field shows what was taken.
class NumberField : public QDoubleSpinBox {
  Q_OBJECT

 public:
  NumberField(FloatSlider* slider, const NumberFormat& format, QWidget* parent = nullptr);

 protected:
  QValidator::State validate(QString& text, int& pos) const override;
  void fixup(QString& text) const override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // `text` without its unit and the blanks around.
  QString body_of(const QString& text) const;
  // The number in `text` without its unit, if it is one.
  std::optional<double> number_in(const QString& text) const;

  FloatSlider* slider_;
  bool from_slider_ = false;
};

}  // namespace ondula

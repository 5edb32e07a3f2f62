#pragma once

// Input widgets with the behaviour the editing panels rely on: a slider that carries a real value
// and tells operator edits from values set by code, a spin box that keeps whatever text is typed,
// and a pick-only chooser that can show a text outside its list.

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QSlider>
#include <QString>
#include <QStringList>

class QMouseEvent;
class QPaintEvent;

namespace ondula {

// Width in pixels of `chars` average characters of the widget's font, plus `extra` for frames and
// inner spacing.
int char_width(const QWidget* widget, int chars, int extra = 16);

// A horizontal slider over the real range from..to, with no readout. Qt sliders are integer, so
// the range runs on a fine integer scale (`resolution` per step) and the value is kept as a real:
// a value set by code is kept exactly, even outside the range, which the handle then shows
// clamped. A press on the trough jumps the handle to the pointer and starts a drag there.
class FloatSlider : public QSlider {
  Q_OBJECT

 public:
  FloatSlider(double from, double to, double resolution, QWidget* parent = nullptr);

  double value_f() const { return value_; }
  // Sets the value from code: the handle moves and `edited` is not emitted.
  void set_value(double value);
  // An operator edit made elsewhere (the number field beside it): sets the value as a drag
  // would, and emits `edited`.
  void edit(double value);
  double from() const { return from_; }
  double to() const { return to_; }

 signals:
  // Every change the operator makes (drag, click, keys), with the new value.
  void edited(double value);
  // Every change of the value, by the operator or by code.
  void value_shown(double value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int to_steps(double value) const;

  const double from_;
  const double to_;
  const double scale_;  // steps per unit
  double value_;
  bool from_code_ = false;
};

// A spin box whose text is whatever the operator typed, read by its owner when it needs it; the
// range limits the arrows only. An arrow on a text that is not a whole number starts at `from`.
class TextSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  TextSpinBox(int from, int to, QWidget* parent = nullptr);

  QString text() const;
  void set_text(const QString& text);
  void stepBy(int steps) override;
  int from() const { return from_; }
  int to() const { return to_; }

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  StepEnabled stepEnabled() const override;

 private:
  const int from_;
  const int to_;
};

// A pick-only combo box whose shown text is set freely by code, in or out of its list (a style
// read from a path may be one the list lacks). The operator can only pick from the list; a press
// anywhere on it opens the list. Its arrow is a triangle in the accent colour (grey when
// disabled): style sheets cannot colour the native one.
class Chooser : public QComboBox {
  Q_OBJECT

 public:
  explicit Chooser(QWidget* parent = nullptr);

  QString text() const;
  // Shows `text`; emits nothing.
  void set_text(const QString& text);
  // Replaces the list and keeps the shown text.
  void set_choices(const QStringList& choices);
  QStringList choices() const;

 signals:
  // The operator picked an entry (also the one already shown).
  void picked(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ondula

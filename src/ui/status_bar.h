#pragma once

#include <QFrame>

class QLabel;

namespace ondula {

// The strip of two status badges at the top of the main window: OSC output and LFO state.
class StatusBar : public QFrame {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);

  void set_osc(bool enabled);
  void set_lfo(bool running);

  const QLabel* osc_badge() const { return osc_badge_; }
  const QLabel* lfo_badge() const { return lfo_badge_; }

 private:
  QLabel* osc_badge_;
  QLabel* lfo_badge_;
};

}  // namespace ondula

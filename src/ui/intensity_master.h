#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ondula {

class Backend;
class FloatSlider;
class NumberField;
class StateFollower;

// The intensity master and the blackout: a slider with its number field (0-100 %), a Blackout
// button (Ctrl+B, from any window of the program) and a mark that says plainly while blackout is
// on. Both scale the intensity groups alone; positions and colours keep moving. A thin view: the
// values are the backend's, and it follows their changes from anywhere (StateFollower).
//
// UI thread only; the backend must outlive it.
class IntensityMaster : public QWidget {
  Q_OBJECT

 public:
  explicit IntensityMaster(Backend& backend, QWidget* parent = nullptr);
  ~IntensityMaster() override;

  struct Widgets {
    QPointer<FloatSlider> level;
    QPointer<NumberField> field;
    QPointer<QPushButton> blackout;
    QPointer<QLabel> mark;  // shown while blackout is on
  };
  const Widgets& widgets() const { return widgets_; }

  void refresh();
  void toggle_blackout();

 private:
  Backend& backend_;
  Widgets widgets_;
  StateFollower* follower_;
};

}  // namespace ondula

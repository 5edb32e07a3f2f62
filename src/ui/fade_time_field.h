#pragma once

#include <QPointer>
#include <QWidget>

class QDoubleSpinBox;

namespace ondula {

class Backend;
class StateFollower;

// The preset manager's fade time: every recall that names no fade of its own (a card
// double-clicked, a remote apply without one) fades over it; 0 jumps. It shows and writes the
// backend's value, and follows it when it changes elsewhere.
//
// UI thread only; the backend must outlive it.
class FadeTimeField : public QWidget {
  Q_OBJECT

 public:
  explicit FadeTimeField(Backend& backend, QWidget* parent = nullptr);
  ~FadeTimeField() override;

  QDoubleSpinBox* field() const;
  void refresh();

 private:
  Backend& backend_;
  QPointer<QDoubleSpinBox> field_;
  bool showing_ = false;  // set while refresh() writes the field, so that is not an edit
  StateFollower* follower_;
};

}  // namespace ondula

#include "ui/fade_time_field.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "core/backend.h"
#include "ui/state_follower.h"
#include "ui/widgets.h"

namespace ondula {

FadeTimeField::FadeTimeField(Backend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend), follower_(nullptr) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  field_ = new QDoubleSpinBox(this);
  // The field's range is the slider range of the table's row; longer fades come from remote.
  field_->setRange(0.0, 60.0);
  field_->setDecimals(1);
  field_->setSingleStep(0.5);
  field_->setSuffix(" s");
  field_->setKeyboardTracking(false);  // one write per value typed, at Return or when leaving
  field_->setToolTip(
      "Fade of a recall: each target goes from what it plays to the look's over "
      "this time; 0 jumps");
  row->addWidget(label_for("Fade", field_, this));
  row->addWidget(field_);
  connect(field_, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
    if (showing_) return;
    guarded([&] { backend_.set_fade_time(seconds); });
  });
  follower_ = new StateFollower(
      backend_,
      [this](const std::vector<Change>& batch) {
        if (std::ranges::any_of(batch,
                                [](const Change& c) { return c.address == "/ondula/effect/fade"; }))
          guarded([this] { refresh(); });
      },
      this);
  refresh();
}

FadeTimeField::~FadeTimeField() {
  delete follower_;  // unsubscribes: no batch comes after
}

QDoubleSpinBox* FadeTimeField::field() const {
  return field_;
}

void FadeTimeField::refresh() {
  if (field_->hasFocus()) return;  // being typed in
  showing_ = true;
  field_->setValue(backend_.real("/ondula/effect/fade"));
  showing_ = false;
}

}  // namespace ondula

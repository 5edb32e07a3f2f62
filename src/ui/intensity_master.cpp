#include "ui/intensity_master.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

#include "core/backend.h"
#include "ui/controls.h"
#include "ui/number_field.h"
#include "ui/state_follower.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {

IntensityMaster::IntensityMaster(Backend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend), follower_(nullptr) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  widgets_.level = new FloatSlider(0.0, 1.0, 0.001, this);
  widgets_.level->setMinimumWidth(80);
  widgets_.level->setToolTip("Scales every intensity group (dimmers); positions and colours stay");
  widgets_.field =
      new NumberField(widgets_.level, {.decimals = 3, .step = 0.01, .suffix = {}}, this);
  widgets_.field->setToolTip("Master intensity, 0 to 1: type it and press Enter");
  widgets_.blackout = new QPushButton("Blackout", this);
  widgets_.blackout->setCheckable(true);
  widgets_.blackout->setToolTip(
      "Blackout (Ctrl+B): every intensity group at 0, everything else keeps moving");
  widgets_.mark = new QLabel("BLACKOUT", this);
  widgets_.mark->setStyleSheet(
      QString("QLabel { color: white; background-color: #c62828; font-weight: bold; "
              "padding: 2px 8px; border-radius: 3px; }"));
  widgets_.mark->setToolTip("Blackout is on: the intensity groups are at 0");
  QLabel* label = label_for("Master intensity", widgets_.level, this);
  set_accessible_name(widgets_.field, label->text());
  row->addWidget(label);
  row->addWidget(widgets_.level, 1);
  row->addWidget(widgets_.field);
  row->addWidget(widgets_.blackout);
  row->addWidget(widgets_.mark);

  connect(widgets_.level, &FloatSlider::edited, this,
          [this](double value) { guarded([&] { backend_.set_master_intensity(value); }); });
  connect(widgets_.blackout, &QPushButton::clicked, this,
          [this] { guarded([this] { toggle_blackout(); }); });
  // A blackout is wanted at once, whichever window of the program has the focus.
  auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
  key->setContext(Qt::ApplicationShortcut);
  connect(key, &QShortcut::activated, this, [this] { guarded([this] { toggle_blackout(); }); });

  follower_ = new StateFollower(
      backend_,
      [this](const std::vector<Change>& batch) {
        const bool mine = std::ranges::any_of(batch, [](const Change& change) {
          return change.address == "/ondula/master/intensity" ||
                 change.address == "/ondula/master/blackout";
        });
        if (mine) guarded([this] { refresh(); });
      },
      this);
  refresh();
}

IntensityMaster::~IntensityMaster() {
  delete follower_;  // unsubscribes: no batch comes after
}

void IntensityMaster::refresh() {
  if (!widgets_.level->isSliderDown())
    widgets_.level->set_value(backend_.real("/ondula/master/intensity"));
  const bool on = backend_.flag("/ondula/master/blackout");
  widgets_.blackout->setChecked(on);
  widgets_.mark->setVisible(on);
}

void IntensityMaster::toggle_blackout() {
  backend_.set_master_blackout(!backend_.flag("/ondula/master/blackout"));
  refresh();
}

}  // namespace ondula

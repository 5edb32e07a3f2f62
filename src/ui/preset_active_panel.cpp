// PresetManagerUI's active panel: one row per applied effect, with sliders for its quick values.
#include <fmt/format.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "ui/flow_layout.h"
#include "ui/preset_manager.h"
#include "ui/preset_style.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

int slider_position(const QuickSlider& s, double value) {
  return static_cast<int>(std::lround(value / s.step));
}

double slider_value(const QuickSlider& s, int position) {
  // Divide by the inverse step when it is whole: 250 / 100.0 is exactly 2.5, 250 * 0.01 is not.
  if (s.step < 1.0) return position / std::round(1.0 / s.step);
  return position * s.step;
}

const QuickSlider* find_slider(const std::string& key) {
  for (const auto& s : kQuickSliders) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

QString slider_text(const QuickSlider& s, int position) {
  return QString::number(slider_value(s, position), 'f', s.step < 1.0 ? 2 : 0);
}

}  // namespace

void PresetManagerUI::refresh_active_panel() {
  if (!widgets_.active_panel) return;
  auto* layout = static_cast<QVBoxLayout*>(widgets_.active_panel->layout());
  pm::clear_layout(layout);
  widgets_.active_rows.clear();
  row_sliders_.clear();
  layout->addStretch(1);
  if (lib_.active().empty()) {
    QLabel* empty =
        pm::make_label(widgets_.active_panel, "(empty)", pm::kColorText, pm::kColorBg, 10);
    empty->setObjectName("emptyActive");
    empty->setContentsMargins(10, 6, 10, 6);
    layout->insertWidget(layout->count() - 1, empty);
    return;
  }
  for (const std::string& name : lib_.active_names_for_display()) {
    QFrame* row = render_active_row(name, lib_.active().at(name));
    layout->insertSpacing(layout->count() - 1, 6);
    layout->insertWidget(layout->count() - 1, row);
    layout->insertSpacing(layout->count() - 1, 6);
    widgets_.active_rows[name] = row;
  }
}

QFrame* PresetManagerUI::render_active_row(const std::string& name, const ParamSet& quick) {
  auto* row = new QFrame(widgets_.active_panel);
  row->setObjectName("activeRow");
  pm::paint_frame(row, pm::kColorCard);
  auto* v = new QVBoxLayout(row);
  v->setContentsMargins(0, 0, 0, 8);
  v->setSpacing(0);

  QLabel* title = pm::make_label(row, qs(name), pm::kColorAccent, pm::kColorCard, 9, true);
  title->setContentsMargins(8, 6, 0, 2);
  v->addWidget(title);

  // Five 140 px sliders side by side are wider than a fifth of the window: they wrap.
  auto* sliders_box = new QFrame(row);
  sliders_box->setObjectName("sliders");
  pm::paint_frame(sliders_box, pm::kColorCard);
  auto* sliders = new FlowLayout(sliders_box, 0, 4);
  for (const QuickSlider& entry : kQuickSliders) {
    auto* cell_box = new QFrame(sliders_box);
    cell_box->setObjectName("sliderCell");
    pm::paint_frame(cell_box, pm::kColorCard);
    auto* cell = new QVBoxLayout(cell_box);
    cell->setContentsMargins(0, 0, 0, 0);
    cell->setSpacing(0);
    auto* heading = new QHBoxLayout;
    QLabel* label =
        pm::make_label(cell_box, QString::fromUtf8(entry.label), pm::kColorText, pm::kColorCard, 9);
    label->setContentsMargins(8, 0, 2, 0);
    heading->addWidget(label);
    heading->addStretch(1);

    auto* slider = new QSlider(Qt::Horizontal, cell_box);
    slider->setObjectName(QString("slider_") + entry.key);
    slider->setAccessibleName(label->text());
    label->setBuddy(slider);
    slider->setRange(slider_position(entry, entry.from), slider_position(entry, entry.to));
    const Value* v0 = quick.find(entry.key);
    slider->setValue(slider_position(entry, v0 ? v0->try_real().value_or(0.0) : 0.0));
    slider->setFixedWidth(140);
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setStyleSheet(qs(fmt::format(
        "QSlider {{ background-color: {0}; }}"
        "QSlider::groove:horizontal {{ background-color: {1}; height: 6px; border: none; }}"
        "QSlider::handle:horizontal {{ background-color: {2}; width: 10px; margin: -5px 0px; }}",
        pm::kColorCard, pm::kColorBg, pm::kColorText)));
    // The slider's value, shown beside its label.
    QLabel* value = pm::make_label(cell_box, slider_text(entry, slider->value()), pm::kColorText,
                                   pm::kColorCard, 8);
    value->setContentsMargins(2, 0, 8, 0);
    connect(slider, &QSlider::valueChanged, value,
            [value, entry](int position) { value->setText(slider_text(entry, position)); });
    heading->addWidget(value);
    cell->addLayout(heading);
    auto* slider_box = new QHBoxLayout;
    slider_box->setContentsMargins(8, 0, 8, 0);
    slider_box->addWidget(slider);
    cell->addLayout(slider_box);
    sliders->addWidget(cell_box);
    row_sliders_[name][entry.key] = slider;
  }
  v->addWidget(sliders_box);

  auto* buttons_row = new QHBoxLayout;
  buttons_row->setContentsMargins(8, 4, 8, 0);
  buttons_row->setSpacing(6);
  auto* reapply = pm::make_button(row, "Re-apply", pm::kColorAccent, pm::kColorCard);
  reapply->setObjectName("reapply");
  auto* remove = pm::make_button(row, "Remove", pm::kColorCard, pm::kColorDanger);
  remove->setObjectName("remove");
  buttons_row->addWidget(reapply);
  buttons_row->addWidget(remove);
  buttons_row->addStretch(1);
  v->addLayout(buttons_row);
  connect(reapply, &QPushButton::clicked, this,
          [this, name] { guarded([&] { reapply_row(name); }); });
  connect(remove, &QPushButton::clicked, this,
          [this, name] { guarded([&] { remove_row(name); }); });
  return row;
}

double PresetManagerUI::row_value(const std::string& name, const std::string& key) const {
  const QuickSlider* entry = find_slider(key);
  const auto row = row_sliders_.find(name);
  if (!entry || row == row_sliders_.end()) return 0.0;
  const auto slider = row->second.find(key);
  if (slider == row->second.end() || !slider->second) return 0.0;
  return slider_value(*entry, slider->second->value());
}

void PresetManagerUI::set_row_value(const std::string& name, const std::string& key, double value) {
  const QuickSlider* entry = find_slider(key);
  const auto row = row_sliders_.find(name);
  if (!entry || row == row_sliders_.end()) return;
  if (const auto slider = row->second.find(key); slider != row->second.end() && slider->second)
    slider->second->setValue(slider_position(*entry, value));
}

void PresetManagerUI::reapply_row(const std::string& name) {
  ParamSet quick;
  for (const QuickSlider& entry : kQuickSliders)
    quick.set(entry.key, row_value(name, entry.key));
  lib_.reapply(name, quick);
}

void PresetManagerUI::remove_row(const std::string& name) {
  lib_.remove_active(name);
}

}  // namespace ondula

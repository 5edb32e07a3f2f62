// The Generator section of the main window: the controls that shape the oscillator and a group's
// cycle in beats, and the routing of their edits to the selected targets, the active group or
// the global setters.
#include <fmt/format.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "base/quietly.h"
#include "core/backend.h"
#include "core/param_table.h"
#include "core/phase_pins.h"
#include "model/selection_summary.h"
#include "ui/controls.h"
#include "ui/main_ui.h"
#include "ui/number_field.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

using GlobalSetter = void (Backend::*)(const Value&);

// The number fields' forms: cycles per second, the 0-255 level scale, fractions 0-1, degrees.
const NumberFormat kHz{.decimals = 2, .step = 0.01, .suffix = " Hz"};
const NumberFormat kNoiserHz{.decimals = 2, .step = 0.1, .suffix = " Hz"};
const NumberFormat kLevel{.decimals = 1, .step = 1.0, .suffix = {}};
const NumberFormat kFraction{.decimals = 3, .step = 0.01, .suffix = {}};
const NumberFormat kDegrees{.decimals = 1, .step = 1.0, .suffix = QString::fromUtf8("\u00b0")};

// The Beats control's entry for "beats" 0: the group runs free on its speed.
constexpr const char* kFreeBeats = "free";

QString beats_text(double beats) {
  return beats > 0.0 ? QString::fromStdString(fmt::format("{}", beats)) : QString(kFreeBeats);
}

// The global setter of each routed parameter; phase_spread has its own rule.
GlobalSetter global_setter(std::string_view param) {
  static const std::pair<std::string_view, GlobalSetter> table[] = {
      {"wave", &Backend::set_wave},
      {"speed", &Backend::set_speed},
      {"amp", &Backend::set_amp},
      {"offset", &Backend::set_offset},
      {"env_rise", &Backend::set_env_rise},
      {"env_high", &Backend::set_env_high},
      {"env_fall", &Backend::set_env_fall},
      {"env_low", &Backend::set_env_low},
      {"blackout", &Backend::set_blackout},
      {"gate_blackout", &Backend::set_gate_blackout},
      {"noiser_enabled", &Backend::set_noiser_enabled},
      {"noiser_depth", &Backend::set_noiser_depth},
      {"noiser_rate", &Backend::set_noiser_rate},
      {"phase_offset_deg", &Backend::set_phase_offset_deg},
  };
  for (const auto& [name, setter] : table) {
    if (name == param) return setter;
  }
  return nullptr;
}

// The table's row of a key the Generator shows: every one of them is a row.
const ParamRow& table_row(std::string_view key) {
  const ParamRow* row = find_group_param(key);
  if (!row) throw std::logic_error(fmt::format("no parameter '{}' in the table", key));
  return *row;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

void MainUI::build_generator_section(QWidget* content, QVBoxLayout* layout) {
  QFrame* frame = make_frame(content, "card");
  layout->addWidget(frame);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(6, 0, 6, 0);
  grid->setHorizontalSpacing(12);  // 6 px right of the labels, 6 px left of the controls
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(1, 1);
  grid->setRowMinimumHeight(1, 8);  // row 1 stays empty

  const auto add_label = [&](int row, const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text), frame);
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    return label;
  };
  // A slider routes every operator change of its value, divided by `divisor`; the number field
  // beside it shows the value in the label's unit and takes a typed one. Its label and range are
  // the key's row of the table (the range times `divisor`), its first value the global one.
  const auto add_slider = [&](int row, const char* key, double resolution,
                              const NumberFormat& format, double divisor = 1.0) {
    const ParamRow& param = table_row(key);
    const ParamRange range = param.control.value_or(ParamRange{0.0, 1.0});
    QLabel* label = add_label(row, std::string(param.label));
    auto* slider = new FloatSlider(range.min * divisor, range.max * divisor, resolution, frame);
    slider->set_value(backend_.read(param.address).try_real().value_or(0.0) * divisor);
    grid->addWidget(slider, row, 1);
    auto* field = new NumberField(slider, format, frame);
    field->setFixedWidth(char_width(field, 9, 28));
    grid->addWidget(field, row, 2);
    label->setBuddy(slider);
    set_accessible_name(slider, label->text());
    set_accessible_name(field, label->text());
    number_fields_.push_back(field);
    const std::string name = key;
    connect(slider, &FloatSlider::edited, this, [this, name, divisor](double value) {
      guarded([&] { route(name, value / divisor); });
    });
    return QPointer<FloatSlider>(slider);
  };
  const auto add_separator = [&](int row) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 8, 0, 8);
    box->addWidget(make_separator(frame));
    grid->addLayout(box, row, 0, 1, 3);
  };
  // A check box routes when the operator toggles it, with its new state.
  const auto connect_check = [&](QCheckBox* check, const char* param) {
    const std::string name = param;
    connect(check, &QCheckBox::clicked, this,
            [this, name](bool on) { guarded([&] { route(name, on); }); });
  };

  QLabel* shape_label = add_label(0, std::string(table_row("wave").label));
  widgets_.shape_chooser = new Chooser(frame);
  shape_label->setBuddy(widgets_.shape_chooser);
  set_accessible_name(widgets_.shape_chooser, shape_label->text());
  widgets_.shape_chooser->set_choices({"curved", "linear"});
  widgets_.shape_chooser->set_text("curved");
  widgets_.shape_chooser->setFixedWidth(char_width(widgets_.shape_chooser, 10, 28));
  grid->addWidget(widgets_.shape_chooser, 0, 1, Qt::AlignLeft);
  connect(widgets_.shape_chooser, &Chooser::picked, this,
          [this](const QString& shape) { guarded([&] { set_shape(shape.toStdString()); }); });

  widgets_.speed_slider = add_slider(2, "speed", 0.001, kHz);
  widgets_.amp_slider = add_slider(3, "amp", 0.01, kLevel);
  widgets_.offset_slider = add_slider(4, "offset", 0.01, kLevel);
  add_separator(5);
  widgets_.env_rise_slider = add_slider(6, "env_rise", 0.001, kFraction);
  widgets_.env_high_slider = add_slider(7, "env_high", 0.001, kFraction);
  widgets_.env_fall_slider = add_slider(8, "env_fall", 0.001, kFraction);
  widgets_.env_low_slider = add_slider(9, "env_low", 0.001, kFraction);
  add_separator(10);

  widgets_.gate_check =
      new QCheckBox(QString::fromStdString(std::string(table_row("gate_blackout").label)), frame);
  widgets_.gate_check->setChecked(backend_.read("/ondula/gate").truthy());
  grid->addWidget(widgets_.gate_check, 11, 0, 1, 2, Qt::AlignLeft);
  connect_check(widgets_.gate_check, "gate_blackout");
  // Shown on the 0..255 scale, routed as a fraction.
  widgets_.blackout_slider = add_slider(12, "blackout", 0.01, kLevel, 255.0);
  add_separator(13);

  widgets_.noiser_check =
      new QCheckBox(QString::fromStdString(std::string(table_row("noiser_enabled").label)), frame);
  widgets_.noiser_check->setChecked(backend_.read("/ondula/noiser/enabled").truthy());
  auto* noiser_box = new QHBoxLayout;
  noiser_box->setContentsMargins(6, 0, 6, 0);  // 12 px with the column's own 6
  noiser_box->addWidget(widgets_.noiser_check);
  noiser_box->addStretch(1);
  grid->addLayout(noiser_box, 14, 1);
  connect_check(widgets_.noiser_check, "noiser_enabled");
  widgets_.noiser_depth_slider = add_slider(15, "noiser_depth", 0.001, kFraction);
  widgets_.noiser_rate_slider = add_slider(16, "noiser_rate", 0.01, kNoiserHz);
  add_separator(17);
  widgets_.phase_spread_slider = add_slider(18, "phase_spread", 0.001, kFraction);
  widgets_.phase_offset_slider = add_slider(19, "phase_offset_deg", 0.01, kDegrees);
  add_separator(20);

  // A group's cycle in beats of the tempo, or free on its speed. Groups have it, the global
  // generator does not: with nothing selected a pick changes nothing.
  QLabel* beats_label = add_label(21, std::string(table_row("beats").label));
  widgets_.beats_chooser = new Chooser(frame);
  beats_label->setBuddy(widgets_.beats_chooser);
  set_accessible_name(widgets_.beats_chooser, beats_label->text());
  widgets_.beats_chooser->set_choices({kFreeBeats, "0.25", "0.5", "1", "2", "4", "8", "16"});
  widgets_.beats_chooser->set_text(kFreeBeats);
  widgets_.beats_chooser->setFixedWidth(char_width(widgets_.beats_chooser, 10, 28));
  grid->addWidget(widgets_.beats_chooser, 21, 1, Qt::AlignLeft);
  connect(widgets_.beats_chooser, &Chooser::picked, this, [this](const QString& text) {
    guarded([&] { route("beats", text == kFreeBeats ? Value(0.0) : Value(text.toStdString())); });
  });

  // Whether the intensity master and the blackout act on the group: a mark of the group's own,
  // whatever part of it is selected (DIMMER and INTENSITY groups, and groups of INTENSITY paths,
  // are intensity without it).
  widgets_.intensity_check =
      new QCheckBox(QString::fromStdString(std::string(table_row("intensity").label)), frame);
  widgets_.intensity_check->setToolTip(
      "The intensity master and Blackout act on this group (DIMMER and INTENSITY groups, and "
      "groups of INTENSITY paths, are intensity without the tick)");
  // On the Beats row, in the number fields' column: both are the group's own, and the window has
  // no height to spare. A cell of its own, so the grid widens the column rather than letting the
  // tick cover the chooser in a narrow section.
  grid->addWidget(widgets_.intensity_check, 21, 2, Qt::AlignLeft);
  connect(widgets_.intensity_check, &QCheckBox::clicked, this, [this](bool on) {
    guarded([&] {
      if (!active_group_.empty()) backend_.set_param_for_attr(active_group_, "intensity", on);
    });
  });
}

// --- Routing ----------------------------------------------------------------------------------

std::vector<std::string> MainUI::edit_targets() const {
  if (!selected_uids_.empty() || active_group_.empty()) return selected_uids_;
  std::vector<std::string> targets;
  // A map that cannot be read gives no targets: the edit then goes to the group's own set, as
  // for a group without OSC targets.
  quietly([&] {
    std::vector<std::string> found;
    const AttributeMap attributes = backend_.get_attributes();
    if (const AttributeGroup* group = find_group(attributes, active_group_)) {
      for (const AttributeTarget& target : group->targets) {
        if (!is_osc_target(target)) continue;
        std::string ref = target_ref(target);
        if (!ref.empty()) found.push_back(std::move(ref));
      }
    }
    targets = std::move(found);
  });
  return targets;
}

bool MainUI::editing_whole_group() const {
  if (active_group_.empty()) return false;
  if (selected_uids_.empty()) return true;
  // The header's selection: every OSC target of the group, in its order.
  std::vector<std::string> all;
  quietly([&] {
    // A map that cannot be read leaves the edit per target, as for a part of the group.
    const AttributeMap attributes = backend_.get_attributes();
    if (const AttributeGroup* group = find_group(attributes, active_group_)) {
      for (const AttributeTarget& target : group->targets)
        if (is_osc_target(target)) all.push_back(target_ref(target));
    }
  });
  return all == selected_uids_;
}

void MainUI::route(std::string_view param, const Value& value) {
  if (param == "phase_spread") {
    spread_phase(value.try_real().value_or(0.0));
  } else if (editing_whole_group()) {
    // Through the group's name: every target of the group takes it, and a later write to the
    // group (a remote one too) still reaches them all.
    backend_.set_param_for_attr(active_group_, param, value);
  } else if (const std::vector<std::string> targets = edit_targets(); !targets.empty()) {
    for (const std::string& target : targets)
      backend_.set_param_for_attr(target, param, value);
  } else if (GlobalSetter setter = global_setter(param)) {
    (backend_.*setter)(value);
  }
  refresh_visualizer_tracks();
}

void MainUI::spread_phase(double spread) {
  const std::vector<std::string> targets = edit_targets();
  if (targets.empty()) {
    backend_.set_phase_spread(spread);
    return;
  }
  // One share of a cycle: target k of the n selected sits at spread * k / n of a cycle, carried
  // as its own offset; its own spread goes to 0 so the evaluation's term by place in the group
  // does not add a second wave. The spread is kept beside them for the slider to show again. One
  // target alone has no share to take: its offset stays.
  const double n = static_cast<double>(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    backend_.set_param_for_attr(targets[k], "phase_spread", 0.0);
    backend_.set_param_for_attr(targets[k], "phase_spread_selection", spread);
    if (targets.size() > 1)
      backend_.set_param_for_attr(targets[k], "phase_offset_deg",
                                  360.0 * spread * static_cast<double>(k) / n);
  }
}

void MainUI::set_shape(const std::string& shape) {
  if (widgets_.shape_chooser) widgets_.shape_chooser->set_text(QString::fromStdString(shape));
  route("wave", shape);
}

// --- Selection and reload ---------------------------------------------------------------------

void MainUI::on_attributes_selection_changed(const std::vector<std::string>& uids,
                                             const std::optional<std::string>& active_group,
                                             const std::optional<ParamSet>& first_params) {
  selected_uids_ = uids;
  active_group_ = active_group.value_or("");
  const std::string shown = !selected_uids_.empty()  ? join(selected_uids_, ",")
                            : !active_group_.empty() ? active_group_
                                                     : "(none)";
  edit_text_full_ = "Live editing: " + shown;
  edit_text_summary_ =
      selected_uids_.empty() ? "" : "Live editing: " + selection_summary(selected_uids_);
  if (widgets_.edit_label) {
    widgets_.edit_label->setToolTip(selected_uids_.empty() ? QString()
                                                           : QString::fromStdString(shown));
    fit_edit_label();
  }
  if (first_params && !first_params->empty()) load_params_into_generator(*first_params);
}

void MainUI::say_selection_cleared() {
  edit_text_full_ = "Live editing: (none) \u2014 selection cleared: its targets are gone";
  edit_text_summary_.clear();
  if (widgets_.edit_label) {
    widgets_.edit_label->setToolTip(QString());
    fit_edit_label();
  }
}

ParamSet MainUI::shown_params() {
  // The first selected target, else the active group, else the global generator.
  const std::string ref = !selected_uids_.empty() ? selected_uids_.front() : active_group_;
  ParamSet params;
  for (const ParamRow& row : param_table()) {
    if (row.scope != ParamScope::group) continue;
    Value v = !ref.empty()           ? backend_.read_param(ref, row.key)
              : !row.address.empty() ? backend_.read(row.address)
                                     : Value();
    if (!v.is_none()) params.set(std::string(row.key), std::move(v));
  }
  return params;
}

void MainUI::reload_generator() {
  load_params_into_generator(shown_params());
}

void MainUI::load_params_into_generator(const ParamSet& params) {
  const auto real = [&](std::string_view key, double fallback) {
    const Value* v = params.find(key);
    return v ? v->to_real() : fallback;
  };
  const auto flag = [&](std::string_view key) {
    const Value* v = params.find(key);
    return v ? v->truthy() : false;
  };
  // A control the operator is holding keeps what the hand says.
  const auto set = [](const QPointer<FloatSlider>& slider, double value) {
    if (slider && !slider->isSliderDown()) slider->set_value(value);
  };
  // In this order: a value that does not convert ends the reload at its control.
  const Value* wave = params.find("wave");
  if (widgets_.shape_chooser)
    widgets_.shape_chooser->set_text(QString::fromStdString(wave ? wave->to_text() : "curved"));
  set(widgets_.speed_slider, real("speed", 1.0));
  set(widgets_.amp_slider, real("amp", 127.5));
  set(widgets_.offset_slider, real("offset", 127.5));
  set(widgets_.env_rise_slider, real("env_rise", 1.0));
  set(widgets_.env_high_slider, real("env_high", 0.0));
  set(widgets_.env_fall_slider, real("env_fall", 1.0));
  set(widgets_.env_low_slider, real("env_low", 0.0));
  const bool gate = flag("gate_blackout");
  if (widgets_.gate_check) widgets_.gate_check->setChecked(gate);
  set(widgets_.blackout_slider, real("blackout", 0.0) * 255.0);
  const bool noiser = flag("noiser_enabled");
  if (widgets_.noiser_check) widgets_.noiser_check->setChecked(noiser);
  set(widgets_.noiser_depth_slider, real("noiser_depth", 0.0));
  set(widgets_.noiser_rate_slider, real("noiser_rate", 8.0));
  // A spread the window shared over a selection lives in the targets' offsets; the slider shows
  // the share it was given, unless the target runs a spread of its own.
  const double own_spread = real("phase_spread", 1.0);
  set(widgets_.phase_spread_slider,
      own_spread == 0.0 ? real("phase_spread_selection", 0.0) : own_spread);
  set(widgets_.phase_offset_slider, real("phase_offset_deg", 0.0));
  const double beats = real("beats", 0.0);
  if (widgets_.beats_chooser) widgets_.beats_chooser->set_text(beats_text(beats));
  if (widgets_.intensity_check) widgets_.intensity_check->setChecked(flag("intensity"));
}

}  // namespace ondula

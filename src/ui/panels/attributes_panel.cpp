#include "ui/panels/attributes_panel.h"

#include <fmt/format.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/console.h"
#include "base/quietly.h"
#include "base/text.h"
#include "core/backend.h"
#include "ui/controls.h"
#include "ui/flow_layout.h"
#include "ui/panels/level_bars.h"
#include "ui/panels/target_list_model.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::string ss(const QString& text) {
  return text.toStdString();
}

// The attribute text as a family name: trimmed, upper-cased, "INT" read as "INTENSITY".
std::string attribute_name(std::string_view text) {
  std::string a = to_upper(trim(text));
  return a == "INT" ? "INTENSITY" : a;
}

const AttrParamOption* family_of(std::string_view attribute) {
  for (const AttrParamOption& option : kAttrParamOptions) {
    if (option.attribute == attribute) return &option;
  }
  return nullptr;
}

QStringList to_list(const std::vector<std::string_view>& items) {
  QStringList out;
  for (std::string_view item : items)
    out << QString::fromUtf8(item.data(), static_cast<int>(item.size()));
  return out;
}

// The whole number typed into the field labelled `label`, within what `problem` allows; a
// sentence naming the field otherwise.
int read_number_field(const QString& typed, std::string_view label,
                      std::optional<std::string> (*problem)(long long)) {
  const std::string text(trim(ss(typed)));
  long long n;
  try {
    n = Value(text).to_integer();
  } catch (const NotANumber&) {
    throw std::invalid_argument(fmt::format("{} is not a whole number: '{}'", label, text));
  }
  if (const auto why = problem(n)) throw std::invalid_argument(fmt::format("{}: {}", label, *why));
  return static_cast<int>(n);
}

bool is_level_style(std::string_view style) {
  return style == "circ" || style == "sub" || style == "subStick";
}

}  // namespace

AttributesPanel::AttributesPanel(QWidget* parent, Backend& backend_ref,
                                 TracksRefresh tracks_refresh, SelectionChanged selection_changed)
    : QFrame(parent),
      backend_(backend_ref),
      on_request_tracks_refresh_(std::move(tracks_refresh)),
      on_selection_changed_(std::move(selection_changed)),
      model_(new TargetListModel(this)) {
  set_style_name(this, "card");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);
  auto* box = new QGroupBox("Attributes", this);
  set_style_name(box, "cardSection");
  outer->addWidget(box);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(10, 8, 10, 10);
  rows->setSpacing(8);

  // 1. The path display.
  auto* path_row = new QHBoxLayout;
  widgets_.path_edit = new QLineEdit(box);
  path_row->addWidget(label_for("OSC path", widgets_.path_edit, box));
  widgets_.path_edit->setReadOnly(true);
  widgets_.path_edit->setMinimumWidth(char_width(widgets_.path_edit, 44));
  path_row->addWidget(widgets_.path_edit, 1);
  rows->addLayout(path_row);

  // 2. The choosers, the Device ID and the Count.
  // Each label with its field; the pairs wrap onto a second line when the panel is narrow (beside
  // the Generator in a large window) instead of being squeezed.
  QFrame* chooser_box = make_frame(box, "card");
  auto* chooser_row = new FlowLayout(chooser_box, 12, 6);
  chooser_row->setContentsMargins(0, 0, 0, 0);
  const auto add_field = [&](const char* text, QWidget* field, int chars) {
    QFrame* holder = make_frame(chooser_box, "card");
    auto* pair = new QHBoxLayout(holder);
    pair->setContentsMargins(0, 0, 0, 0);
    field->setParent(holder);
    field->setFixedWidth(char_width(field, chars, 28));
    pair->addWidget(label_for(text, field, holder));
    pair->addWidget(field);
    chooser_row->addWidget(holder);
  };
  widgets_.style_chooser = new Chooser(box);
  widgets_.style_chooser->set_text("devicephase");
  add_field("Style (OSC)", widgets_.style_chooser, 16);
  widgets_.attribute_chooser = new Chooser(box);
  QStringList families;
  for (const AttrParamOption& option : kAttrParamOptions)
    families << QString::fromUtf8(option.attribute.data(),
                                  static_cast<int>(option.attribute.size()));
  widgets_.attribute_chooser->set_choices(families);
  widgets_.attribute_chooser->set_text("INTENSITY");
  add_field("Attribut", widgets_.attribute_chooser, 16);
  widgets_.param_chooser = new Chooser(box);
  widgets_.param_chooser->set_choices({"DIMMER"});
  widgets_.param_chooser->set_text("DIMMER");
  add_field("Param\u00e8tre", widgets_.param_chooser, 16);
  widgets_.device_id_edit = new QLineEdit(box);
  add_field("Device ID", widgets_.device_id_edit, 7);
  widgets_.add_count_spin = new TextSpinBox(1, 256, box);
  widgets_.add_count_spin->set_text("1");
  add_field("Count", widgets_.add_count_spin, 6);
  rows->addWidget(chooser_box);

  // 2b. Where a template's targets sit in a DMX universe.
  auto* slot_row = new QHBoxLayout;
  const auto add_slot_field = [&](const char* text, QLineEdit* field) {
    slot_row->addWidget(label_for(text, field, box));
    field->setFixedWidth(char_width(field, 7, 28));
    slot_row->addWidget(field);
    slot_row->addSpacing(6);
  };
  widgets_.universe_edit = new QLineEdit("1", box);
  add_slot_field("Universe", widgets_.universe_edit);
  widgets_.first_slot_edit = new QLineEdit("1", box);
  add_slot_field("First slot", widgets_.first_slot_edit);
  widgets_.message_label = new QLabel(box);
  widgets_.message_label->setStyleSheet("QLabel { color: #ff8a80; }");
  slot_row->addWidget(widgets_.message_label, 1);
  rows->addLayout(slot_row);

  // 3. The buttons.
  auto* button_row = new QHBoxLayout;
  button_row->setSpacing(10);
  widgets_.add_button = new QPushButton("Add target(s)", box);
  set_style_name(widgets_.add_button, "accentButton");
  widgets_.clear_button = new QPushButton("Clear group", box);
  widgets_.remove_button = new QPushButton("Remove selected", box);
  button_row->addWidget(widgets_.add_button);
  button_row->addWidget(widgets_.clear_button);
  button_row->addWidget(widgets_.remove_button);
  button_row->addStretch(1);
  rows->addLayout(button_row);

  // 4. The target list.
  auto* list = new QListView(box);
  list->setModel(model_);
  list->setUniformItemSizes(true);  // one line's height for all: no measuring of every line
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAccessibleName("Targets");
  list->verticalScrollBar()->setAccessibleName("Scroll the targets");
  list->horizontalScrollBar()->setAccessibleName("Scroll the targets sideways");
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setStyleSheet("QListView { background-color: #0f1b29; color: #cfd6df; }");
  // Eight lines at the least: beside the Generator, a 1280 x 720 screen less its panel still
  // shows the whole section without scrolling.
  list->setMinimumHeight(list->fontMetrics().lineSpacing() * 8 + 2 * list->frameWidth() + 8);
  rows->addWidget(list, 1);
  widgets_.target_list = list;
  // Each target's line shows its live level as a bar.
  list->setItemDelegate(new LevelBarDelegate(list));
  level_feed_ = new LevelFeed(backend_, model_, list, this);

  // Bindings.
  connect(widgets_.style_chooser, &Chooser::picked, this,
          [this] { guarded([this] { on_style_changed(); }); });
  connect(widgets_.attribute_chooser, &Chooser::picked, this,
          [this] { guarded([this] { refresh_param_choices(); }); });
  connect(widgets_.param_chooser, &Chooser::picked, this,
          [this] { guarded([this] { rebuild_path_from_segments(); }); });
  connect(widgets_.device_id_edit, &QLineEdit::textEdited, this,
          [this] { guarded([this] { rebuild_path_from_segments(); }); });
  connect(widgets_.universe_edit, &QLineEdit::textEdited, this, [this] {
    guarded([this] {
      suggest_first_slot();
      rebuild_path_from_segments();
    });
  });
  connect(widgets_.first_slot_edit, &QLineEdit::textEdited, this,
          [this] { guarded([this] { rebuild_path_from_segments(); }); });
  connect(widgets_.target_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] {
            if (!selecting_from_code_) guarded([this] { on_list_select(); });
          });
  connect(widgets_.add_button, &QPushButton::clicked, this,
          [this] { guarded([this] { add_target(); }); });
  connect(widgets_.clear_button, &QPushButton::clicked, this,
          [this] { guarded([this] { clear_group(); }); });
  connect(widgets_.remove_button, &QPushButton::clicked, this,
          [this] { guarded([this] { remove_selected(); }); });

  // Tab goes through the fields as they stand, whatever holds them.
  QWidget* previous = widgets_.path_edit;
  for (QWidget* next : std::initializer_list<QWidget*>{
           widgets_.style_chooser, widgets_.attribute_chooser, widgets_.param_chooser,
           widgets_.device_id_edit, widgets_.add_count_spin, widgets_.universe_edit,
           widgets_.first_slot_edit, widgets_.add_button, widgets_.clear_button,
           widgets_.remove_button, widgets_.target_list}) {
    setTabOrder(previous, next);
    previous = next;
  }

  set_templates(builtin_templates());
  on_style_changed();
  refresh_param_choices();
  rebuild_path_from_segments();
  refresh_list();
}

AttributesPanel::~AttributesPanel() {
  disconnect_children(this);  // the list may still signal while Qt tears it down
}

// --- Texts of the fields --------------------------------------------------------------------

std::string AttributesPanel::style_text() const {
  return ss(widgets_.style_chooser->text());
}

std::string AttributesPanel::attr_text() const {
  return ss(widgets_.attribute_chooser->text());
}

std::string AttributesPanel::param_text() const {
  return ss(widgets_.param_chooser->text());
}

void AttributesPanel::set_param_text(const std::string& text) {
  widgets_.param_chooser->set_text(qs(text));
}

// --- Host callbacks -------------------------------------------------------------------------

void AttributesPanel::request_tracks_refresh() {
  if (!on_request_tracks_refresh_) return;
  // The refresh only redraws the visualizer's lanes; the panel's change stands without it.
  quietly(on_request_tracks_refresh_);
}

void AttributesPanel::raise_selection_changed() {
  if (!on_selection_changed_) return;
  std::optional<ParamSet> first_params;
  if (!selected_uids_.empty()) {
    // Without the first target's set the host is told of the selection all the same and only
    // reloads nothing.
    quietly([&] { first_params = backend_.get_attr_params(selected_uids_.front()); });
  }
  try {
    on_selection_changed_(std::vector<std::string>(selected_uids_), active_attr_name_,
                          first_params);
  } catch (...) {
    // The panel's step goes on, but the host did not take the new selection in (the Generator
    // section may still show another target's values): the operator is told.
    console_line(
        fmt::format("[UI] Selection update error: {}", exception_text(std::current_exception())));
  }
}

void AttributesPanel::drop_host_callbacks() {
  on_request_tracks_refresh_ = nullptr;
  on_selection_changed_ = nullptr;
}

void AttributesPanel::set_active_attr(std::optional<std::string> name) {
  if (name) {
    name = to_upper(trim(*name));
    if (name->empty()) name.reset();
  }
  active_attr_name_ = name;
  // The backend's active group only marks the group in the visualizer.
  quietly([&] {
    backend_.set_active_attribute(
        active_attr_name_ ? std::optional<std::string_view>(*active_attr_name_) : std::nullopt);
  });
  request_tracks_refresh();
}

void AttributesPanel::refresh() {
  refresh_list();
}

// --- Choosers and the path display ------------------------------------------------------------

std::string AttributesPanel::current_group_name() const {
  const std::string param = to_upper(trim(param_text()));
  if (!param.empty() && param != "LEVEL") return param;
  const std::string attr = attribute_name(attr_text());
  if (!attr.empty()) return attr;
  return "INTENSITY";
}

StyleCaps AttributesPanel::current_style_caps() const {
  return caps_of(trim(style_text()));
}

std::optional<AddressTemplate> AttributesPanel::template_named(std::string_view name) const {
  for (std::string_view style : kStyleSegOptions) {
    if (style == name) return std::nullopt;  // the five styles keep their own rules
  }
  for (const AddressTemplate& t : templates_) {
    if (t.name == name) return t;
  }
  return std::nullopt;
}

std::optional<AddressTemplate> AttributesPanel::current_template() const {
  return template_named(trim(style_text()));
}

StyleCaps AttributesPanel::caps_of(std::string_view style) const {
  if (const auto t = template_named(style)) return {template_fields(t->address).id, true, true};
  return style_caps(style);
}

void AttributesPanel::set_templates(std::vector<AddressTemplate> templates) {
  templates_ = std::move(templates);
  QStringList styles;
  for (std::string_view style : kStyleSegOptions)
    styles << QString::fromUtf8(style.data(), static_cast<int>(style.size()));
  for (const AddressTemplate& t : templates_)
    styles << qs(t.name);
  widgets_.style_chooser->set_choices(styles);
  if (!styles.contains(widgets_.style_chooser->text())) {
    widgets_.style_chooser->set_text("devicephase");
    on_style_changed();
  }
}

void AttributesPanel::refuse(const std::string& problem) {
  widgets_.message_label->setText(qs(problem));
  throw std::invalid_argument(problem);
}

int AttributesPanel::read_universe() const {
  return read_number_field(widgets_.universe_edit->text(), "Universe", universe_problem);
}

int AttributesPanel::read_first_slot() const {
  return read_number_field(widgets_.first_slot_edit->text(), "First slot", slot_problem);
}

void AttributesPanel::suggest_first_slot() {
  const auto t = current_template();
  if (!t || !template_fields(t->address).slot) return;
  // A suggestion only: with a universe that cannot be read, or full, the field keeps its text.
  quietly([&] {
    if (const auto slot = next_free_slot(backend_, read_universe()))
      widgets_.first_slot_edit->setText(QString::number(*slot));
  });
}

long long AttributesPanel::parse_did() const {
  const std::string text(trim(ss(widgets_.device_id_edit->text())));
  if (text.empty()) {
    // Without a free id to suggest the display shows id 1, as for a text that is no number.
    long long id = 1;
    quietly([&] { id = next_free_device_id(backend_, current_group_name()); });
    return id;
  }
  try {
    return Value(text).to_integer();
  } catch (const NotANumber&) {
    return 1;  // not a whole number: the display shows id 1, nothing else changes
  }
}

void AttributesPanel::rebuild_path_from_segments() {
  std::string style = style_text();
  if (style.empty()) style = "devicephase";
  style = std::string(trim(style));
  const long long id = parse_did();
  std::string path;
  if (const auto t = template_named(style)) {
    try {
      const TemplateFields fields = template_fields(t->address);
      path = fill_template(*t, {.id = id,
                                .universe = fields.universe ? read_universe() : 1,
                                .slot = fields.slot ? read_first_slot() : 1,
                                .attr = attribute_name(attr_text()),
                                .param = to_upper(trim(param_text()))});
      widgets_.message_label->clear();
    } catch (const std::invalid_argument& e) {
      // The display shows no path that an add would refuse; the message says why.
      widgets_.message_label->setText(qs(e.what()));
    }
  } else if (style_caps(style).allow_attr) {
    const std::string attr = attribute_name(attr_text());
    const std::string param = to_upper(trim(param_text()));
    path = build_path(style, static_cast<std::int64_t>(id), attr.empty() ? Value() : Value(attr),
                      param.empty() ? Value() : Value(param));
  } else {
    path = build_path(style, static_cast<std::int64_t>(id));
  }
  // The display only shows the path: an add builds each of its paths anew.
  quietly([&] { widgets_.path_edit->setText(qs(path)); });
}

void AttributesPanel::apply_style_caps(const std::string& style) {
  const StyleCaps caps = caps_of(style);
  const std::optional<AddressTemplate> t = template_named(style);
  // A template's targets go into groups named as a device style's do.
  const auto [default_attr, default_param] = t ? style_defaults("device") : style_defaults(style);
  if (caps.allow_attr) {
    if (trim(attr_text()).empty() && default_attr)
      widgets_.attribute_chooser->set_text(qs(*default_attr));
    widgets_.attribute_chooser->setEnabled(true);
  } else {
    widgets_.attribute_chooser->set_text("");
    widgets_.attribute_chooser->setEnabled(false);
  }
  if (caps.allow_param) {
    set_param_text(default_param ? *default_param : std::string(trim(param_text())));
    widgets_.param_chooser->setEnabled(true);
  } else {
    set_param_text(is_level_style(style) ? "level" : "");
    widgets_.param_chooser->setEnabled(false);
  }
  widgets_.device_id_edit->setReadOnly(false);
  const TemplateFields fields = t ? template_fields(t->address) : TemplateFields{};
  widgets_.device_id_edit->setEnabled(!t || fields.id);
  widgets_.universe_edit->setEnabled(fields.universe);
  widgets_.first_slot_edit->setEnabled(fields.slot);
  if (!t) widgets_.message_label->clear();
}

void AttributesPanel::on_style_changed() {
  const std::string style(trim(style_text()));
  apply_style_caps(style);
  if (caps_of(style).allow_attr && trim(attr_text()).empty())
    widgets_.attribute_chooser->set_text("INTENSITY");
  suggest_first_slot();
  refresh_param_choices();
  // A suggestion only: without one the field keeps the id it shows.
  quietly([&] {
    widgets_.device_id_edit->setText(
        QString::number(next_free_device_id(backend_, current_group_name())));
  });
  rebuild_path_from_segments();
}

void AttributesPanel::refresh_param_choices() {
  if (!current_style_caps().allow_param) {
    set_param_text("level");
    widgets_.param_chooser->set_choices({"level"});
    rebuild_path_from_segments();
    return;
  }
  const AttrParamOption* family = family_of(attribute_name(attr_text()));
  const QStringList choices = family ? to_list(family->parameters) : QStringList{"DIMMER"};
  widgets_.param_chooser->set_choices(choices);
  if (!choices.contains(widgets_.param_chooser->text()))
    widgets_.param_chooser->set_text(choices.front());
  rebuild_path_from_segments();
}

void AttributesPanel::sync_segments_from_path_display_only() {
  const std::optional<PathSegments> segments =
      split_target_path(trim(ss(widgets_.path_edit->text())));
  if (!segments) return;
  widgets_.style_chooser->set_text(qs(segments->style));
  if (current_style_caps().allow_attr) {
    const AttrParamOption* family =
        segments->attribute ? family_of(attribute_name(*segments->attribute)) : nullptr;
    if (family) {
      widgets_.attribute_chooser->set_text(qs(std::string(family->attribute)));
      const QStringList params = to_list(family->parameters);
      widgets_.param_chooser->set_choices(params);
      const QString wanted = segments->parameter ? qs(to_upper(*segments->parameter)) : QString();
      widgets_.param_chooser->set_text(params.contains(wanted) ? wanted : params.front());
    } else {
      widgets_.attribute_chooser->set_text("INTENSITY");
      set_param_text("DIMMER");
    }
  } else {
    widgets_.attribute_chooser->set_text("");
    if (is_level_style(segments->style)) {
      set_param_text("level");
      widgets_.param_chooser->set_choices({"level"});
    } else {
      set_param_text("");
      widgets_.param_chooser->set_choices({});
    }
  }
  widgets_.device_id_edit->setText(segments->id ? qs(*segments->id) : QString());
  on_style_changed();
}

// --- The list ---------------------------------------------------------------------------------

void AttributesPanel::refresh_list() {
  const AttributeMap attributes = backend_.get_attributes();
  std::vector<const AttributeGroup*> groups;
  groups.reserve(attributes.size());
  for (const AttributeGroup& group : attributes)
    groups.push_back(&group);
  std::sort(groups.begin(), groups.end(),
            [](const AttributeGroup* a, const AttributeGroup* b) { return a->name < b->name; });

  selecting_from_code_ = true;
  line_tags_.clear();
  QStringList lines;
  for (const AttributeGroup* group : groups) {
    lines << qs(fmt::format("[{}]", group->name));
    line_tags_.push_back({LineTag::Kind::section, group->name, {}, {}});
    int n = 0;
    for (const AttributeTarget& target : group->targets) {
      if (!is_osc_target(target)) continue;
      ++n;
      lines << qs(fmt::format(" - {}{}   {}", group->name, n, target.path));
      const std::string uid =
          target.uid.empty() ? fmt::format("{}#{}", group->name, n) : target.uid;
      line_tags_.push_back({LineTag::Kind::item, group->name, uid, target.path, target.dmx,
                            target.form.has_value() || target.dmx.has_value()});
    }
  }
  model_->set_lines(std::move(lines));
  selecting_from_code_ = false;
  // The bars find each target's level by its group and its place among the group's targets.
  std::vector<LevelFeed::Row> rows;
  rows.reserve(line_tags_.size());
  std::map<std::string, int> seen;
  for (const LineTag& tag : line_tags_)
    rows.push_back({tag.group, tag.kind == LineTag::Kind::item ? seen[tag.group]++ : -1});
  if (level_feed_) level_feed_->set_rows(std::move(rows));
}

AttributesPanel::Kept AttributesPanel::follow_rig() {
  // What was selected: whole groups (their header's line) and single targets.
  std::set<std::string> groups_before;
  std::vector<LineTag> items_before;
  for (int row : selected_rows()) {
    const LineTag& tag = line_tags_.at(static_cast<std::size_t>(row));
    if (tag.kind == LineTag::Kind::section) {
      groups_before.insert(tag.group);
    } else {
      items_before.push_back(tag);
    }
  }
  // Every target of a group selected is the group, as its header selects it.
  std::map<std::string, std::size_t> group_sizes;
  for (const LineTag& tag : line_tags_)
    if (tag.kind == LineTag::Kind::item) ++group_sizes[tag.group];
  std::map<std::string, std::size_t> picked;
  for (const LineTag& tag : items_before)
    ++picked[tag.group];
  for (const auto& [group, count] : picked)
    if (count == group_sizes[group]) groups_before.insert(group);
  const std::optional<std::string> active_before = active_attr_name_;
  const std::vector<std::string> uids_before = selected_uids_;
  refresh_list();

  // A target is the same one when its group and path are (its uid is its place, which a removal
  // before it moves); targets sharing a path keep their order. A header keeps its whole group.
  std::map<std::pair<std::string, std::string>, std::vector<int>> item_rows;
  std::set<std::string> groups_now;
  for (std::size_t i = 0; i < line_tags_.size(); ++i) {
    const LineTag& tag = line_tags_[i];
    if (tag.kind == LineTag::Kind::section) {
      groups_now.insert(tag.group);
    } else {
      item_rows[{tag.group, tag.path}].push_back(static_cast<int>(i));
    }
  }
  std::map<std::pair<std::string, std::string>, std::size_t> taken;
  std::vector<int> rows;
  std::size_t items_kept = 0;
  for (const LineTag& tag : items_before) {
    const std::pair<std::string, std::string> key{tag.group, tag.path};
    const auto it = item_rows.find(key);
    std::size_t& next = taken[key];
    if (it == item_rows.end() || next >= it->second.size()) continue;
    ++items_kept;
    if (!groups_before.contains(tag.group)) rows.push_back(it->second[next]);
    ++next;
  }
  for (std::size_t i = 0; i < line_tags_.size(); ++i) {
    if (groups_before.contains(line_tags_[i].group) && groups_now.contains(line_tags_[i].group))
      rows.push_back(static_cast<int>(i));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  select_rows(rows);

  std::vector<std::string> uids;
  for (int row : rows) {
    const LineTag& tag = line_tags_.at(static_cast<std::size_t>(row));
    if (tag.kind == LineTag::Kind::item) uids.push_back(tag.uid);
  }
  // The active group stays while it exists and something of the selection is left in it (or it
  // was selected alone); else it is the group of the last target left, or none.
  std::optional<std::string> active;
  if (active_before && groups_now.contains(*active_before) &&
      (items_before.empty() || groups_before.contains(*active_before) ||
       std::ranges::any_of(rows, [&](int row) {
         return line_tags_.at(static_cast<std::size_t>(row)).group == *active_before;
       }))) {
    active = active_before;
  } else if (!rows.empty()) {
    active = line_tags_.at(static_cast<std::size_t>(rows.back())).group;
  }
  const bool had_selection = !uids_before.empty() || active_before.has_value();
  if (uids == uids_before && active == active_before) return Kept::all;
  selected_uids_ = std::move(uids);
  if (active != active_before) set_active_attr(active);
  raise_selection_changed();
  if (!had_selection) return Kept::all;
  if (selected_uids_.empty() && !active_attr_name_) return Kept::none;
  return items_kept == items_before.size() ? Kept::all : Kept::some;
}

std::vector<int> AttributesPanel::selected_rows() const {
  std::vector<int> rows;
  // selectedIndexes, not selectedRows: the list has one column, and selectedRows checks every
  // row against every range, which took seconds for a group of some thousand targets.
  for (const QModelIndex& index : widgets_.target_list->selectionModel()->selectedIndexes())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void AttributesPanel::select_rows(const std::vector<int>& rows) {
  selecting_from_code_ = true;
  // One range per run of consecutive rows: a range per row makes the selection model's work
  // grow with the square of the rows.
  std::vector<int> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const QAbstractItemModel* model = widgets_.target_list->model();
  QItemSelection selection;
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[last] + 1)
      ++last;
    selection.select(model->index(sorted[first], 0), model->index(sorted[last], 0));
    first = last + 1;
  }
  widgets_.target_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  selecting_from_code_ = false;
}

void AttributesPanel::on_list_select() {
  std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    selected_uids_.clear();
    set_active_attr(std::nullopt);
    raise_selection_changed();  // no uids, no active group, no parameters
    return;
  }

  // A header click selects the group's targets instead of the header.
  const LineTag& last = line_tags_.at(static_cast<std::size_t>(rows.back()));
  if (last.kind == LineTag::Kind::section) {
    const std::string group = last.group;
    rows.clear();
    for (std::size_t i = 0; i < line_tags_.size(); ++i) {
      if (line_tags_[i].kind == LineTag::Kind::item && line_tags_[i].group == group)
        rows.push_back(static_cast<int>(i));
    }
    select_rows(rows);
  }

  std::vector<std::string> uids;
  std::optional<std::string> active;
  std::optional<std::string> first_path;
  const LineTag* first_item = nullptr;
  for (int row : rows) {
    const LineTag& tag = line_tags_.at(static_cast<std::size_t>(row));
    if (tag.kind != LineTag::Kind::item) continue;
    uids.push_back(tag.uid);
    active = tag.group;
    if (!first_path) {
      first_path = tag.path;
      first_item = &tag;
    }
  }

  if (first_item && first_item->from_template) {
    // A template's path says nothing of its style: the choosers keep the style and name the
    // target's group, and the universe follows the target.
    quietly([&] {
      widgets_.path_edit->setText(qs(*first_path));
      for (const AttrParamOption& family : kAttrParamOptions) {
        const auto& params = family.parameters;
        if (std::find(params.begin(), params.end(), first_item->group) == params.end()) continue;
        widgets_.attribute_chooser->set_text(qs(std::string(family.attribute)));
        widgets_.param_chooser->set_choices(to_list(params));
        set_param_text(first_item->group);
        break;
      }
      if (first_item->dmx)
        widgets_.universe_edit->setText(QString::number(first_item->dmx->universe));
      suggest_first_slot();
      rebuild_path_from_segments();
    });
  } else if (first_path) {
    // The choosers follow the first target only as a starting point for the next add; the
    // selection stands without them.
    quietly([&] {
      widgets_.path_edit->setText(qs(*first_path));
      sync_segments_from_path_display_only();
    });
  }
  selected_uids_ = std::move(uids);
  set_active_attr(active);
  raise_selection_changed();
}

void AttributesPanel::select_group_in_list(const std::string& group) {
  int section = -1;
  for (std::size_t i = 0; i < line_tags_.size(); ++i) {
    if (line_tags_[i].kind == LineTag::Kind::section && line_tags_[i].group == group) {
      section = static_cast<int>(i);
      break;
    }
  }
  if (section < 0) return;
  std::vector<int> rows{section};
  for (std::size_t i = 0; i < line_tags_.size(); ++i) {
    if (line_tags_[i].kind == LineTag::Kind::item && line_tags_[i].group == group)
      rows.push_back(static_cast<int>(i));
  }
  select_rows(rows);
  widgets_.target_list->scrollTo(model_->index(section, 0));
  on_list_select();
}

// --- Add, clear, remove -----------------------------------------------------------------------

long long AttributesPanel::add_count() const {
  const std::string text = ss(widgets_.add_count_spin->text());
  const std::optional<double> count = parse_real(text);
  if (!count || !std::isfinite(*count)) {
    throw NotANumber(fmt::format("Count is not a number: '{}'; nothing was added", text));
  }
  // The add runs on the window's thread, which also publishes: a mistyped huge Count would stop
  // the output for minutes or exhaust memory, so one add takes at most kMaxAddCount targets.
  if (*count > kMaxAddCount) {
    throw std::out_of_range(fmt::format(
        "Count is out of range: '{}'; at most {} targets are added at once; nothing was added",
        text, kMaxAddCount));
  }
  if (*count < 1) return 1;  // 0 and negative counts add one target
  return static_cast<long long>(*count);
}

void AttributesPanel::add_target() {
  const PhaseMap pins = snapshot_phase_map();
  const std::string group = current_group_name();
  const long long count = add_count();
  std::string style(trim(style_text()));
  if (style.empty()) style = "devicephase";
  if (const auto t = template_named(style)) {
    add_template_targets(*t, group, count);
    refresh_list();
    select_group_in_list(group);
    request_tracks_refresh();
    restore_phase_map(pins);
    suggest_first_slot();
    request_tracks_refresh();
    return;
  }
  const bool with_attr = style_caps(style).allow_attr;
  const std::string attr = attribute_name(attr_text());
  const std::string param = to_upper(trim(param_text()));
  // Each target takes the smallest free id, as a fresh lookup would give it: the ids are read
  // once and each added path's id joins them (only this thread adds targets), instead of copying
  // the whole map once per target, which made a large Count take seconds.
  std::set<long long> used = next_used_ids_for(backend_, group);
  std::int64_t id = 1;
  std::vector<TargetArgs> batch;
  batch.reserve(static_cast<std::size_t>(count));
  for (long long i = 0; i < count; ++i) {
    while (used.count(id))
      ++id;
    const std::string path = with_attr ? build_path(style, id, attr.empty() ? Value() : Value(attr),
                                                    param.empty() ? Value() : Value(param))
                                       : build_path(style, id);
    // Filled in place: g++ 12 at -O3 takes the aggregate's temporary for uninitialised.
    batch.emplace_back().path = Value(path);
    if (const auto added = device_id_of_path(path)) used.insert(*added);
  }
  // One step for the whole Count: no tick sees half of it, and the store counts once.
  backend_.add_attribute_targets(group, batch);
  refresh_list();
  select_group_in_list(group);
  request_tracks_refresh();
  restore_phase_map(pins);
  // A suggestion only: without one the field keeps the id it shows; the targets are added.
  quietly([&] {
    widgets_.device_id_edit->setText(QString::number(next_free_device_id(backend_, group)));
  });
  request_tracks_refresh();
}

void AttributesPanel::add_template_targets(const AddressTemplate& t, const std::string& group,
                                           long long count) {
  const TemplateFields fields = template_fields(t.address);
  int universe = 1;
  int first = 1;
  try {
    if (fields.universe) universe = read_universe();
    if (fields.slot) first = read_first_slot();
  } catch (const std::invalid_argument& e) {
    refuse(fmt::format("{}; nothing was added", e.what()));
  }
  if (fields.slot && first + count - 1 > DmxSlot::kSlots) {
    refuse(fmt::format("Slots {} to {} pass the last slot, {}; nothing was added", first,
                       first + count - 1, DmxSlot::kSlots));
  }
  widgets_.message_label->clear();
  const std::string attr = attribute_name(attr_text());
  const std::string param = to_upper(trim(param_text()));
  // Ids as the path styles take them: the group's smallest free ones, gaps first.
  std::set<long long> used = next_used_ids_for(backend_, group);
  long long id = 1;
  std::vector<TargetArgs> batch;
  batch.reserve(static_cast<std::size_t>(count));
  for (long long i = 0; i < count; ++i) {
    if (fields.id) {
      while (used.count(id))
        ++id;
      used.insert(id);
    }
    const int slot = first + static_cast<int>(i);
    const std::string path = fill_template(
        t, {.id = id, .universe = universe, .slot = slot, .attr = attr, .param = param});
    batch.push_back(
        {.path = path,
         .form = t.form,
         .dmx = fields.dmx() ? std::optional<DmxSlot>(DmxSlot{universe, slot}) : std::nullopt});
  }
  backend_.add_attribute_targets(group, batch);
}

void AttributesPanel::clear_group() {
  const PhaseMap pins = snapshot_phase_map();
  const std::string group = current_group_name();
  backend_.clear_attribute(group);
  refresh_list();
  set_active_attr(std::nullopt);
  request_tracks_refresh();
  restore_phase_map(pins);
  request_tracks_refresh();
}

void AttributesPanel::remove_selected() {
  const PhaseMap pins = snapshot_phase_map();
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) return;
  // Bottom-up, each line finds its target by path in the group's current list. The map is read
  // once and each removal is mirrored in it (only this thread adds or removes targets), rather
  // than copied again for every line of a large selection.
  AttributeMap attributes = backend_.get_attributes();
  // A group whose every target is selected goes in one step: what removing its targets one by
  // one ends in (the group, its set and its overrides gone), without renumbering the rest each
  // time, which made a group of thousands take seconds.
  std::map<std::string, std::vector<std::string>> picked;
  for (int row : rows) {
    const LineTag& tag = line_tags_.at(static_cast<std::size_t>(row));
    if (tag.kind == LineTag::Kind::item) picked[tag.group].push_back(tag.path);
  }
  std::set<std::string> whole;
  for (auto& [name, paths] : picked) {
    const AttributeGroup* group = find_group(attributes, name);
    if (!group || group->targets.size() != paths.size() ||
        !std::ranges::all_of(group->targets, is_osc_target))
      continue;
    std::vector<std::string> present;
    for (const AttributeTarget& target : group->targets)
      present.push_back(target.path);
    std::ranges::sort(present);
    std::ranges::sort(paths);
    if (present != paths) continue;  // a stale line: each goes its own way below
    backend_.clear_attribute(name);
    whole.insert(name);
  }
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const LineTag tag = line_tags_.at(static_cast<std::size_t>(*it));
    if (tag.kind != LineTag::Kind::item || whole.contains(tag.group)) continue;
    const auto group = std::find_if(attributes.begin(), attributes.end(),
                                    [&](const AttributeGroup& g) { return g.name == tag.group; });
    if (group == attributes.end()) continue;
    auto& targets = group->targets;
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const AttributeTarget& t) {
      return is_osc_target(t) && t.path == tag.path;
    });
    if (target == targets.end()) continue;
    backend_.remove_attribute_target(tag.group, target - targets.begin());
    targets.erase(target);
  }
  refresh_list();
  request_tracks_refresh();
  restore_phase_map(pins);
  request_tracks_refresh();
}

PhaseMap AttributesPanel::snapshot_phase_map() {
  return snapshot_phases(backend_);
}

void AttributesPanel::restore_phase_map(const PhaseMap& pins) {
  restore_phases(backend_, pins);
}

}  // namespace ondula

#include "ui/panels/osc_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "base/quietly.h"
#include "core/backend.h"
#include "model/value.h"
#include "ui/controls.h"
#include "ui/panels/template_editor.h"
#include "ui/state_follower.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// The text read as a whole number, as the port fields need it; throws NotANumber otherwise.
std::int64_t port_of(const TextSpinBox* field) {
  return Value(field->text().toStdString()).to_integer();
}

// Whether `field` holds its window's keyboard focus, active or not: what is typed there waits to
// be applied.
bool typing_in(const QWidget* field) {
  const QWidget* focus = field->window()->focusWidget();
  return focus && (focus == field || field->isAncestorOf(focus));
}

QGroupBox* card_group(const char* title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  set_style_name(box, "cardSection");
  return box;
}

}  // namespace

OscPanel::OscPanel(QWidget* parent, Backend& backend_ref, Notify on_out_status_changed,
                   Notify on_config_changed, TemplateBook* templates, Notify on_templates_changed)
    : QFrame(parent),
      backend_(backend_ref),
      on_out_status_changed_(std::move(on_out_status_changed)),
      on_config_changed_(std::move(on_config_changed)) {
  set_style_name(this, "card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 0);
  column->setSpacing(0);

  // "OSC In"
  QGroupBox* in_box = card_group("OSC In", this);
  auto* in_grid = new QGridLayout(in_box);
  widgets_.in_enable_check = new QCheckBox("Enable", in_box);
  widgets_.in_enable_check->setChecked(backend_.flag("/ondula/remote/enabled"));
  // Two boxes say "Enable": each names what it enables.
  widgets_.in_enable_check->setAccessibleName("Enable OSC In");
  in_grid->addWidget(widgets_.in_enable_check, 0, 0, 1, 2, Qt::AlignLeft);
  widgets_.in_port_spin = new TextSpinBox(1, 65535, in_box);
  in_grid->addWidget(label_for("In Port:", widgets_.in_port_spin, in_box), 1, 0);
  widgets_.in_port_spin->set_text(QString::number(backend_.osc_port()));
  widgets_.in_port_spin->setFixedWidth(char_width(widgets_.in_port_spin, 8, 28));
  in_grid->addWidget(widgets_.in_port_spin, 1, 1, Qt::AlignLeft);
  in_grid->setColumnStretch(2, 1);
  column->addWidget(in_box);
  column->addSpacing(8);

  // "OSC Out"
  QGroupBox* out_box = card_group("OSC Out", this);
  auto* out_grid = new QGridLayout(out_box);
  widgets_.out_enable_check = new QCheckBox("Enable", out_box);
  widgets_.out_enable_check->setChecked(backend_.flag("/ondula/out/enabled"));
  widgets_.out_enable_check->setAccessibleName("Enable OSC Out");
  out_grid->addWidget(widgets_.out_enable_check, 0, 0, 1, 2, Qt::AlignLeft);
  widgets_.out_ip_edit = new QLineEdit(QString::fromStdString(backend_.osc_out_ip()), out_box);
  out_grid->addWidget(label_for("Out IP:", widgets_.out_ip_edit, out_box), 1, 0);
  widgets_.out_ip_edit->setFixedWidth(char_width(widgets_.out_ip_edit, 18));
  out_grid->addWidget(widgets_.out_ip_edit, 1, 1, Qt::AlignLeft);
  widgets_.out_port_spin = new TextSpinBox(1, 65535, out_box);
  out_grid->addWidget(label_for("Out Port:", widgets_.out_port_spin, out_box), 2, 0);
  widgets_.out_port_spin->set_text(QString::number(backend_.osc_out_port()));
  widgets_.out_port_spin->setFixedWidth(char_width(widgets_.out_port_spin, 8, 28));
  out_grid->addWidget(widgets_.out_port_spin, 2, 1, Qt::AlignLeft);
  widgets_.out_blob_check =
      new QCheckBox("Universe blobs (one /dmx/universe/{u} per universe)", out_box);
  widgets_.out_blob_check->setToolTip(
      "Targets with a universe and slot go out as one 512-byte blob per universe each tick");
  widgets_.out_blob_check->setChecked(backend_.flag("/ondula/out/blob"));
  out_grid->addWidget(widgets_.out_blob_check, 3, 0, 1, 3, Qt::AlignLeft);
  // Every destination the ticks go to; the first is the address and port above.
  widgets_.destinations_list = new QListWidget(out_box);
  widgets_.destinations_list->setAccessibleName("Destinations");
  widgets_.destinations_list->setMaximumHeight(
      widgets_.destinations_list->fontMetrics().height() * 5 + 8);
  out_grid->addWidget(new QLabel("Destinations (each gets every tick):", out_box), 4, 0, 1, 3);
  out_grid->addWidget(widgets_.destinations_list, 5, 0, 1, 3);
  widgets_.destination_edit = new QLineEdit(out_box);
  widgets_.destination_edit->setPlaceholderText("HOST:PORT[,message|bundle|blob]");
  widgets_.destination_edit->setAccessibleName("Destination to add");
  auto* destination_row = new QHBoxLayout;
  destination_row->addWidget(widgets_.destination_edit, 1);
  widgets_.add_destination_button = new QPushButton("Add destination", out_box);
  widgets_.remove_destination_button = new QPushButton("Remove destination", out_box);
  destination_row->addWidget(widgets_.add_destination_button);
  destination_row->addWidget(widgets_.remove_destination_button);
  out_grid->addLayout(destination_row, 6, 0, 1, 3);
  out_grid->setColumnStretch(2, 1);
  refresh_destinations();
  column->addWidget(out_box);
  column->addSpacing(8);
  if (templates) {
    widgets_.template_editor =
        new TemplateEditor(this, *templates, std::move(on_templates_changed));
    column->addWidget(widgets_.template_editor);
    column->addSpacing(8);
  }

  // The test ping.
  auto* ping_row = new QHBoxLayout;
  widgets_.ping_button = new QPushButton("Send Test Ping", this);
  ping_row->addWidget(widgets_.ping_button);
  ping_row->addStretch(1);
  column->addLayout(ping_row);
  column->addStretch(1);

  // A click on a button or a check box leaves the keyboard focus where it was (Tab still reaches
  // them), so it does not apply the field being typed in.
  for (QWidget* w : {static_cast<QWidget*>(widgets_.in_enable_check),
                     static_cast<QWidget*>(widgets_.out_enable_check),
                     static_cast<QWidget*>(widgets_.out_blob_check),
                     static_cast<QWidget*>(widgets_.ping_button)})
    w->setFocusPolicy(Qt::TabFocus);

  // Triggers. The check boxes apply on the operator's toggles only; the spin boxes on Return and
  // on every loss of focus (editingFinished of a spin box fires for both, changed or not).
  connect(widgets_.in_enable_check, &QCheckBox::clicked, this, [this] { apply_in_enable(); });
  connect(widgets_.in_port_spin, &QAbstractSpinBox::editingFinished, this,
          [this] { apply_in_port(); });
  connect(widgets_.out_enable_check, &QCheckBox::clicked, this, [this] { apply_out_enable(); });
  connect(widgets_.out_blob_check, &QCheckBox::clicked, this, [this] { apply_out_blob(); });
  connect(widgets_.out_port_spin, &QAbstractSpinBox::editingFinished, this,
          [this] { apply_out_target(); });
  widgets_.out_ip_edit->installEventFilter(this);
  connect(widgets_.add_destination_button, &QPushButton::clicked, this,
          [this] { add_destination(); });
  connect(widgets_.destination_edit, &QLineEdit::returnPressed, this,
          [this] { add_destination(); });
  connect(widgets_.remove_destination_button, &QPushButton::clicked, this,
          [this] { remove_destination(); });
  connect(widgets_.ping_button, &QPushButton::clicked, this, [this] { send_test_ping(); });

  follower_ = new StateFollower(
      backend_, [this](const std::vector<Change>& batch) { follow_changes(batch); }, this);
}

void OscPanel::follow_changes(const std::vector<Change>& batch) {
  bool out = false;
  for (const Change& change : batch)
    out = out || change.address.starts_with("/ondula/out/");
  if (!out) return;
  // Display only: a reading that fails leaves the form as it was until the next change.
  quietly([&] {
    refresh_destinations();
    widgets_.out_enable_check->setChecked(backend_.flag("/ondula/out/enabled"));
    widgets_.out_blob_check->setChecked(backend_.flag("/ondula/out/blob"));
    // A field the operator is typing in keeps what is typed; it applies it on leaving.
    if (!typing_in(widgets_.out_ip_edit))
      widgets_.out_ip_edit->setText(QString::fromStdString(backend_.osc_out_ip()));
    if (!typing_in(widgets_.out_port_spin))
      widgets_.out_port_spin->set_text(QString::number(backend_.osc_out_port()));
  });
}

OscPanel::~OscPanel() {
  delete follower_;           // no batch reaches a panel on its way down
  disconnect_children(this);  // a field losing the focus on the way down applies nothing
}

bool OscPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widgets_.out_ip_edit) {
    const bool is_return = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
    if (is_return || event->type() == QEvent::FocusOut) apply_out_target();
  }
  return QFrame::eventFilter(watched, event);
}

void OscPanel::notify(const Notify& fn) {
  // The host only refreshes its summary and badge; the setting is applied already.
  if (fn) quietly(fn);
}

void OscPanel::apply_in_enable() {
  // The backend has no set_osc_enabled: the field is read by the next start of the server.
  guarded([this] { backend_.write_osc_enabled(widgets_.in_enable_check->isChecked()); });
  notify(on_config_changed_);
}

void OscPanel::apply_in_port() {
  // The backend has no set_osc_port: the field is read by the next start of the server, and a
  // running server keeps its port.
  guarded([this] { backend_.write_osc_port(port_of(widgets_.in_port_spin)); });
  notify(on_config_changed_);
}

void OscPanel::apply_out_enable() {
  guarded([this] { backend_.set_osc_out_enabled(widgets_.out_enable_check->isChecked()); });
  notify(on_out_status_changed_);
  notify(on_config_changed_);
}

void OscPanel::apply_out_target() {
  guarded([this] {
    const std::int64_t port = port_of(widgets_.out_port_spin);  // before the address is passed on
    backend_.set_osc_out_target(widgets_.out_ip_edit->text().toStdString(), port);
  });
  refresh_destinations();
  notify(on_config_changed_);
}

void OscPanel::add_destination() {
  guarded([this] {
    backend_.add_out_destination(parse_out_destination(
        widgets_.destination_edit->text().toStdString(), backend_.allow_broadcast()));
    widgets_.destination_edit->clear();
  });
  refresh_destinations();
  notify(on_config_changed_);
}

void OscPanel::remove_destination() {
  const int row = widgets_.destinations_list->currentRow();
  const std::vector<OutDestination> list = backend_.out_destinations();
  if (row < 0 || static_cast<std::size_t>(row) >= list.size()) return;
  guarded([&] { backend_.remove_out_destination(list[row].host, list[row].port); });
  refresh_destinations();
  notify(on_config_changed_);
}

void OscPanel::refresh_destinations() {
  // The row picked for removal stays picked when the list is read again.
  const QListWidgetItem* current = widgets_.destinations_list->currentItem();
  const QString picked = current ? current->text() : QString();
  widgets_.destinations_list->clear();
  for (const OutDestination& d : backend_.out_destinations()) {
    const QString text = QString::fromStdString(out_destination_text(d));
    widgets_.destinations_list->addItem(text);
    if (!picked.isEmpty() && text == picked)
      widgets_.destinations_list->setCurrentRow(widgets_.destinations_list->count() - 1);
  }
}

void OscPanel::apply_out_blob() {
  guarded([this] { backend_.set_universe_blobs(widgets_.out_blob_check->isChecked()); });
  notify(on_config_changed_);
}

void OscPanel::send_test_ping() {
  // The test ping reports nothing, as the backend's own send does: the operator watches for it
  // at the receiver.
  quietly([&] { backend_.osc_send("/ping", {backend_.clock().wall()}); });
}

}  // namespace ondula

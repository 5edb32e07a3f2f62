#include "ui/panels/template_editor.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "base/quietly.h"
#include "effects/template_book.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

constexpr ValueForm kForms[] = {ValueForm::float01, ValueForm::float255, ValueForm::int255,
                                ValueForm::float100};

}  // namespace

TemplateEditor::TemplateEditor(QWidget* parent, TemplateBook& book, Changed on_changed)
    : QGroupBox("Address templates", parent), book_(book), on_changed_(std::move(on_changed)) {
  set_style_name(this, "cardSection");
  auto* grid = new QGridLayout(this);
  // The list has a caption that says what it holds, also while it is empty.
  widgets_.list = new QListWidget(this);
  widgets_.list_caption =
      label_for("Your templates (the built-in ones are always offered):", widgets_.list, this);
  set_accessible_name(widgets_.list, "Address templates");
  grid->addWidget(widgets_.list_caption, 0, 0, 1, 4);
  widgets_.list->setMinimumHeight(widgets_.list->fontMetrics().lineSpacing() * 4);
  grid->addWidget(widgets_.list, 1, 0, 1, 4);
  widgets_.name_edit = new QLineEdit(this);
  grid->addWidget(label_for("Name:", widgets_.name_edit, this), 2, 0);
  grid->addWidget(widgets_.name_edit, 2, 1);
  widgets_.form_chooser = new QComboBox(this);
  grid->addWidget(label_for("Form:", widgets_.form_chooser, this), 2, 2);
  for (const ValueForm form : kForms)
    widgets_.form_chooser->addItem(qs(std::string(value_form_name(form))));
  grid->addWidget(widgets_.form_chooser, 2, 3);
  widgets_.address_edit = new QLineEdit(this);
  grid->addWidget(label_for("Address:", widgets_.address_edit, this), 3, 0);
  widgets_.address_edit->setPlaceholderText("/dmx/universe/{u}/{slot}");
  widgets_.address_edit->setToolTip("Fields: {id} {u} {slot} {attr} {param}");
  grid->addWidget(widgets_.address_edit, 3, 1, 1, 3);
  widgets_.from_zero_check = new QCheckBox("u counted from 0", this);
  grid->addWidget(widgets_.from_zero_check, 4, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  widgets_.add_button = new QPushButton("Add template", this);
  widgets_.remove_button = new QPushButton("Remove template", this);
  buttons->addWidget(widgets_.add_button);
  buttons->addWidget(widgets_.remove_button);
  buttons->addStretch(1);
  grid->addLayout(buttons, 5, 0, 1, 4);
  widgets_.message_label = new QLabel(this);
  widgets_.message_label->setWordWrap(true);
  grid->addWidget(widgets_.message_label, 6, 0, 1, 4);
  grid->setColumnStretch(1, 1);

  connect(widgets_.add_button, &QPushButton::clicked, this, [this] { add_template(); });
  connect(widgets_.remove_button, &QPushButton::clicked, this, [this] { remove_selected(); });
  refresh_list();
}

void TemplateEditor::refresh_list() {
  widgets_.list->clear();
  for (const AddressTemplate& t : book_.own()) {
    widgets_.list->addItem(
        qs(fmt::format("{}   {}   {}{}", t.name, t.address, value_form_name(t.form),
                       t.universe_from_zero ? "   u from 0" : "")));
  }
}

void TemplateEditor::say(const QString& text, bool problem) {
  widgets_.message_label->setStyleSheet(problem ? "QLabel { color: #ff8a80; }" : "");
  widgets_.message_label->setText(text);
}

void TemplateEditor::add_template() {
  const AddressTemplate t{.name = widgets_.name_edit->text().toStdString(),
                          .address = widgets_.address_edit->text().toStdString(),
                          .form = kForms[std::clamp(widgets_.form_chooser->currentIndex(), 0, 3)],
                          .universe_from_zero = widgets_.from_zero_check->isChecked()};
  if (const auto problem = book_.add(t)) {
    say(qs(*problem), true);
    return;
  }
  say(qs(fmt::format("Template \"{}\" added: {}", t.name, t.address)), false);
  refresh_list();
  // The routing panel's style chooser follows; the template is saved whatever it does.
  if (on_changed_) quietly(on_changed_);
}

void TemplateEditor::remove_selected() {
  const int row = widgets_.list->currentRow();
  if (row < 0 || row >= static_cast<int>(book_.own().size())) {
    say("Select one of your templates to remove it", true);
    return;
  }
  const std::string name = book_.own()[static_cast<std::size_t>(row)].name;
  if (const auto problem = book_.remove(name)) {
    say(qs(*problem), true);
    return;
  }
  say(qs(fmt::format("Template \"{}\" removed", name)), false);
  refresh_list();
  if (on_changed_) quietly(on_changed_);
}

}  // namespace ondula

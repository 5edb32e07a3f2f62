#include "ui/preset_save_dialog.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QColor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "effects/dirs.h"
#include "ui/dialogs.h"
#include "ui/preset_style.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

QString sheet(const std::string& css) {
  return QString::fromStdString(css);
}

QLabel* label(QWidget* parent, const QString& text) {
  return pm::make_label(parent, text, pm::kColorText, pm::kColorBg, 10);
}

// A check box on `background` whose mark is drawn on `mark`.
QCheckBox* check(QWidget* parent, const QString& text, const char* background, const char* mark) {
  auto* c = new QCheckBox(text, parent);
  c->setChecked(true);
  c->setStyleSheet(sheet(fmt::format(
      "QCheckBox {{ background-color: {}; color: {}; {} }}"
      "QCheckBox::indicator {{ background-color: {}; border: 1px solid {}; width: 12px; "
      "height: 12px; }}"
      "QCheckBox::indicator:checked {{ background-color: {}; border: 3px solid {}; }}",
      background, pm::kColorText, pm::font_css(10), mark, pm::kColorText, pm::kColorAccent, mark)));
  return c;
}

QPushButton* button(QWidget* parent, const QString& text, const char* background,
                    const char* color) {
  QPushButton* b = pm::make_button(parent, text, background, color, true);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

SelectiveSaveDialog::SelectiveSaveDialog(QWidget* parent, const QString& default_name,
                                         const std::vector<std::string>& groups)
    : QDialog(parent), groups_(groups) {
  setWindowTitle(QString::fromUtf8("Save Effect — Select What To Include"));
  setObjectName("saveDialog");
  setStyleSheet(sheet(fmt::format("QDialog#saveDialog {{ background-color: {}; }}", pm::kColorBg)));
  // Not modal: a show goes on while a look is named, and Ctrl+. must still stop it.
  setWindowModality(Qt::NonModal);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  // Not resizable: the window keeps the size of its content.
  grid->setSizeConstraint(QLayout::SetFixedSize);

  // 1. Name.
  auto* name_label = label(this, "Preset name:");
  name_label->setContentsMargins(10, 10, 10, 4);
  grid->addWidget(name_label, 0, 0);
  auto* name_box = new QWidget(this);
  name_box->setStyleSheet(sheet(fmt::format("background-color: {};", pm::kColorBg)));
  auto* name_layout = new QHBoxLayout(name_box);
  name_layout->setContentsMargins(10, 10, 10, 4);
  auto* name_edit = new QLineEdit(default_name, name_box);
  widgets_.name_edit = name_edit;
  name_label->setBuddy(name_edit);
  set_accessible_name(name_edit, name_label->text());
  name_edit->setStyleSheet(sheet(fmt::format(
      "QLineEdit {{ background-color: {}; color: {}; border: 1px solid {}; padding: 3px; {} }}"
      "QLineEdit:focus {{ border: 1px solid {}; }}",
      pm::kColorEntry, pm::kColorText, pm::kColorCard, pm::font_css(10), pm::kColorAccent)));
  name_edit->setMinimumWidth(QFontMetrics(name_edit->font()).averageCharWidth() * 36 + 8);
  // Qt draws the insertion cursor in the text colour; the accent marks the selection instead.
  QPalette palette = name_edit->palette();
  palette.setColor(QPalette::Highlight, QColor(pm::kColorAccent));
  name_edit->setPalette(palette);
  name_layout->addWidget(name_edit);
  grid->addWidget(name_box, 0, 1);

  QLabel* name_problem = pm::make_label(this, QString(), pm::kColorDanger, pm::kColorBg, 9);
  widgets_.name_problem_label = name_problem;
  name_problem->setWordWrap(true);
  name_problem->setContentsMargins(10, 0, 10, 4);
  name_problem->hide();
  grid->addWidget(name_problem, 1, 1);

  // 2. Generator blocks, two rows of three.
  auto* blocks_label = label(this, "Include generator blocks:");
  blocks_label->setContentsMargins(10, 4, 10, 4);
  grid->addWidget(blocks_label, 2, 0, Qt::AlignTop);
  auto* blocks = new QWidget(this);
  blocks->setStyleSheet(sheet(fmt::format("background-color: {};", pm::kColorBg)));
  auto* blocks_grid = new QGridLayout(blocks);
  blocks_grid->setContentsMargins(10, 4, 10, 4);
  blocks_grid->setHorizontalSpacing(10);
  int i = 0;
  for (const auto& [key, text] : kBlocks) {
    QCheckBox* c = check(blocks, text, pm::kColorBg, pm::kColorCard);
    widgets_.block_checks[key] = c;
    blocks_grid->addWidget(c, i / 3, i % 3);
    ++i;
  }
  grid->addWidget(blocks, 2, 1);

  // 3. Groups, four per row.
  auto* attrs_label = label(this, "Include attributes:");
  attrs_label->setContentsMargins(10, 10, 10, 0);
  grid->addWidget(attrs_label, 3, 0, Qt::AlignTop);
  auto* attrs = new QFrame(this);
  attrs->setObjectName("attrBox");
  attrs->setStyleSheet(
      sheet(fmt::format("QFrame#attrBox {{ background-color: {}; }}", pm::kColorCard)));
  auto* attrs_grid = new QGridLayout(attrs);
  attrs_grid->setContentsMargins(0, 0, 0, 0);
  attrs_grid->setSpacing(0);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // "&&": a group name is shown as typed, never as a keyboard mnemonic.
    QCheckBox* c = check(attrs, QString::fromStdString(groups[k]).replace("&", "&&"),
                         pm::kColorCard, pm::kColorBg);
    c->setContentsMargins(6, 4, 6, 4);
    widgets_.group_checks.push_back(c);
    attrs_grid->addWidget(c, static_cast<int>(k / 4), static_cast<int>(k % 4));
  }
  auto* attrs_box = new QWidget(this);
  attrs_box->setStyleSheet(sheet(fmt::format("background-color: {};", pm::kColorBg)));
  auto* attrs_layout = new QVBoxLayout(attrs_box);
  attrs_layout->setContentsMargins(10, 10, 10, 0);
  attrs_layout->setSpacing(4);
  attrs_layout->addWidget(attrs);
  // The ticked groups' own parameter sets and per-target overrides: a chase, a fan, a wave.
  QCheckBox* group_params = check(attrs_box, "Group parameters", pm::kColorBg, pm::kColorCard);
  widgets_.group_params_check = group_params;
  attrs_layout->addWidget(group_params);
  grid->addWidget(attrs_box, 3, 1);

  // 4. Save and Cancel, centred under both columns.
  auto* buttons = new QWidget(this);
  buttons->setStyleSheet(sheet(fmt::format("background-color: {};", pm::kColorBg)));
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 12, 0, 12);
  row->setSpacing(12);
  row->addStretch(1);
  widgets_.save_button = button(buttons, "Save", pm::kColorAccent, pm::kColorCard);
  widgets_.cancel_button = button(buttons, "Cancel", pm::kColorCard, pm::kColorText);
  row->addWidget(widgets_.save_button);
  row->addWidget(widgets_.cancel_button);
  row->addStretch(1);
  grid->addWidget(buttons, 4, 0, 1, 2);

  connect(widgets_.save_button, &QPushButton::clicked, this, [this] { on_save(); });
  // Return in the name saves, as the Save button would.
  connect(name_edit, &QLineEdit::returnPressed, this, [this] { on_save(); });
  connect(widgets_.cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  name_edit->setFocus();
}

void SelectiveSaveDialog::on_save() {
  const std::string name =
      save_name_from_entry(widgets_.name_edit->text().toStdString(), std::time(nullptr));
  if (const auto problem = effect_name_problem(name)) {
    widgets_.name_problem_label->setText(
        QString::fromStdString(fmt::format("Cannot save under the name '{}': {}", name, *problem)));
    widgets_.name_problem_label->show();
    widgets_.name_edit->setFocus();
    return;
  }
  if (taken_ && taken_(name) &&
      !dialogs().ask_yes_no(
          this, "Save preset",
          QString::fromStdString(fmt::format("A look named '{}' exists. Save over it?", name)))) {
    widgets_.name_edit->setFocus();
    return;
  }
  SaveInclude include;
  include.shape = widgets_.block_checks.at("shape")->isChecked();
  include.speed = widgets_.block_checks.at("speed")->isChecked();
  include.amp_off = widgets_.block_checks.at("amp_off")->isChecked();
  include.segments = widgets_.block_checks.at("segments")->isChecked();
  include.noiser = widgets_.block_checks.at("noiser")->isChecked();
  include.phase = widgets_.block_checks.at("phase")->isChecked();
  include.group_params = widgets_.group_params_check->isChecked();
  for (std::size_t k = 0; k < widgets_.group_checks.size(); ++k) {
    if (widgets_.group_checks[k]->isChecked()) include.attributes.push_back(groups_[k]);
  }
  result_ = SaveDialogResult{name, std::move(include)};
  accept();
}

}  // namespace ondula

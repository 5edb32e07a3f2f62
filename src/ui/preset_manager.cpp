#include "ui/preset_manager.h"

#include <fmt/format.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "core/backend.h"
#include "effects/remote.h"
#include "ui/dialogs.h"
#include "ui/fade_time_field.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/preset_save_dialog.h"
#include "ui/preset_style.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

constexpr const char* kNameProperty = "effectName";
constexpr int kCategoryColumns = 4;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Menu and button texts show a name as typed, never as a keyboard mnemonic.
QString literal(const std::string& text) {
  return qs(text).replace("&", "&&");
}

// Shows the save dialog and waits for its answer while every other window goes on working (a
// local event loop, not a modal one): Start and Stop stay in reach.
void run_without_blocking(SelectiveSaveDialog& dialog) {
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  QObject::connect(&dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  loop.exec();
}

QWidget* main_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(w)) return w;
  }
  return nullptr;
}

}  // namespace

PresetManagerUI::PresetManagerUI(Backend& backend, QWidget* parent, EffectsDirs dirs)
    : backend_(backend),
      parent_(parent),
      save_dialog_runner_(run_without_blocking),
      lib_(backend, std::move(dirs)) {
  lib_.set_view(this);
}

PresetManagerUI::~PresetManagerUI() {
  lib_.set_view(nullptr);
  delete widgets_.window.data();
}

void PresetManagerUI::open() {
  if (widgets_.window) {
    widgets_.window->show();
    widgets_.window->raise();
    widgets_.window->activateWindow();
    return;
  }
  try {
    ensure_dirs(lib_.dirs());
  } catch (const std::exception& e) {
    preset_diagnostic(fmt::format("Cannot create {}", lib_.dirs().effects_dir.string()), e.what());
    return;
  }
  preset_log("EFFECTS_DIR = " + lib_.dirs().effects_dir.string());
  preset_log("LEGACY_DIRS = " + folder_list_repr(lib_.dirs().legacy_dirs));
  build_window();
  populate_presets();
  refresh_active_panel();
  widgets_.window->show();
  widgets_.window->raise();
  widgets_.window->activateWindow();
}

void PresetManagerUI::build_window() {
  QWidget* owner = parent_ ? parent_ : main_window();
  auto* w = new QWidget(owner, Qt::Window);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setObjectName("presetManager");
  w->setWindowTitle(QString::fromUtf8("Preset Manager — Kavella"));
  w->setStyleSheet(
      qs(fmt::format("QWidget#presetManager {{ background-color: {}; }}", pm::kColorBg)));
  w->resize(1280, 760);
  w->move(120, 80);
  w->setMinimumSize(980, 620);
  // Escape closes the window (see eventFilter); key presses no child takes end up there.
  w->installEventFilter(this);
  widgets_.window = w;
  widgets_.cards.clear();
  widgets_.active_rows.clear();
  row_sliders_.clear();
  widgets_.columns.clear();

  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // Heading.
  v->addSpacing(10);
  QLabel* heading = pm::make_label(w, "Preset Manager", pm::kColorAccent, pm::kColorBg, 14, true);
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  v->addSpacing(8);

  // Action row.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(20);
  actions->addStretch(1);
  // Drawn icons, not emoji: a desktop without an emoji font would show boxes.
  auto* save = pm::make_button(w, QString::fromUtf8("Save (selective)…"), pm::kColorAccent,
                               pm::kColorCard, true);
  save->setIcon(make_icon(Icon::save, pm::kColorCard));
  auto* clear = pm::make_button(w, "Clear All (effects/)", pm::kColorCard, pm::kColorDanger);
  clear->setIcon(make_icon(Icon::trash, pm::kColorDanger));
  auto* play = pm::make_button(w, "Play/Pause", pm::kColorCard, pm::kColorText);
  play->setIcon(make_icon(Icon::play_pause, pm::kColorText));
  auto* mute = pm::make_button(w, "Mute", pm::kColorCard, pm::kColorText);
  mute->setIcon(make_icon(Icon::mute, pm::kColorText));
  for (QPushButton* b : {save, clear, play, mute})
    actions->addWidget(b);
  widgets_.fade = new FadeTimeField(lib_.backend(), w);
  actions->addWidget(widgets_.fade);
  actions->addStretch(1);
  v->addLayout(actions);
  widgets_.save_button = save;
  widgets_.clear_button = clear;
  widgets_.play_button = play;
  widgets_.mute_button = mute;
  connect(save, &QPushButton::clicked, this, [this] {
    // One save at a time: a second press brings the open dialog forward.
    if (save_dialog_) {
      save_dialog_->raise();
      save_dialog_->activateWindow();
      return;
    }
    guarded([this] { save_current_effect_selective(); });
  });
  connect(clear, &QPushButton::clicked, this, [this] { guarded([this] { clear_all_presets(); }); });
  connect(play, &QPushButton::clicked, this, [this] { guarded([this] { toggle_play(); }); });
  connect(mute, &QPushButton::clicked, this, [this] { guarded([this] { toggle_mute(); }); });

  // Column headings and the five columns, in one grid so they line up.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(12, 8, 12, 8);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(8);
  const char* titles[] = {"INT", "FOCUS (PAN/TILT)", "COLOR (RGBWAUV)", "EXTRA", "Active presets"};
  for (int c = 0; c < 5; ++c) {
    const int gap = c == 0 ? 10 : 20;
    QLabel* title = pm::make_label(w, titles[c], pm::kColorText, pm::kColorBg, 10, true);
    title->setContentsMargins(gap, 0, 0, 0);
    grid->addWidget(title, 0, c);

    auto* column = new QFrame(w);
    column->setObjectName(QString("column%1").arg(c));
    pm::paint_frame(column, pm::kColorBg);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(gap, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    grid->addWidget(column, 1, c);
    grid->setColumnStretch(c, 1);
    widgets_.columns.push_back(column);
  }
  grid->setRowStretch(1, 1);
  widgets_.active_panel = widgets_.columns.back();
  v->addLayout(grid, 1);
}

// --- Cards ------------------------------------------------------------------------------------

void PresetManagerUI::populate_presets() {
  for (int c = 0; c < kCategoryColumns && c < static_cast<int>(widgets_.columns.size()); ++c) {
    if (!widgets_.columns[c]) continue;
    pm::clear_layout(widgets_.columns[c]->layout());
    static_cast<QVBoxLayout*>(widgets_.columns[c]->layout())->addStretch(1);
  }
  widgets_.cards.clear();
  const std::vector<EffectCard> cards = lib_.list_cards();
  if (widgets_.columns.size() < kCategoryColumns || !widgets_.window) return;
  for (const EffectCard& card : cards) {
    QFrame* column = widgets_.columns[category_column(card.category)];
    if (!column) continue;
    widgets_.cards[card.name] = render_card(column, card);
  }
  // The keyboard starts on a card: the one it was on, or the first.
  QWidget* focused = widgets_.window->focusWidget();
  if (!focused || !focused->isVisible()) {
    QFrame* start = nullptr;
    if (const auto it = widgets_.cards.find(focused_card_); it != widgets_.cards.end())
      start = it->second;
    for (QFrame* column : widgets_.columns) {
      QLayout* layout = column && !start ? column->layout() : nullptr;
      for (int i = 0; layout && !start && i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (w && w->property(kNameProperty).isValid()) start = static_cast<QFrame*>(w);
      }
    }
    if (start) start->setFocus(Qt::OtherFocusReason);
  }
}

QFrame* PresetManagerUI::render_card(QWidget* column, const EffectCard& card) {
  auto* frame = new QFrame(column);
  frame->setObjectName("card");
  frame->setProperty(kNameProperty, qs(card.name));
  pm::paint_frame(frame, pm::kColorCard);
  auto* v = new QVBoxLayout(frame);
  // The card's own background shows in these margins, which is what a highlight recolours.
  v->setContentsMargins(10, 8, 10, 10);
  v->setSpacing(4);
  v->addWidget(pm::make_label(frame, qs(card.name), pm::kColorAccent, pm::kColorCard, 9, true));

  auto* badges = new QFrame(frame);
  badges->setObjectName("badges");
  pm::paint_frame(badges, pm::kColorCard);
  // The seven badges are wider than a column of the default window: they wrap.
  auto* row = new FlowLayout(badges, 6, 4);
  std::vector<std::string> texts(card.badges.begin(), card.badges.end());
  if (card.chase) texts.push_back("CHASE");
  for (const std::string& text : texts) {
    QLabel* badge = pm::make_label(badges, qs(text), pm::kColorText, pm::kColorBg, 8);
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setObjectName("badge");
    row->addWidget(badge);
  }
  v->addWidget(badges);

  // The keyboard reaches the cards: arrows go from card to card, Return recalls the look.
  frame->setFocusPolicy(Qt::StrongFocus);
  set_accessible_name(frame, qs(card.name));
  // Clicks anywhere on the card count as clicks on the card.
  frame->installEventFilter(this);
  for (QWidget* child : frame->findChildren<QWidget*>())
    child->installEventFilter(this);

  auto* layout = static_cast<QVBoxLayout*>(column->layout());
  layout->insertSpacing(layout->count() - 1, 10);
  layout->insertWidget(layout->count() - 1, frame);
  layout->insertSpacing(layout->count() - 1, 10);
  return frame;
}

bool PresetManagerUI::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && watched == widgets_.window.data() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    widgets_.window->close();
    return true;
  }
  if (type == QEvent::KeyPress && watched->property(kNameProperty).isValid())
    return on_card_key(static_cast<QFrame*>(watched), static_cast<QKeyEvent*>(event));
  if (type == QEvent::FocusIn && watched->property(kNameProperty).isValid()) {
    focused_card_ = watched->property(kNameProperty).toString().toStdString();
    return false;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
  QObject* card = watched;
  while (card && !card->property(kNameProperty).isValid())
    card = card->parent();
  if (!card) return false;
  const std::string name = card->property(kNameProperty).toString().toStdString();
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
    guarded([&] { apply_preset(name, true); });
    return true;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    guarded([&] { lib_.highlight(name); });
    return true;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
    const QPoint at = mouse->globalPosition().toPoint();
    guarded([&] { show_context_menu(name, at); });
    return true;
  }
  return false;
}

bool PresetManagerUI::on_card_key(QFrame* card, QKeyEvent* key) {
  const std::string name = card->property(kNameProperty).toString().toStdString();
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (key->modifiers() & Qt::ControlModifier) return false;  // Ctrl+Return starts the output
    guarded([&] { apply_preset(name, true); });
    return true;
  }
  // The cards of each column in their order, and where this one stands.
  // Cards being replaced wait for their deletion as hidden children: the layout has the live ones.
  const auto cards_of = [](QWidget* column) {
    QList<QFrame*> cards;
    QLayout* layout = column ? column->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
      auto* card = qobject_cast<QFrame*>(layout->itemAt(i)->widget());
      if (card && card->property(kNameProperty).isValid()) cards.push_back(card);
    }
    return cards;
  };
  int column = -1;
  for (int c = 0; c < kCategoryColumns && c < static_cast<int>(widgets_.columns.size()); ++c) {
    if (widgets_.columns[c] && card->parentWidget() == widgets_.columns[c]) column = c;
  }
  if (column < 0) return false;
  const QList<QFrame*> here = cards_of(widgets_.columns[column]);
  const qsizetype row = here.indexOf(card);
  QFrame* next = nullptr;
  switch (key->key()) {
    case Qt::Key_Up:
      if (row > 0) next = here[row - 1];
      break;
    case Qt::Key_Down:
      if (row + 1 < here.size()) next = here[row + 1];
      break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // The nearest column with cards that way, at the same row or its last card.
      const int step = key->key() == Qt::Key_Left ? -1 : 1;
      for (int c = column + step; !next && c >= 0 && c < kCategoryColumns; c += step) {
        const QList<QFrame*> there = cards_of(widgets_.columns[c]);
        if (!there.isEmpty()) next = there[std::min(row, there.size() - 1)];
      }
      break;
    }
    default:
      return false;
  }
  if (next) next->setFocus(Qt::TabFocusReason);
  return true;
}

void PresetManagerUI::highlight_card(const std::optional<std::string>& name) {
  try {
    for (auto& [card_name, card] : widgets_.cards) {
      if (card)
        pm::paint_frame(card, name && *name == card_name ? pm::kColorActive : pm::kColorCard);
    }
  } catch (const std::exception&) {
    // Recolouring is cosmetic.
  }
}

QMenu* PresetManagerUI::context_menu(const std::string& name) {
  auto* menu = new QMenu(widgets_.window);
  menu->setTearOffEnabled(false);
  menu->setStyleSheet(
      qs(fmt::format("QMenu {{ background-color: {0}; color: {1}; {2} }}"
                     "QMenu::item:selected {{ background-color: {3}; color: {0}; }}"
                     "QMenu::separator {{ height: 1px; background-color: {1}; margin: 4px 8px; }}",
                     pm::kColorCard, pm::kColorText, pm::font_css(10), pm::kColorAccent)));
  const QString shown = literal(name);
  connect(menu->addAction(make_icon(Icon::apply, pm::kColorText),
                          QString("Apply '%1' (merge)").arg(shown)),
          &QAction::triggered, this, [this, name] { guarded([&] { apply_preset(name, true); }); });
  connect(menu->addAction(make_icon(Icon::replace, pm::kColorText),
                          QString("Apply '%1' (replace attributes)").arg(shown)),
          &QAction::triggered, this, [this, name] { guarded([&] { apply_preset(name, false); }); });
  menu->addSeparator();
  connect(
      menu->addAction(make_icon(Icon::trash, pm::kColorText), QString("Delete '%1'").arg(shown)),
      &QAction::triggered, this, [this, name] { guarded([&] { delete_effect(name); }); });
  return menu;
}

void PresetManagerUI::show_context_menu(const std::string& name, const QPoint& global_pos) {
  QMenu* menu = context_menu(name);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global_pos);
}

// --- Applying ----------------------------------------------------------------------------------

bool PresetManagerUI::apply_preset(const std::string& name, bool merge,
                                   const std::optional<ParamSet>& overrides) {
  return lib_.apply_preset(name, merge, overrides);
}

void PresetManagerUI::run_effect_command(const EffectCommand& command) {
  ondula::run_effect_command(lib_, command);
}

// --- Boxes and the save dialog ----------------------------------------------------------------

void PresetManagerUI::show_warning(const std::string& title, const std::string& text) {
  dialogs().warning(widgets_.window, qs(title), qs(text));
}

void PresetManagerUI::show_error(const std::string& title, const std::string& text) {
  dialogs().error(widgets_.window, qs(title), qs(text));
}

bool PresetManagerUI::ask_yes_no(const std::string& title, const std::string& text) {
  return dialogs().ask_yes_no(widgets_.window, qs(title), qs(text));
}

std::optional<SaveDialogResult> PresetManagerUI::run_save_dialog() {
  std::vector<std::string> groups;
  try {
    for (const auto& g : backend_.get_attributes())
      groups.push_back(g.name);
  } catch (const std::exception&) {
    groups.clear();
  }
  std::sort(groups.begin(), groups.end());
  // On the heap: the window that owns it may close, and take it along, while it is open.
  auto* dialog = new SelectiveSaveDialog(widgets_.window ? widgets_.window.data() : main_window(),
                                         qs(lib_.default_save_name(std::time(nullptr))), groups);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  const EffectsDirs dirs = lib_.dirs();
  dialog->set_name_taken([dirs](const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(dirs.effects_dir / (name + ".json"), ec);
  });
  save_dialog_ = dialog;
  save_dialog_runner_(*dialog);
  std::optional<SaveDialogResult> result;
  if (save_dialog_) result = save_dialog_->result();
  delete save_dialog_.data();
  return result;
}

std::unique_ptr<PresetManagerUI> launch_preset_manager(Backend& backend, QWidget* parent) {
  auto ui = std::make_unique<PresetManagerUI>(backend, parent);
  ui->open();
  return ui;
}

}  // namespace ondula

#include "ui/main_ui.h"

#include <fmt/format.h>

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "base/console.h"
#include "base/console_warning.h"
#include "base/env.h"
#include "base/quietly.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/phase_pins.h"
#include "core/version.h"
#include "effects/template_book.h"
#include "model/engine.h"
#include "model/value.h"
#include "ui/app_keys.h"
#include "ui/dialogs.h"
#include "ui/effect_command_relay.h"
#include "ui/out_summary.h"
#include "ui/panels/attributes_panel.h"
#include "ui/phone_page_window.h"
#include "ui/scrolling.h"
#include "ui/state_follower.h"
#include "ui/status_bar.h"
#include "ui/tempo_strip.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// Calls `on_resize` with the watched widget's new size.
class SizeWatcher : public QObject {
 public:
  SizeWatcher(QWidget* watched, std::function<void(QSize)> on_resize)
      : QObject(watched), on_resize_(std::move(on_resize)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) on_resize_(static_cast<QWidget*>(watched)->size());
    return false;
  }

 private:
  std::function<void(QSize)> on_resize_;
};

// The Generator section's pane. In one column it is as high as the section and never scrolls;
// beside the Attributes it takes the height there is and scrolls on its own, so the window
// itself does not.
class SectionPane : public QScrollArea {
 public:
  explicit SectionPane(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setProperty(kScrollsOnItsOwn, true);
    verticalScrollBar()->setAccessibleName("Scroll the Generator");
    set_fit(true);
  }
  void set_fit(bool fit) {
    fit_ = fit;
    setVerticalScrollBarPolicy(fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    updateGeometry();
  }
  QSize sizeHint() const override { return hint(widget() ? widget()->sizeHint() : QSize()); }
  QSize minimumSizeHint() const override {
    return hint(widget() ? widget()->minimumSizeHint() : QSize());
  }

 private:
  QSize hint(QSize content) const {
    if (fit_) return content;
    // Beside: as wide as the section and its bar, and a few rows high at the least.
    return {content.width() + verticalScrollBar()->sizeHint().width(), kMinBesideHeight};
  }
  static constexpr int kMinBesideHeight = 160;
  bool fit_ = true;
};

int second_or(const CompactMap& map, const char* key, int fallback) {
  auto it = map.find(key);
  if (it == map.end() || it->second.size() < 2) return fallback;
  return it->second[1];
}

// A layout that pads a widget on each side (the space shows the parent's background).
QHBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom) {
  auto* box = new QHBoxLayout;
  box->setContentsMargins(left, top, right, bottom);
  box->setSpacing(0);
  box->addWidget(widget);
  return box;
}

}  // namespace

MainUIEnv read_main_ui_env() {
  return {
      .emulate = std::string(trim(get_env_or("ONDULA_EMULATE", ""))),
      .scale = std::string(trim(get_env_or("ONDULA_SCALE", ""))),
      .compact = compact_flag(get_env_or("ONDULA_COMPACT", "0")),
  };
}

const MainUIEnv& main_ui_env() {
  static const MainUIEnv env = read_main_ui_env();
  return env;
}

std::optional<QSize> emulated_window_size(std::string_view emulate) {
  const std::string_view text = trim(emulate);
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::string_view width = text.substr(0, x);
  const std::string_view height = text.substr(x + 1);
  if (!is_decimal_digits(width) || !is_decimal_digits(height)) return std::nullopt;
  // Digits only, so the one failure left is a number too large for an int.
  const auto side = [](std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() ? value : -1;
  };
  const int w = side(width);
  const int h = side(height);
  if (w < kMinEmulatedSide || w > kMaxEmulatedSide || h < kMinEmulatedSide ||
      h > kMaxEmulatedSide) {
    console_line(
        fmt::format("[UI] ONDULA_EMULATE={} is outside {}..{} pixels a side; the window "
                    "takes its usual size",
                    text, kMinEmulatedSide, kMaxEmulatedSide));
    return std::nullopt;
  }
  return QSize(w, h);
}

QSize compute_window_size(QSize available, std::string_view emulate) {
  if (const auto size = emulated_window_size(emulate)) return *size;
  if (opens_maximised(available)) return available;
  const int w = static_cast<int>(available.width() * 0.9);
  const int h = static_cast<int>(available.height() * 0.9);
  return {std::min(1600, std::max(960, w)), std::min(1000, std::max(600, h))};
}

bool opens_maximised(QSize available) {
  // 0.9 of a 1280 x 720 screen would show one column: the window takes the screen instead.
  return static_cast<int>(available.width() * 0.9) < kSideBySideWidth &&
         available.width() >= kMinSideBySideWidth && available.height() >= kMinSideBySideHeight;
}

bool side_by_side_for(QSize window, QSize available) {
  const int threshold =
      std::min(kSideBySideWidth, std::max(kMinSideBySideWidth, available.width()));
  return window.width() >= threshold && window.height() >= kMinSideBySideHeight;
}

std::string window_title() {
  return "Kavella \u2014 Ondula " + version_label();
}

MainUI::MainUI(QMainWindow* root_window, Backend& backend_ref, const MainUIEnv& env_in,
               MainUIHooks hooks)
    : backend_(backend_ref),
      root_(root_window),
      env_(env_in),
      compact_(env_in.compact),
      hooks_(std::move(hooks)) {
  if (hooks_.make_visualizer) viz_ = hooks_.make_visualizer(backend_, root_window);

  // Scaling before the window size, which comes from the screen or the emulation switch.
  apply_scaling(env_.scale);
  QScreen* screen =
      root_window->screen() ? root_window->screen() : QGuiApplication::primaryScreen();
  // The area a window really gets: a panel or a dock takes its share of the screen. Under
  // emulation the emulated size stands for the whole screen.
  const QSize screen_area = screen ? screen->availableGeometry().size() : QSize(1280, 800);
  const std::optional<QSize> emulated = emulated_window_size(env_.emulate);  // says a bad one
  available_ = emulated.value_or(screen_area);
  root_window->resize(emulated ? *emulated : compute_window_size(screen_area, ""));
  root_window->setMinimumSize(kMinWindowSize);
  if (!emulated && opens_maximised(screen_area))
    root_window->setWindowState(root_window->windowState() | Qt::WindowMaximized);

  root_window->setWindowTitle(QString::fromStdString(window_title()));
  root_window->setAutoFillBackground(true);
  QPalette palette = root_window->palette();
  palette.setColor(QPalette::Window, QColor(kColorBg));
  root_window->setPalette(palette);

  setup_style(compact_);
  const CompactMap spacing = apply_compact_theme(compact_);
  button_pad_y_ = second_or(spacing, "btn_pad", 6);
  section_pad_y_ = second_or(spacing, "section_pad", 8);

  build_menu();
  auto* central = new QWidget(root_window);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  widgets_.status_bar = new StatusBar(central);
  column->addWidget(widgets_.status_bar);

  QFrame* main_frame = make_frame(central, "card");
  column->addWidget(main_frame, 1);
  auto* main_column = new QVBoxLayout(main_frame);
  main_column->setContentsMargins(0, 0, 0, 0);
  main_column->setSpacing(0);
  main_column->addWidget(build_header(main_frame));
  widgets_.tempo_strip = new TempoStrip(backend_, main_frame);
  main_column->addWidget(widgets_.tempo_strip);

  const int scroll_pad_y = compact_ ? 8 : 16;
  main_column->addLayout(padded(build_sections(main_frame), 18, scroll_pad_y, 18, scroll_pad_y), 1);
  root_window->setCentralWidget(central);

  widgets_.scroll->show_vbar(true);
  widgets_.scroll->enable_wheel_redirect();
  fit_layout_to(root_window->size());
  // The root window may outlive this object: the watcher then does nothing.
  new SizeWatcher(root_window, [self = QPointer<MainUI>(this)](QSize size) {
    if (self) self->fit_layout_to(size);
  });
  install_keys(root_window);
  // Where the output stands now; its changes come through the follower below. A read that fails
  // keeps "has targets", which only hides a hint.
  quietly([&] { output_has_targets_ = backend_.read("/ondula/out/targets").truthy(); });
  refresh_osc_summary();
  refresh_out_status();
  refresh_status_strip(std::chrono::steady_clock::now());
  // The strip's own timer: it reads counters, and never publishes.
  auto* status_timer = new QTimer(widgets_.status_bar);
  connect(status_timer, &QTimer::timeout, this,
          [this] { refresh_status_strip(std::chrono::steady_clock::now()); });
  status_timer->start(kStatusPeriodMs);

  // Every change of the show state, whoever wrote it, comes here as a batch on this thread.
  follower_ = new StateFollower(
      backend_, [this](const std::vector<Change>& batch) { follow_changes(batch); }, this);

  // Remote effect commands arrive on the remote-control workers; they run here, on this thread.
  effect_relay_ = std::make_shared<EffectCommandRelay>(
      this, [this](const EffectCommand& command) { run_effect_command(command); });
  backend_.set_effect_command_handler(
      [relay = effect_relay_](const EffectCommand& command) { relay->post(command); });
}

MainUI::~MainUI() {
  delete follower_;  // unsubscribes: no batch reaches the widgets as they go
  // No remote command is handed to this object any more; those already queued die with it.
  backend_.set_effect_command_handler(nullptr);
  effect_relay_->detach();
  // The hosted panels call back into this object; the root window and its children may outlive
  // it. The OSC setup window goes now, while its callbacks still find this object whole (a field
  // that loses the focus as it closes applies its value).
  if (widgets_.attributes_panel) widgets_.attributes_panel->drop_host_callbacks();
  delete widgets_.osc_window.data();
  delete widgets_.phone_page_window.data();
}

void MainUI::build_menu() {
  QMenuBar* bar = root_->menuBar();
  // Alt with the underlined letter opens a menu; Alt alone and F10 (install_keys) reach the bar.
  QMenu* file = bar->addMenu("&File");
  QAction* quit_action = file->addAction("&Quit");
  quit_action->setShortcut(QKeySequence::Quit);
  quit_action->setMenuRole(QAction::NoRole);  // on macOS Qt would move it to the application menu
  connect(quit_action, &QAction::triggered, this, [this] { guarded([this] { this->quit(); }); });
  QMenu* setup = bar->addMenu("&Setup");
  connect(setup->addAction("&OSC\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { open_osc_setup(); }); });
  connect(setup->addAction("P&hone page\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { open_phone_page(); }); });
  connect(setup->addAction("Toggle &visualizer\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { toggle_visualizer(); }); });
  connect(setup->addAction("Toggle &preset manager\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { toggle_preset_manager(); }); });
}

void MainUI::quit() {
  // A running output is a show on stage: ending it takes a yes.
  if (backend_.output_running() &&
      !dialogs().ask_yes_no(root_, "Quit Ondula",
                            "The output is running: quitting stops it. Quit anyway?")) {
    return;
  }
  // Destroying the root window ends the event loop; the close sequence runs at exit.
  if (root_) root_->deleteLater();
}

QWidget* MainUI::build_header(QWidget* parent) {
  QFrame* header = make_frame(parent, "card");
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* title = new QLabel("Oscillator Ondula \u2014 Attribute Routing", header);
  set_style_name(title, "title");
  const int title_pad_y = compact_ ? 6 : 10;
  grid->addLayout(padded(title, 16, title_pad_y, 16, title_pad_y), 0, 0, Qt::AlignLeft);
  grid->addWidget(make_frame(header, "card"), 0, 1);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, button_pad_y_, 12, button_pad_y_);
  buttons->setSpacing(0);
  widgets_.start_button = new QPushButton("Start", header);
  set_style_name(widgets_.start_button, "accentButton");
  widgets_.stop_button = new QPushButton("Stop", header);
  buttons->addSpacing(10);
  buttons->addWidget(widgets_.start_button);
  buttons->addSpacing(10);
  buttons->addWidget(widgets_.stop_button);
  buttons->addSpacing(8);
  grid->addLayout(buttons, 0, 2, Qt::AlignRight);
  connect(widgets_.start_button, &QPushButton::clicked, this,
          [this] { guarded([this] { on_start(); }); });
  connect(widgets_.stop_button, &QPushButton::clicked, this,
          [this] { guarded([this] { on_stop(); }); });

  widgets_.edit_label = new QLabel("Live editing: (none)", header);
  grid->addLayout(padded(widgets_.edit_label, 16, 0, 16, 2), 1, 0, 1, 3, Qt::AlignLeft);
  widgets_.osc_summary_label = new QLabel("", header);
  grid->addLayout(padded(widgets_.osc_summary_label, 16, 0, 16, 8), 2, 0, 1, 3, Qt::AlignLeft);

  new SizeWatcher(header, [this](QSize size) {
    // The label's wrapping is cosmetic: its text is right whatever its width.
    quietly([&] {
      if (widgets_.edit_label)
        widgets_.edit_label->setMaximumWidth(std::max(300, size.width() - 32));
      fit_edit_label();
    });
  });
  return header;
}

ScrollableFrame* MainUI::build_sections(QWidget* parent) {
  widgets_.scroll = new ScrollableFrame(parent, kColorBg);
  auto* inner_column = new QVBoxLayout(widgets_.scroll->inner());
  inner_column->setContentsMargins(0, 0, 0, 0);
  QFrame* card = make_frame(widgets_.scroll->inner(), "card");
  inner_column->addWidget(card, 1);  // a window that shows it all: the card fills the height
  // One column; fit_layout_to turns it into a row in a large window.
  sections_layout_ = new QBoxLayout(QBoxLayout::TopToBottom, card);
  sections_layout_->setContentsMargins(0, 0, 0, 0);
  sections_layout_->setSpacing(0);
  QWidget* content = nullptr;
  auto* pane = new SectionPane(card);
  widgets_.generator_pane = pane;
  widgets_.generator_section = make_section(
      pane, "Generator",
      [this](QWidget* frame, QVBoxLayout* layout) { build_generator_section(frame, layout); },
      &content);
  widgets_.generator_content = content;
  pane->setWidget(widgets_.generator_section);
  pane->viewport()->setAutoFillBackground(false);
  sections_layout_->addWidget(pane);
  sections_layout_->addSpacing(section_pad_y_);
  widgets_.attributes_section = make_section(
      card, "Attributes", [](QWidget*, QVBoxLayout*) {}, &content);
  widgets_.attributes_content = content;
  sections_layout_->addWidget(widgets_.attributes_section, 1);
  sections_layout_->addSpacing(section_pad_y_);
  build_attributes_panel(widgets_.attributes_content,
                         static_cast<QVBoxLayout*>(widgets_.attributes_content->layout()));
  return widgets_.scroll;
}

void MainUI::install_keys(QWidget* window) {
  // Start and Stop from every window of the program, so the preset manager, the OSC setup or a
  // save dialog in front never keeps the operator from them.
  const auto add_key = [&](QKeySequence keys, void (MainUI::*action)()) {
    add_app_key(window, keys, [this, action] { (this->*action)(); });
  };
  add_key(QKeySequence(Qt::CTRL | Qt::Key_Return), &MainUI::on_start);
  add_key(QKeySequence(Qt::CTRL | Qt::Key_Enter), &MainUI::on_start);  // the keypad's Enter
  add_key(QKeySequence(Qt::CTRL | Qt::Key_Period), &MainUI::on_stop);
  if (widgets_.start_button) widgets_.start_button->setToolTip("Start (Ctrl+Return)");
  if (widgets_.stop_button) widgets_.stop_button->setToolTip("Stop (Ctrl+.)");
  // F10 opens the first menu, as on most desktops.
  auto* menu_key = new QShortcut(QKeySequence(Qt::Key_F10), window);
  menu_key->setContext(Qt::WindowShortcut);
  connect(menu_key, &QShortcut::activated, this, [this] {
    guarded([this] {
      QMenuBar* bar = root_ ? root_->menuBar() : nullptr;
      if (bar && !bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
    });
  });
}

void MainUI::fit_layout_to(QSize window_size) {
  const bool wide = side_by_side_for(window_size, available_);
  if (wide == side_by_side_ || !sections_layout_) return;
  side_by_side_ = wide;
  sections_layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (auto* pane = static_cast<SectionPane*>(widgets_.generator_pane.data())) pane->set_fit(!wide);
  // Beside each other both sections take the window's height and the window does not scroll.
  if (widgets_.scroll) widgets_.scroll->set_fill_height(wide);
}

void MainUI::fit_edit_label() {
  QLabel* label = widgets_.edit_label;
  if (!label) return;
  // One line: the whole selection when it fits, else its summary, shortened in the middle if
  // even that is too long (the count at its end stays). The tooltip has the whole list.
  const QFontMetrics metrics = label->fontMetrics();
  const int room = label->maximumWidth();
  const QString full = QString::fromStdString(edit_text_full_);
  const QString summary = QString::fromStdString(edit_text_summary_);
  // A prefix of more characters than the room has pixels that is already too wide spares
  // shaping the whole text: a selection of thousands of targets names them all.
  const QString head = full.left(std::max(room, 0) + 1);
  const bool fits = metrics.horizontalAdvance(head) <= room &&
                    (head.size() == full.size() || metrics.horizontalAdvance(full) <= room);
  QString shown = full;
  if (!fits && !summary.isEmpty())
    shown = metrics.horizontalAdvance(summary) <= room
                ? summary
                : metrics.elidedText(summary, Qt::ElideMiddle, room);
  label->setWordWrap(false);
  label->setText(shown);
}

QGroupBox* MainUI::make_section(
    QWidget* parent, const QString& title,
    const std::function<void(QWidget* content, QVBoxLayout* layout)>& build, QWidget** content) {
  auto* box = new QGroupBox(title, parent);
  set_style_name(box, "cardSection");
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(14, 10, 14, 10);
  QFrame* frame = make_frame(box, "card");
  box_layout->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(make_separator(frame));
  layout->addSpacing(8);
  build(frame, layout);
  if (content != nullptr) *content = frame;
  return box;
}

// --- OSC setup window -----------------------------------------------------------------------

void MainUI::open_osc_setup() {
  if (widgets_.osc_window) {
    // Bringing the window forward is a courtesy: it is open either way.
    quietly([&] {
      if (widgets_.osc_window->isMinimized()) widgets_.osc_window->showNormal();
      widgets_.osc_window->raise();
      widgets_.osc_window->activateWindow();
      widgets_.osc_window->setFocus(Qt::OtherFocusReason);
    });
    return;
  }
  auto* win = new QWidget(root_, Qt::Window);
  win->setAttribute(Qt::WA_DeleteOnClose);  // closing destroys it; the QPointer forgets it
  win->setWindowTitle("Ondula \u2014 OSC Setup");
  win->setAutoFillBackground(true);
  if (root_) win->setPalette(root_->palette());
  win->setMinimumSize(420, 260);
  auto* layout = new QVBoxLayout(win);
  layout->setContentsMargins(12, 12, 12, 12);
  widgets_.osc_window = win;
  build_osc_panel(win, layout);
  // The window opens as large as what it holds, so no button is cut off at its bottom.
  win->resize(win->sizeHint().expandedTo(win->minimumSizeHint()).expandedTo(win->minimumSize()));
  win->show();
}

// --- Phone page -----------------------------------------------------------------------------

void MainUI::open_phone_page() {
  // Built anew at each opening: the address is the web server's as it is now.
  delete widgets_.phone_page_window.data();
  const PhonePage page =
      hooks_.phone_page ? hooks_.phone_page() : PhonePage{"", "no web server in this window"};
  auto* win = new PhonePageWindow(page, root_);
  win->setAttribute(Qt::WA_DeleteOnClose);
  if (root_) win->setPalette(root_->palette());
  widgets_.phone_page_window = win;
  win->resize(win->sizeHint());
  win->show();
}

// --- Visualizer and preset manager ----------------------------------------------------------

void MainUI::toggle_visualizer() {
  try {
    if (!viz_) throw std::runtime_error("no visualizer available");
    if (viz_->is_open()) {
      viz_->stop();
    } else {
      viz_->start(root_);
    }
  } catch (const std::exception& e) {
    console_line(fmt::format("[UI] Visualizer toggle error: {}", e.what()));
  }
}

void MainUI::toggle_preset_manager() {
  if (!preset_manager_ && hooks_.make_preset_manager)
    preset_manager_ = hooks_.make_preset_manager(backend_);
  if (preset_manager_) preset_manager_->open();
}

void MainUI::run_effect_command(const EffectCommand& command) {
  // A failure is said in one line; the window and the next command go on.
  guarded([&] {
    if (!preset_manager_ && hooks_.make_preset_manager)
      preset_manager_ = hooks_.make_preset_manager(backend_);
    if (auto* remote = dynamic_cast<PresetManagerRemote*>(preset_manager_.get())) {
      remote->run_effect_command(command);
    } else {
      console_line(fmt::format("[UI] No effect library in this window for {}",
                               effect_command_operation(command.kind)));
    }
  });
}

// --- Start and Stop -------------------------------------------------------------------------

void MainUI::on_start() {
  backend_.set_visualizer_paused(false);
  if (!started_ || !backend_.engine()) backend_.start();
  start_pump();
  started_ = true;
  refresh_osc_summary();
  refresh_out_status();
}

void MainUI::on_stop() {
  backend_.set_visualizer_paused(true);
  refresh_osc_summary();
  refresh_out_status();
}

// --- Pump -----------------------------------------------------------------------------------

void MainUI::start_pump() {
  backend_.start_output();
}

void MainUI::stop_pump() {
  // Called on the way out, where nothing may stop the steps that follow.
  quietly([&] { backend_.stop_output(); });
}

bool MainUI::pump_running() const {
  return backend_.output_running();
}

// --- Summary and badges ---------------------------------------------------------------------

void MainUI::refresh_osc_summary() {
  // Display only: the settings are the backend's, whatever the label shows.
  quietly([&] {
    if (!widgets_.osc_summary_label) return;
    // The port remote control really listens on; the field's port waits for the next start.
    const RemoteStatus remote = backend_.remote_status();
    const std::int64_t field = backend_.osc_port();
    std::string in = std::to_string(remote.listening ? remote.port : field);
    if (remote.listening && field != 0 && field != remote.port)
      in += fmt::format(" ({} at the next start)", field);
    // Several destinations are counted here and listed, each with its form, in the tooltip.
    const std::vector<OutDestination> destinations = backend_.out_destinations();
    const std::string tooltip = out_destinations_tooltip(
        destinations, backend_.output_form().bundle, backend_.flag("/ondula/out/blob"));
    widgets_.osc_summary_label->setText(QString::fromStdString(
        fmt::format("OSC: out {} / in {}", out_destinations_short(destinations), in)));
    widgets_.osc_summary_label->setToolTip(QString::fromStdString(tooltip));
    if (widgets_.status_bar)
      widgets_.status_bar->show_destinations(QString::fromStdString(tooltip));
  });
}

void MainUI::refresh_status_strip(std::chrono::steady_clock::time_point now) {
  // Display only: a reading that fails leaves the strip as it was until the next one.
  quietly([&] {
    if (!widgets_.status_bar) return;
    const OutputCounters counters = backend_.output_counters();
    const double seconds = std::chrono::duration<double>(now - last_counters_at_).count();
    double ticks_per_s = 0.0, messages_per_s = 0.0;
    // Counters that went back belong to an output thread started anew: counted from zero.
    const OutputCounters base =
        counters.ticks < last_counters_.ticks ? OutputCounters{} : last_counters_;
    if (last_counters_at_ != std::chrono::steady_clock::time_point{} && seconds > 0.0) {
      ticks_per_s = static_cast<double>(counters.ticks - base.ticks) / seconds;
      messages_per_s = static_cast<double>(counters.messages - base.messages) / seconds;
    }
    last_counters_ = counters;
    last_counters_at_ = now;
    last_messages_per_s_ = messages_per_s;
    refresh_out_status();
    widgets_.status_bar->show_output(backend_.output_running(), ticks_per_s, messages_per_s);

    const RemoteStatus remote = backend_.remote_status();
    widgets_.status_bar->show_remote(remote.listening, remote.port,
                                     QString::fromStdString(remote.off_reason));

    const ConsoleWarning warning = last_console_warning();
    const bool recent = warning.count > 0 && now - warning.at < kWarningShownFor;
    widgets_.status_bar->show_warning(recent ? QString::fromStdString(warning.line) : QString());
  });
}

void MainUI::refresh_out_status() {
  // Display only: the badges follow at the next refresh.
  quietly([&] {
    // Running once started (here or by remote control) and while the time base runs.
    lfo_running_ = !closing_ && (started_ || backend_.engine()) && backend_.running();
    if (!widgets_.status_bar) return;
    const OscOutState out = !backend_.flag("/ondula/out/enabled") ? OscOutState::off
                            : backend_.output_running() && last_messages_per_s_ > 0.0
                                ? OscOutState::sending
                                : OscOutState::idle;
    widgets_.status_bar->set_osc(out);
    widgets_.status_bar->set_lfo(lfo_running_);
    widgets_.status_bar->show_no_targets(
        !output_has_targets_ && backend_.flag("/ondula/out/enabled") && backend_.output_running());
  });
}

// --- Visualizer feed ------------------------------------------------------------------------

ProcSnapshot MainUI::proc_snapshot() const {
  ProcSnapshot s;
  s.wave_name = backend_.text("/ondula/wave");
  s.speed = backend_.real("/ondula/speed");
  s.amp = backend_.real("/ondula/amp");
  s.offset = backend_.real("/ondula/offset");
  s.group_size = backend_.group_size();
  s.phase_spread = backend_.real("/ondula/phase/spread");
  s.phase_offset_deg = backend_.real("/ondula/phase/offset");
  if (auto engine = backend_.engine()) s.last_frame_time = engine->last_frame_time();
  return s;
}

void MainUI::poke_visualizer_once() {
  // The visualizer is a view: a missed state leaves its picture one update behind.
  quietly([&] {
    if (viz_) viz_->poke_state(proc_snapshot());
  });
}

void MainUI::refresh_visualizer_tracks() {
  // With the visualizer closed there are no lanes to refresh, and nothing that could move a
  // phase: the pins would only write every target's values back as they are.
  if (!viz_ || !viz_->is_open()) return;
  // Every OSC target keeps the phase values it has now, written back as its own: a refresh
  // never moves a lane's phase (nothing is pinned when the map cannot be read).
  PhaseMap pins;
  quietly([&] { pins = snapshot_phases(backend_); });  // nothing to pin: nothing is written back
  poke_visualizer_once();
  quietly([&] {
    if (viz_) viz_->refresh_tracks();  // a view: its lanes follow at the next refresh
  });
  quietly([&] { restore_phases(backend_, pins); });  // each target keeps what it had
  poke_visualizer_once();
}

// --- Shutdown -------------------------------------------------------------------------------

void MainUI::shutdown_ui() {
  // On the way out: each step runs whatever happened in the ones before.
  quietly([&] {
    closing_ = true;
    stop_pump();
    started_ = false;
    refresh_out_status();
  });
  quietly([&] {
    if (viz_) viz_->stop();
  });
  quietly([&] {
    if (auto* closable = dynamic_cast<PresetManagerClose*>(preset_manager_.get()))
      closable->close();
  });
}

}  // namespace ondula

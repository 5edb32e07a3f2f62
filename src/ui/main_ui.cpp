#include "ui/main_ui.h"

#include <fmt/format.h>

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <regex>
#include <utility>

#include "base/console.h"
#include "base/env.h"
#include "base/quietly.h"
#include "core/backend.h"
#include "core/phase_pins.h"
#include "core/version.h"
#include "model/engine.h"
#include "model/value.h"
#include "ui/panels/attributes_panel.h"
#include "ui/pump.h"
#include "ui/scrolling.h"
#include "ui/status_bar.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// Calls `on_resize` with the watched widget's new width.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QWidget* watched, std::function<void(int)> on_resize)
      : QObject(watched), on_resize_(std::move(on_resize)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) on_resize_(static_cast<QWidget*>(watched)->width());
    return false;
  }

 private:
  std::function<void(int)> on_resize_;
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

QSize compute_window_size(QSize screen, std::string_view emulate) {
  static const std::regex size_form("^([0-9]+)x([0-9]+)$");
  const std::string text(trim(emulate));
  std::smatch m;
  if (std::regex_match(text, m, size_form)) {
    try {
      return {std::stoi(m[1].str()), std::stoi(m[2].str())};
    } catch (const std::exception&) {
      // digits beyond int range: use the computed size
    }
  }
  const int w = static_cast<int>(screen.width() * 0.9);
  const int h = static_cast<int>(screen.height() * 0.9);
  return {std::min(1200, std::max(960, w)), std::min(800, std::max(600, h))};
}

std::string window_title() {
  return "Kavella \u2014 Ondula " + version_label();
}

MainUI::MainUI(QMainWindow* root_window, Backend& backend_ref, const MainUIEnv& env_in,
               MainUIHooks hooks)
    : backend(backend_ref),
      root(root_window),
      env(env_in),
      compact(env_in.compact),
      hooks_(std::move(hooks)),
      pump_(new Pump([this] { backend.tick_and_publish(); }, &report_callback_exception,
                     kPumpPeriodMs, this)) {
  if (hooks_.make_visualizer) viz = hooks_.make_visualizer(backend, root_window);

  // Scaling before the window size, which comes from the screen or the emulation switch.
  apply_scaling(env.scale);
  QScreen* screen =
      root_window->screen() ? root_window->screen() : QGuiApplication::primaryScreen();
  const QSize screen_size = screen ? screen->size() : QSize(1280, 800);
  root_window->resize(compute_window_size(screen_size, env.emulate));
  root_window->setMinimumSize(kMinWindowSize);

  root_window->setWindowTitle(QString::fromStdString(window_title()));
  root_window->setAutoFillBackground(true);
  QPalette palette = root_window->palette();
  palette.setColor(QPalette::Window, QColor(kColorBg));
  root_window->setPalette(palette);

  setup_style(compact);
  const CompactMap spacing = apply_compact_theme(compact);
  btn_pad_y = second_or(spacing, "btn_pad", 6);
  section_pad_y = second_or(spacing, "section_pad", 8);

  build_menu();
  auto* central = new QWidget(root_window);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  statusbar = new StatusBar(central);
  column->addWidget(statusbar);

  QFrame* main_frame = make_frame(central, "card");
  column->addWidget(main_frame, 1);
  auto* main_column = new QVBoxLayout(main_frame);
  main_column->setContentsMargins(0, 0, 0, 0);
  main_column->setSpacing(0);
  main_column->addWidget(build_header(main_frame));

  const int scroll_pad_y = compact ? 8 : 16;
  main_column->addLayout(padded(build_sections(main_frame), 18, scroll_pad_y, 18, scroll_pad_y), 1);
  root_window->setCentralWidget(central);

  scroll->show_vbar(true);
  scroll->enable_wheel_redirect();
  refresh_osc_summary();
  refresh_out_status();
}

MainUI::~MainUI() {
  // The hosted panels call back into this object; the root window and its children may outlive
  // it. The OSC setup window goes now, while its callbacks still find this object whole (a field
  // that loses the focus as it closes applies its value).
  if (attributes_panel) {
    attributes_panel->on_request_tracks_refresh = nullptr;
    attributes_panel->on_selection_changed = nullptr;
  }
  delete osc_win_.data();
}

void MainUI::build_menu() {
  QMenuBar* bar = root->menuBar();
  QMenu* file = bar->addMenu("File");
  QAction* quit = file->addAction("Quit");
  quit->setMenuRole(QAction::NoRole);  // on macOS Qt would move it to the application menu
  connect(quit, &QAction::triggered, this, [this] {
    // Destroying the root window ends the event loop; the close sequence runs at exit.
    if (root) root->deleteLater();
  });
  QMenu* setup = bar->addMenu("Setup");
  connect(setup->addAction("OSC\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { open_osc_setup(); }); });
  connect(setup->addAction("Toggle visualizer\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { toggle_visualizer(); }); });
  connect(setup->addAction("Toggle preset manager\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { toggle_preset_manager(); }); });
}

QWidget* MainUI::build_header(QWidget* parent) {
  QFrame* header = make_frame(parent, "card");
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* title = new QLabel("Oscillator Ondula \u2014 Attribute Routing", header);
  set_style_name(title, "title");
  const int title_pad_y = compact ? 6 : 10;
  grid->addLayout(padded(title, 16, title_pad_y, 16, title_pad_y), 0, 0, Qt::AlignLeft);
  grid->addWidget(make_frame(header, "card"), 0, 1);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, btn_pad_y, 12, btn_pad_y);
  buttons->setSpacing(0);
  btn_start = new QPushButton("Start", header);
  set_style_name(btn_start, "accentButton");
  btn_stop = new QPushButton("Stop", header);
  buttons->addSpacing(10);
  buttons->addWidget(btn_start);
  buttons->addSpacing(10);
  buttons->addWidget(btn_stop);
  buttons->addSpacing(8);
  grid->addLayout(buttons, 0, 2, Qt::AlignRight);
  connect(btn_start, &QPushButton::clicked, this, [this] { guarded([this] { on_start(); }); });
  connect(btn_stop, &QPushButton::clicked, this, [this] { guarded([this] { on_stop(); }); });

  lbl_edit = new QLabel("Live editing: (none)", header);
  grid->addLayout(padded(lbl_edit, 16, 0, 16, 2), 1, 0, 1, 3, Qt::AlignLeft);
  lbl_osc_summary = new QLabel("", header);
  grid->addLayout(padded(lbl_osc_summary, 16, 0, 16, 8), 2, 0, 1, 3, Qt::AlignLeft);

  new ResizeWatcher(header, [this](int width) {
    quietly([&] {
      if (lbl_edit) lbl_edit->setMaximumWidth(std::max(300, width - 32));
      fit_edit_label();
    });
  });
  return header;
}

ScrollableFrame* MainUI::build_sections(QWidget* parent) {
  scroll = new ScrollableFrame(parent, kColorBg);
  auto* inner_column = new QVBoxLayout(scroll->inner());
  inner_column->setContentsMargins(0, 0, 0, 0);
  QFrame* card = make_frame(scroll->inner(), "card");
  inner_column->addWidget(card);
  auto* card_column = new QVBoxLayout(card);
  card_column->setContentsMargins(0, 0, 0, 0);
  card_column->setSpacing(0);
  QWidget* content = nullptr;
  generator_section = make_section(
      card, "Generator",
      [this](QWidget* frame, QVBoxLayout* layout) { build_generator_section(frame, layout); },
      &content);
  generator_content = content;
  card_column->addWidget(generator_section);
  card_column->addSpacing(section_pad_y);
  attributes_section = make_section(
      card, "Attributes", [](QWidget*, QVBoxLayout*) {}, &content);
  attributes_content = content;
  card_column->addWidget(attributes_section, 1);
  card_column->addSpacing(section_pad_y);
  build_attributes_panel(attributes_content,
                         static_cast<QVBoxLayout*>(attributes_content->layout()));
  return scroll;
}

void MainUI::fit_edit_label() {
  if (!lbl_edit) return;
  // Wrapped only past the wrap width, and then as wide as it: a wrapping label left to itself
  // breaks even a short text into a narrow column.
  const int one_line = lbl_edit->fontMetrics().horizontalAdvance(lbl_edit->text());
  const bool wrap = one_line > lbl_edit->maximumWidth();
  lbl_edit->setWordWrap(wrap);
  lbl_edit->setMinimumWidth(wrap ? lbl_edit->maximumWidth() : 0);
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
  if (osc_win_) {
    quietly([&] {
      if (osc_win_->isMinimized()) osc_win_->showNormal();
      osc_win_->raise();
      osc_win_->activateWindow();
      osc_win_->setFocus(Qt::OtherFocusReason);
    });
    return;
  }
  auto* win = new QWidget(root, Qt::Window);
  win->setAttribute(Qt::WA_DeleteOnClose);  // closing destroys it; the QPointer forgets it
  win->setWindowTitle("Ondula \u2014 OSC Setup");
  win->setAutoFillBackground(true);
  if (root) win->setPalette(root->palette());
  win->setMinimumSize(420, 260);
  auto* layout = new QVBoxLayout(win);
  layout->setContentsMargins(12, 12, 12, 12);
  osc_win_ = win;
  build_osc_panel(win, layout);
  win->show();
}

// --- Visualizer and preset manager ----------------------------------------------------------

void MainUI::toggle_visualizer() {
  try {
    if (!viz) throw std::runtime_error("no visualizer available");
    if (viz->is_open()) {
      viz->stop();
    } else {
      viz->start(root);
    }
  } catch (const std::exception& e) {
    console_line(fmt::format("[UI] Visualizer toggle error: {}", e.what()));
  }
}

void MainUI::toggle_preset_manager() {
  if (!preset_manager && hooks_.make_preset_manager)
    preset_manager = hooks_.make_preset_manager(backend);
  if (preset_manager) preset_manager->open();
}

// --- Start and Stop -------------------------------------------------------------------------

void MainUI::on_start() {
  backend.set_visualizer_paused(false);
  if (!started_ || !backend.engine()) backend.start();
  start_pump();
  started_ = true;
  lfo_running_ = true;
  refresh_osc_summary();
  refresh_out_status();
}

void MainUI::on_stop() {
  backend.set_visualizer_paused(true);
  lfo_running_ = false;
  refresh_osc_summary();
  refresh_out_status();
}

// --- Pump -----------------------------------------------------------------------------------

void MainUI::start_pump() {
  pump_->start();
}

void MainUI::stop_pump() {
  quietly([&] { pump_->stop(); });
}

void MainUI::pump_once() {
  pump_->pump_once();
}

bool MainUI::pump_pending() const {
  return pump_->pending();
}

// --- Summary and badges ---------------------------------------------------------------------

void MainUI::refresh_osc_summary() {
  quietly([&] {
    if (!lbl_osc_summary) return;
    lbl_osc_summary->setText(
        QString::fromStdString(fmt::format("OSC: out {}:{} / in {}", backend.osc_out_ip(),
                                           backend.osc_out_port(), backend.osc_port())));
  });
}

void MainUI::refresh_out_status() {
  quietly([&] {
    if (!statusbar) return;
    statusbar->set_osc(backend.osc_out_enabled());
    statusbar->set_lfo(lfo_running_);
  });
}

// --- Visualizer feed ------------------------------------------------------------------------

ProcSnapshot MainUI::proc_snapshot() const {
  ProcSnapshot s;
  s.wave_name = backend.shape_name();
  s.speed = backend.speed();
  s.amp = backend.amp();
  s.offset = backend.offset();
  s.group_size = backend.group_size();
  s.phase_spread = backend.phase_spread();
  s.phase_offset_deg = backend.phase_offset_deg();
  if (auto engine = backend.engine()) s.last_frame_time = engine->last_frame_time();
  return s;
}

void MainUI::poke_visualizer_once() {
  quietly([&] {
    if (viz) viz->poke_state(proc_snapshot());
  });
}

void MainUI::refresh_visualizer_tracks() {
  // Every OSC target keeps the phase values it has now, written back as its own: a refresh
  // never moves a lane's phase (nothing is pinned when the map cannot be read).
  PhaseMap pins;
  quietly([&] { pins = snapshot_phases(backend); });
  poke_visualizer_once();
  quietly([&] {
    if (viz) viz->refresh_tracks();
  });
  quietly([&] { restore_phases(backend, pins); });
  poke_visualizer_once();
}

// --- Shutdown -------------------------------------------------------------------------------

void MainUI::shutdown_ui() {
  quietly([&] {
    stop_pump();
    started_ = false;
    lfo_running_ = false;
    refresh_out_status();
  });
  quietly([&] {
    if (viz) viz->stop();
  });
  quietly([&] {
    if (auto* closable = dynamic_cast<PresetManagerClose*>(preset_manager.get())) closable->close();
  });
}

}  // namespace ondula

#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/change_hub.h"
#include "model/param_set.h"
#include "model/value.h"
#include "ui/hosted.h"
#include "ui/scrolling.h"
#include "ui/status_bar.h"
#include "ui/theme.h"
#include "viz/proc_snapshot.h"

class QBoxLayout;
class QCheckBox;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace ondula {

class AttributesPanel;
class TemplateBook;
class Backend;
class EffectCommandRelay;
class PhonePageWindow;
class Chooser;
class FloatSlider;
class NumberField;
class StateFollower;
class TempoStrip;

// The main window's environment switches, read once when the window code is first used.
struct MainUIEnv {
  std::string emulate;   // ONDULA_EMULATE, trimmed
  std::string scale;     // ONDULA_SCALE, trimmed
  bool compact = false;  // ONDULA_COMPACT (default "0"): "1", "true", "yes" or "on"
};
MainUIEnv read_main_ui_env();
const MainUIEnv& main_ui_env();

// The window size for a screen's available area (the screen less its panels and docks): 0.9 of
// it, clamped to 960..1600 x 600..1000, or the whole area where 0.9 of it would be too narrow for
// the two columns and the whole is wide enough (a 1280 x 720 screen); or the size given by an
// emulation text of the exact form "<digits>x<digits>".
// The size ONDULA_EMULATE asks for: digits, a lower-case x, digits ("1280x720"), each side from
// kMinEmulatedSide to kMaxEmulatedSide pixels. Nothing for other text; a size out of range is
// said in one line and gives nothing too.
inline constexpr int kMinEmulatedSide = 200;
inline constexpr int kMaxEmulatedSide = 16384;
std::optional<QSize> emulated_window_size(std::string_view emulate);
QSize compute_window_size(QSize available, std::string_view emulate);
// Whether a window that is not emulated opens maximised: it takes the whole available area.
bool opens_maximised(QSize available);
inline constexpr QSize kMinWindowSize{960, 600};
// The Generator beside the target list wants kSideBySideWidth; on a screen narrower than that,
// the width the screen really has will do, down to kMinSideBySideWidth, below which the two
// columns no longer fit. Beside each other the Generator scrolls on its own, so a low window is
// fine down to kMinSideBySideHeight.
inline constexpr int kSideBySideWidth = 1280;
inline constexpr int kMinSideBySideWidth = 1100;
inline constexpr int kMinSideBySideHeight = 560;
// Whether a window of `window` pixels on a screen whose available area is `available` shows the
// two columns side by side.
bool side_by_side_for(QSize window, QSize available);

// "Kavella — Ondula {version label}".
std::string window_title();

// Controller of the one main window. It builds the window into the root window it is given
// (menu bar, status bar, header with Start and Stop, the scrollable "Generator" and "Attributes"
// sections), starts and stops the backend's output thread, opens the OSC setup window, the
// visualizer and the preset manager, and feeds the visualizer.
//
// Lives on the UI thread. It is not owned by the root window and outlives it: every operation
// tolerates a root window that is already gone.
class MainUI : public QObject {
  Q_OBJECT

 public:
  MainUI(QMainWindow* root, Backend& backend, const MainUIEnv& env = main_ui_env(),
         MainUIHooks hooks = default_main_ui_hooks());
  ~MainUI() override;

  void on_start();
  void on_stop();
  // File > Quit: asks first while the output runs (dialogs()), then closes the window.
  void quit();
  void open_osc_setup();
  // Setup > Phone page: the page's address and its QR code, or why the page is off.
  void open_phone_page();
  void toggle_visualizer();
  void toggle_preset_manager();
  // A remote effect command, on the UI thread: runs on the preset manager's library (made, not
  // opened, when there is none yet), so the window follows what a show controller recalls.
  void run_effect_command(const EffectCommand& command);
  void shutdown_ui();

  // The status strip's live part, twice a second: the output thread's rates since the last
  // reading, remote control's state and the last warning (shown for kWarningShownFor).
  void refresh_status_strip(std::chrono::steady_clock::time_point now);
  static constexpr int kStatusPeriodMs = 500;
  static constexpr std::chrono::seconds kWarningShownFor{10};
  void refresh_osc_summary();
  void refresh_out_status();
  void refresh_visualizer_tracks();
  void poke_visualizer_once();
  ProcSnapshot proc_snapshot() const;
  // The pump is the backend's output thread ("OSCOut"): Start starts it, the close stops it.
  void start_pump();
  void stop_pump();
  bool pump_running() const;

  // --- Generator section: edits go to the selected targets, the active group, or the global
  // setters (in that order of precedence), then the visualizer is refreshed.
  void route(std::string_view param, const Value& value);
  // The targets an edit goes to: the selected uids, else every OSC target of the active group.
  std::vector<std::string> edit_targets() const;
  // From the attributes panel: the new selection, then a reload from the first target's set.
  void on_attributes_selection_changed(const std::vector<std::string>& uids,
                                       const std::optional<std::string>& active_group,
                                       const std::optional<ParamSet>& first_params);
  // Sets every control from `params` (fallbacks for missing keys); routes nothing.
  void load_params_into_generator(const ParamSet& params);
  // What the Generator shows: the first selected target's values, else the active group's, else
  // the global generator's, as the backend holds them now.
  ParamSet shown_params();
  void reload_generator();
  // Whether an edit goes through the active group's name: the group with none of its targets
  // picked out, or all of them as its header selects them.
  bool editing_whole_group() const;
  // A batch of changes from the show state, on this thread: the views the batch touches read
  // the state again (list, Generator, "Live editing", badges, summary). Writes nothing.
  void follow_changes(const std::vector<Change>& batch);
  // Follows what changed up to now at once, instead of at the queued call (tests, benchmarks).
  void follow_now();
  // Shows the "Live editing" text on one line within the label's width: the whole selection,
  // or its summary when that is too long.
  void fit_edit_label();
  // Writes the Shape control; every write routes "wave", whoever makes it.
  void set_shape(const std::string& shape);

  // The window's widgets, each gone when the root window is.
  struct Widgets {
    QPointer<StatusBar> status_bar;
    QPointer<QLabel> edit_label;         // "Live editing: ..."
    QPointer<QLabel> osc_summary_label;  // "OSC: out ... / in ..."
    QPointer<QPushButton> start_button;
    QPointer<QPushButton> stop_button;
    QPointer<TempoStrip> tempo_strip;  // the masters, the tempo and Link, under the header
    QPointer<ScrollableFrame> scroll;
    // The two sections and their content frames, where the generator controls and the
    // attributes panel go.
    QPointer<QScrollArea> generator_pane;  // holds the Generator section; scrolls beside
    QPointer<QGroupBox> generator_section;
    QPointer<QWidget> generator_content;
    QPointer<QGroupBox> attributes_section;
    QPointer<QWidget> attributes_content;
    QPointer<AttributesPanel> attributes_panel;
    QPointer<QWidget> osc_window;                 // the OSC setup window while it is open
    QPointer<PhonePageWindow> phone_page_window;  // Setup > Phone page, while it is open
    // The generator controls.
    QPointer<Chooser> shape_chooser;
    QPointer<FloatSlider> speed_slider;
    QPointer<FloatSlider> amp_slider;
    QPointer<FloatSlider> offset_slider;
    QPointer<FloatSlider> env_rise_slider;
    QPointer<FloatSlider> env_high_slider;
    QPointer<FloatSlider> env_fall_slider;
    QPointer<FloatSlider> env_low_slider;
    QPointer<QCheckBox> gate_check;
    QPointer<FloatSlider> blackout_slider;
    QPointer<QCheckBox> noiser_check;
    QPointer<FloatSlider> noiser_depth_slider;
    QPointer<FloatSlider> noiser_rate_slider;
    QPointer<FloatSlider> phase_spread_slider;
    QPointer<FloatSlider> phase_offset_slider;
    QPointer<Chooser> beats_chooser;      // "free" or a cycle length in beats
    QPointer<QCheckBox> intensity_check;  // the group's own intensity mark
  };
  const Widgets& widgets() const { return widgets_; }
  // The number field beside each slider, in the section's order.
  const std::vector<QPointer<NumberField>>& number_fields() const { return number_fields_; }

  // Read access to the state, for tests and the benchmarks.
  bool started() const { return started_; }
  bool lfo_running() const { return lfo_running_; }
  const std::vector<std::string>& selected_uids() const { return selected_uids_; }
  VisualizerFront* visualizer() const { return viz_.get(); }
  PresetManagerFront* preset_manager() const { return preset_manager_.get(); }
  // Whether the Generator and the Attributes stand side by side (side_by_side_for) or in one
  // column.
  bool side_by_side() const { return side_by_side_; }
  // The screen's available area the layout is fitted for (the emulated size under
  // ONDULA_EMULATE).
  QSize available() const { return available_; }
  int button_pad_y() const { return button_pad_y_; }    // vertical button margin
  int section_pad_y() const { return section_pad_y_; }  // space below each section

 private:
  void build_menu();
  // One column, or the Generator beside the Attributes, as the window's size allows.
  void fit_layout_to(QSize window_size);
  // Ctrl+Return starts, Ctrl+Period stops, wherever the focus is in `window`.
  void install_keys(QWidget* window);
  QWidget* build_header(QWidget* parent);
  // The scrollable area holding one card with the "Generator" and "Attributes" sections.
  ScrollableFrame* build_sections(QWidget* parent);
  // A labelled card section: its content frame (named style "card") starts with a separator and
  // is handed to `build`, then returned through `content` when given.
  QGroupBox* make_section(QWidget* parent, const QString& title,
                          const std::function<void(QWidget* content, QVBoxLayout* layout)>& build,
                          QWidget** content = nullptr);
  // Builders of the hosted content, each in its own file.
  void build_generator_section(QWidget* content, QVBoxLayout* layout);
  void build_attributes_panel(QWidget* content, QVBoxLayout* layout);
  void build_osc_panel(QWidget* window, QVBoxLayout* layout);
  // Shares one part of a cycle among the edit's targets (see the definition).
  void spread_phase(double spread);
  // "Live editing" after a change took every selected target away.
  void say_selection_cleared();

  Backend& backend_;
  QPointer<QMainWindow> root_;
  std::unique_ptr<VisualizerFront> viz_;
  std::unique_ptr<PresetManagerFront> preset_manager_;
  Widgets widgets_;
  std::vector<QPointer<NumberField>> number_fields_;
  std::string active_group_;  // the group edits go to when no target is selected
  // "Live editing: " and the whole selection, and its summary (empty for no uids).
  std::string edit_text_full_ = "Live editing: (none)";
  std::string edit_text_summary_;
  std::vector<std::string> selected_uids_;
  QBoxLayout* sections_layout_ = nullptr;
  bool side_by_side_ = false;
  QSize available_;
  // The previous reading of the output counters, for the rates.
  OutputCounters last_counters_;
  std::chrono::steady_clock::time_point last_counters_at_{};
  // Messages per second at the last reading: the OSC OUT badge says "sending" while above 0.
  double last_messages_per_s_ = 0.0;
  // Whether the output found something to send at its last tick (/ondula/out/targets), as the
  // state's changes say it.
  bool output_has_targets_ = true;
  bool started_ = false;
  bool lfo_running_ = false;
  bool closing_ = false;  // shutdown_ui ran: the LFO shows paused whatever the backend says
  const MainUIEnv env_;
  const bool compact_;
  int button_pad_y_ = 6;
  int section_pad_y_ = 8;
  MainUIHooks hooks_;
  // The operator's address templates (hooks_.templates_file), read once at the start.
  std::unique_ptr<TemplateBook> templates_;
  // Hands the remote effect commands to this object's thread; detached by the destructor.
  std::shared_ptr<EffectCommandRelay> effect_relay_;
  // The show state's changes, on this thread; a child of this object.
  StateFollower* follower_ = nullptr;
};

}  // namespace ondula

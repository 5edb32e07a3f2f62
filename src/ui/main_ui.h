#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/param_set.h"
#include "model/value.h"
#include "ui/hosted.h"
#include "ui/scrolling.h"
#include "ui/status_bar.h"
#include "ui/theme.h"
#include "viz/proc_snapshot.h"

class QCheckBox;
class QVBoxLayout;
class QWidget;

namespace ondula {

class AttributesPanel;
class Backend;
class Chooser;
class FloatSlider;
class Pump;

// The main window's environment switches, read once when the window code is first used.
struct MainUIEnv {
  std::string emulate;   // ONDULA_EMULATE, trimmed
  std::string scale;     // ONDULA_SCALE, trimmed
  bool compact = false;  // ONDULA_COMPACT (default "0"): "1", "true", "yes" or "on"
};
MainUIEnv read_main_ui_env();
const MainUIEnv& main_ui_env();

// The window size for a screen: 0.9 of it, clamped to 960..1200 x 600..800; or the size given by
// an emulation text of the exact form "<digits>x<digits>".
QSize compute_window_size(QSize screen, std::string_view emulate);
inline constexpr QSize kMinWindowSize{960, 600};

// "Kavella — Ondula {version label}".
std::string window_title();

// Controller of the one main window. It builds the window into the root window it is given
// (menu bar, status bar, header with Start and Stop, the scrollable "Generator" and "Attributes"
// sections), owns the pump that makes the backend publish, opens the OSC setup window, the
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
  void open_osc_setup();
  void toggle_visualizer();
  void toggle_preset_manager();
  void shutdown_ui();

  void refresh_osc_summary();
  void refresh_out_status();
  void refresh_visualizer_tracks();
  void poke_visualizer_once();
  ProcSnapshot proc_snapshot() const;
  void start_pump();
  void stop_pump();
  void pump_once();
  bool pump_pending() const;

  // A labelled card section: its content frame ("card") starts with a separator and is
  // handed to `build`, then returned through `content` when given.
  QGroupBox* make_section(QWidget* parent, const QString& title,
                          const std::function<void(QWidget* content, QVBoxLayout* layout)>& build,
                          QWidget** content = nullptr);
  // Builders of the hosted content, each in its own file.
  void build_generator_section(QWidget* content, QVBoxLayout* layout);
  void build_attributes_panel(QWidget* content, QVBoxLayout* layout);
  void build_osc_panel(QWidget* window, QVBoxLayout* layout);

  // --- Generator section: edits go to the selected targets, the active group, or the global
  // setters (in that order of precedence), then the visualizer is refreshed.
  void route(std::string_view param, const Value& value);
  // The targets an edit goes to: the selected uids, else every OSC target of the active group.
  std::vector<std::string> edit_targets() const;
  // From the attributes panel: the new selection, then a reload from the first target's set.
  void on_attributes_selection_changed(const std::vector<std::string>& uids,
                                       const std::optional<std::string>& active_group,
                                       const std::optional<ParamSet>& first_params);
  // Sets every control from `params` (fallbacks for missing keys). Only the Shape control routes.
  void load_params_into_generator(const ParamSet& params);
  // Sets `lbl_edit` to wrap at its wrap width only when its text is longer.
  void fit_edit_label();
  // Writes the Shape control; every write routes "wave", whoever makes it.
  void set_shape(const std::string& shape);

  Backend& backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<VisualizerFront> viz;
  std::string active_attr_name;
  std::vector<std::string> selected_uids_;
  const int kPumpPeriodMs = 50;
  bool started_ = false;
  bool lfo_running_ = false;
  QPointer<QWidget> osc_win_;
  QPointer<StatusBar> statusbar;
  QPointer<QLabel> lbl_edit;
  QPointer<QLabel> lbl_osc_summary;
  QPointer<QPushButton> btn_start;
  QPointer<QPushButton> btn_stop;
  QPointer<ScrollableFrame> scroll;
  // The two sections and their content frames, where the generator controls and the attributes
  // panel go.
  QPointer<QGroupBox> generator_section;
  QPointer<QWidget> generator_content;
  QPointer<QGroupBox> attributes_section;
  QPointer<QWidget> attributes_content;
  std::unique_ptr<PresetManagerFront> preset_manager;
  QPointer<AttributesPanel> attributes_panel;

  // The generator controls, each holding its control variable.
  QPointer<Chooser> shape_var;
  QPointer<FloatSlider> speed_var;
  QPointer<FloatSlider> amp_var;
  QPointer<FloatSlider> offset_var;
  QPointer<FloatSlider> env_rise_var;
  QPointer<FloatSlider> env_high_var;
  QPointer<FloatSlider> env_fall_var;
  QPointer<FloatSlider> env_low_var;
  QPointer<QCheckBox> gate_var;
  QPointer<FloatSlider> blackout_var;
  QPointer<QCheckBox> noiser_enabled_var;
  QPointer<FloatSlider> noiser_depth_var;
  QPointer<FloatSlider> noiser_rate_var;
  QPointer<FloatSlider> phase_spread_var;
  QPointer<FloatSlider> phase_offset_var;

  const MainUIEnv env;
  const bool compact;
  int btn_pad_y = 6;      // vertical button margin
  int section_pad_y = 8;  // space below each section

 private:
  void build_menu();
  QWidget* build_header(QWidget* parent);
  // The scrollable area holding one card with the "Generator" and "Attributes" sections.
  ScrollableFrame* build_sections(QWidget* parent);

  MainUIHooks hooks_;
  Pump* pump_;
};

}  // namespace ondula

#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "effects/library.h"
#include "ui/hosted.h"

class QFrame;
class QKeyEvent;
class QMenu;
class QPoint;
class QPushButton;
class QSlider;
class QWidget;

namespace ondula {

class Backend;
class FadeTimeField;
class SelectiveSaveDialog;

// One slider of an active row: label, quick-value key, range and step.
struct QuickSlider {
  const char* label;
  const char* key;
  double from, to, step;
};
inline constexpr QuickSlider kQuickSliders[] = {
    {"Speed", "speed", 0.01, 5.0, 0.01},
    {"Amp", "amp", 0.0, 255.0, 1.0},
    {"Offset", "offset", 0.0, 255.0, 1.0},
    {"Spread", "phase_spread", 0.0, 1.0, 0.01},
    {"Phase°", "phase_offset_deg", -360.0, 360.0, 1.0},
};

// The preset manager: the effect library as cards in four category columns (INT, FOCUS, COLOR,
// EXTRA), and the active panel with the quick values of every applied effect. The operations
// are the library's; this class draws what they say and shows the boxes. Made by the main
// window on first use and kept to the end: closing the window (Escape) keeps the active list and
// the toggles, and `open` builds the window again.
//
// UI thread only.
class PresetManagerUI : public QObject,
                        public PresetManagerFront,
                        public PresetManagerRemote,
                        private EffectsView {
  Q_OBJECT

 public:
  // `parent` owns the window; without one, the application's main window does.
  explicit PresetManagerUI(Backend& backend, QWidget* parent = nullptr,
                           EffectsDirs dirs = default_effects_dirs());
  ~PresetManagerUI() override;

  // Shows the window, or raises it when it is open.
  void open() override;
  // A remote command (handed over to the UI thread): runs on the library without message boxes;
  // the cards and the active panel follow when the window is open.
  void run_effect_command(const EffectCommand& command) override;

  // The operations behind the window (what a card, a menu entry or a button runs).
  bool apply_preset(const std::string& name, bool merge = true,
                    const std::optional<ParamSet>& overrides = std::nullopt);
  bool select_preset(const std::string& name) { return apply_preset(name, true); }
  void save_current_effect_selective() { lib_.save_current_effect_selective(); }
  void delete_effect(const std::string& name) { lib_.delete_effect(name); }
  void clear_all_presets() { lib_.clear_all_presets(); }
  void toggle_play() { lib_.toggle_play(); }
  void toggle_mute() { lib_.toggle_mute(); }
  void reapply_row(const std::string& name);
  void remove_row(const std::string& name);

  // Rebuild the card grid and the active-effects panel from the library (also what the library
  // asks of the window after a change).
  void populate_presets() override;
  void refresh_active_panel() override;
  void notify_visualizer_snapshot() { lib_.notify_visualizer_snapshot(); }
  // The card's pop-up menu (not shown), and showing it at a screen position.
  QMenu* context_menu(const std::string& name);
  void show_context_menu(const std::string& name, const QPoint& global_pos);

  EffectLibrary& library() { return lib_; }
  const std::map<std::string, ParamSet>& active() const { return lib_.active(); }
  bool is_muted() const { return lib_.is_muted(); }
  bool is_playing() const { return lib_.is_playing(); }
  // The value a row's slider stands at, as Re-apply reads it.
  double row_value(const std::string& name, const std::string& key) const;
  void set_row_value(const std::string& name, const std::string& key, double value);

  // Replaces what runs the save dialog (by default: shown, not modal, and waited for while the
  // rest of the program works); tests fill the dialog in and press its buttons.
  void set_save_dialog_runner(std::function<void(SelectiveSaveDialog&)> runner) {
    save_dialog_runner_ = std::move(runner);
  }

  // The window's widgets, each gone when the window is.
  struct Widgets {
    QPointer<QWidget> window;                             // while it exists
    std::map<std::string, QPointer<QFrame>> cards;        // by effect name
    std::map<std::string, QPointer<QFrame>> active_rows;  // by effect name
    std::vector<QPointer<QFrame>> columns;  // the four category columns, then the active panel
    QPointer<QFrame> active_panel;
    QPointer<QPushButton> save_button;
    QPointer<QPushButton> clear_button;
    QPointer<QPushButton> play_button;
    QPointer<QPushButton> mute_button;
    QPointer<FadeTimeField> fade;
  };
  const Widgets& widgets() const { return widgets_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the operations ask of the window.
  void highlight_card(const std::optional<std::string>& name) override;
  void show_warning(const std::string& title, const std::string& text) override;
  void show_error(const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  std::optional<SaveDialogResult> run_save_dialog() override;

  void build_window();
  // Arrows from card to card (up and down a column, left and right across), Return recalls.
  bool on_card_key(QFrame* card, QKeyEvent* key);
  QFrame* render_card(QWidget* column, const EffectCard& card);
  QFrame* render_active_row(const std::string& name, const ParamSet& quick);

  Backend& backend_;
  QWidget* const parent_;
  std::function<void(SelectiveSaveDialog&)> save_dialog_runner_;
  Widgets widgets_;
  // Each active row's quick-value sliders, by effect name and quick-value key.
  std::map<std::string, std::map<std::string, QPointer<QSlider>>> row_sliders_;
  // The save dialog while it is open.
  QPointer<SelectiveSaveDialog> save_dialog_;
  // The card the keyboard was last on, found again when the cards are drawn anew.
  std::string focused_card_;
  EffectLibrary lib_;
};

// Makes a PresetManagerUI, opens it and returns it.
std::unique_ptr<PresetManagerUI> launch_preset_manager(Backend& backend, QWidget* parent = nullptr);

}  // namespace ondula

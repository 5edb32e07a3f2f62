#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/address_templates.h"
#include "core/path_styles.h"
#include "core/phase_pins.h"
#include "model/param_set.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace ondula {

class Backend;
class Chooser;
class LevelFeed;
class TargetListModel;
class TextSpinBox;

// The operator's editor of the attribute map: lists every group with its OSC targets, assembles
// new target paths from the path styles, adds them in batches with the next free device ids,
// clears a group, removes single targets, and reports the selected targets (or a whole group) to
// its host. Around every change of the target list it pins each target's phase values, so that
// renumbering and the host's reactions do not move them.
//
// UI thread only. The attribute map lives in the backend; the panel reads it whenever it needs it,
// and its host calls follow_rig() when the rig changed elsewhere.
class AttributesPanel : public QFrame {
  Q_OBJECT

 public:
  using TracksRefresh = std::function<void()>;
  // (uids of the selected targets in list order, active group or none, parameter set of the
  // first selected target or none)
  using SelectionChanged = std::function<void(const std::vector<std::string>& uids,
                                              const std::optional<std::string>& active_group,
                                              const std::optional<ParamSet>& first_params)>;

  AttributesPanel(QWidget* parent, Backend& backend, TracksRefresh on_request_tracks_refresh = {},
                  SelectionChanged on_selection_changed = {});
  ~AttributesPanel() override;

  // Rebuilds the list from the backend; the selection is lost without a selection callback.
  void refresh();
  // What follow_rig() kept of the selection: all of it (or there was none), some of it, or none
  // (every selected target, and the active group, are gone).
  enum class Kept { all, some, none };
  // Rebuilds the list from the backend after a change made elsewhere (a recall, remote control)
  // and keeps what is left of the selection: the same targets (group, uid and path), a whole
  // group while its header is selected. When the selection changed, the host is told.
  Kept follow_rig();
  // Makes a group active (trimmed, upper-cased; none stays none), tells the backend, then asks for
  // a tracks refresh.
  void set_active_attr(std::optional<std::string> name);
  // The address templates the style chooser offers after the five path styles (the built-ins
  // until the host gives its book's). A chosen template that is gone falls back to devicephase.
  void set_templates(std::vector<AddressTemplate> templates);
  // The template the style chooser names, or none for a path style.
  std::optional<AddressTemplate> current_template() const;

  // One record per line of the target list, in list order.
  struct LineTag {
    enum class Kind { section, item };
    Kind kind;
    std::string group;
    std::string uid;             // items only
    std::string path;            // items only
    std::optional<DmxSlot> dmx;  // items made from a template with {u} and {slot}
    bool from_template = false;  // items with a value form or a universe slot
  };

  // The steps, as the bindings run them.
  std::string current_group_name() const;
  StyleCaps current_style_caps() const;
  long long parse_did() const;
  void rebuild_path_from_segments();
  void apply_style_caps(const std::string& style);
  void on_style_changed();
  void refresh_param_choices();
  void on_list_select();
  void sync_segments_from_path_display_only();
  void select_group_in_list(const std::string& group);
  void add_target();
  void clear_group();
  void remove_selected();
  PhaseMap snapshot_phase_map();
  void restore_phase_map(const PhaseMap& pins);
  void refresh_list();

  // Forgets the host's callbacks; a host that goes before the panel calls it first.
  void drop_host_callbacks();

  // The panel's field widgets.
  struct Widgets {
    QPointer<QLineEdit> path_edit;  // the path display, written by the panel only
    QPointer<Chooser> style_chooser;
    QPointer<Chooser> attribute_chooser;
    QPointer<Chooser> param_chooser;
    QPointer<QLineEdit> device_id_edit;
    QPointer<TextSpinBox> add_count_spin;
    QPointer<QLineEdit> universe_edit;    // for templates with {u}
    QPointer<QLineEdit> first_slot_edit;  // for templates with {slot}: the first of Count slots
    QPointer<QLabel> message_label;       // why the path or an add cannot be made
    QPointer<QPushButton> add_button;
    QPointer<QPushButton> clear_button;
    QPointer<QPushButton> remove_button;
    QPointer<QListView> target_list;  // over a TargetListModel
  };
  const Widgets& widgets() const { return widgets_; }
  // The active group, or none.
  const std::optional<std::string>& active_attr_name() const { return active_attr_name_; }
  // What feeds the list's level bars (level_bars.h).
  LevelFeed* level_feed() const { return level_feed_; }

 private:
  std::string style_text() const;
  // Caps of a style or template: a template lets the choosers name the group (and fill {attr}
  // and {param}), and takes a device id only when its address has {id}.
  StyleCaps caps_of(std::string_view style) const;
  std::optional<AddressTemplate> template_named(std::string_view name) const;
  // The Universe and First slot fields read for a template; throw std::invalid_argument with the
  // operator's message when they cannot be used.
  int read_universe() const;
  int read_first_slot() const;
  // Shows the next free slot of the universe in the First slot field (a suggestion only).
  void suggest_first_slot();
  // Says `problem` under the fields and throws it for the UI's error report.
  [[noreturn]] void refuse(const std::string& problem);
  void add_template_targets(const AddressTemplate& t, const std::string& group, long long count);
  std::string attr_text() const;
  std::string param_text() const;
  void set_param_text(const std::string& text);
  // The selected rows in list order.
  std::vector<int> selected_rows() const;
  // Changes the list selection from code without running the selection step.
  void select_rows(const std::vector<int>& rows);
  // The count to add: the Count text read as a whole number (a fraction cut), at least 1 and at
  // most kMaxAddCount.
  static constexpr long long kMaxAddCount = 10'000;
  long long add_count() const;
  // The host callbacks. Their failures never stop the panel's step: a failed tracks refresh is
  // ignored, a failed selection callback is said in one console line ("[UI] Selection update
  // error: ...").
  void request_tracks_refresh();
  void raise_selection_changed();

  Backend& backend_;
  TracksRefresh on_request_tracks_refresh_;
  SelectionChanged on_selection_changed_;
  TargetListModel* model_;           // the list's lines, a child of the panel
  LevelFeed* level_feed_ = nullptr;  // the list's live levels, a child of the panel
  std::vector<LineTag> line_tags_;
  std::vector<std::string> selected_uids_;
  std::optional<std::string> active_attr_name_;
  Widgets widgets_;
  bool selecting_from_code_ = false;
  std::vector<AddressTemplate> templates_ = builtin_templates();
};

}  // namespace ondula

#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/path_styles.h"
#include "core/phase_pins.h"
#include "model/param_set.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace ondula {

class Backend;
class Chooser;
class TextSpinBox;

// The operator's editor of the attribute map: lists every group with its OSC targets, assembles
// new target paths from the path styles, adds them in batches with the next free device ids,
// clears a group, removes single targets, and reports the selected targets (or a whole group) to
// its host. Around every change of the target list it pins each target's phase values, so that
// renumbering and the host's reactions do not move them.
//
// UI thread only. The attribute map lives in the backend; the panel reads it whenever it needs it.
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
  // Makes a group active (trimmed, upper-cased; none stays none), tells the backend, then asks for
  // a tracks refresh.
  void set_active_attr(std::optional<std::string> name);

  // One record per line of the target list, in list order.
  struct LineTag {
    enum class Kind { section, item };
    Kind kind;
    std::string group;
    std::string uid;   // items only
    std::string path;  // items only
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

  Backend& backend;
  TracksRefresh on_request_tracks_refresh;
  SelectionChanged on_selection_changed;
  std::vector<LineTag> line_tags_;
  std::vector<std::string> selected_uids_;
  std::optional<std::string> active_attr_name;

  // Each field widget holds the text it is bound to.
  QPointer<QLineEdit> attr_osc_path;  // the path display, written by the panel only
  QPointer<Chooser> style_seg_var;
  QPointer<Chooser> attr_seg_var;
  QPointer<Chooser> param_seg_var;
  QPointer<QLineEdit> varDid;
  QPointer<TextSpinBox> varAddCount;
  QPointer<QPushButton> btn_add;
  QPointer<QPushButton> btn_clear;
  QPointer<QPushButton> btn_remove;
  QPointer<QListWidget> lst;

 private:
  std::string style_text() const;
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
  // The host callbacks; their exceptions are swallowed.
  void request_tracks_refresh();
  void raise_selection_changed();

  bool selecting_from_code_ = false;
};

}  // namespace ondula

#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <vector>

#include "core/change_hub.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ondula {

class Backend;
class StateFollower;
class TemplateBook;
class TemplateEditor;
class TextSpinBox;

// The form of the OSC setup window: shows and edits the input settings (server enabled,
// listening port) and the output settings (enabled, target address and port, the destinations)
// the backend holds, and sends a test ping. The output's settings follow the show state: a
// destination added over remote control shows at once (a field being typed in is left alone).
// Each apply writes straight into the backend and then raises the host's notifications; a failure
// goes to the UI's error report and the notifications are raised all the same.
//
// UI thread only.
class OscPanel : public QFrame {
  Q_OBJECT

 public:
  using Notify = std::function<void()>;

  // With `templates`, the window also holds the editor of the operator's address templates;
  // `on_templates_changed` follows each template added or removed.
  OscPanel(QWidget* parent, Backend& backend, Notify on_out_status_changed = {},
           Notify on_config_changed = {}, TemplateBook* templates = nullptr,
           Notify on_templates_changed = {});
  ~OscPanel() override;

  void apply_in_enable();
  void apply_in_port();
  void apply_out_enable();
  void apply_out_target();
  void apply_out_blob();
  // Adds the destination typed in destination_edit (HOST:PORT[,FORM]), or removes the one
  // selected in the list; the list then shows the backend's destinations again.
  void add_destination();
  void remove_destination();
  void refresh_destinations();
  void send_test_ping();
  // A batch of the show state's changes: the output's settings are read again.
  void follow_changes(const std::vector<Change>& batch);

  // The panel's field widgets.
  struct Widgets {
    QPointer<QCheckBox> in_enable_check;
    QPointer<TextSpinBox> in_port_spin;
    QPointer<QCheckBox> out_enable_check;
    QPointer<QLineEdit> out_ip_edit;
    QPointer<TextSpinBox> out_port_spin;
    QPointer<QCheckBox> out_blob_check;       // universe blobs
    QPointer<QListWidget> destinations_list;  // every destination, first to last
    QPointer<QLineEdit> destination_edit;     // HOST:PORT[,FORM] to add
    QPointer<QPushButton> add_destination_button;
    QPointer<QPushButton> remove_destination_button;
    QPointer<TemplateEditor> template_editor;  // with a template book only
    QPointer<QPushButton> ping_button;
  };
  const Widgets& widgets() const { return widgets_; }

 protected:
  // Return and loss of focus in the address entry apply the output target.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The host's notifications; their exceptions are swallowed.
  static void notify(const Notify& fn);

  Backend& backend_;
  Notify on_out_status_changed_;
  Notify on_config_changed_;
  Widgets widgets_;
  StateFollower* follower_ = nullptr;  // a child of this panel
};

}  // namespace ondula

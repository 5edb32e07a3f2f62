#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "effects/library.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ondula {

// "Save Effect — Select What To Include": the effect's name, which generator blocks and which
// groups to capture. Not modal: Start, Stop and the rest of the program work while it is open.
// result() is set only by Save (the button, or Return). A name that cannot be a file of the
// library is refused in the dialog, which stays open; a name that is taken by a look is saved
// over only after a yes (dialogs()).
class SelectiveSaveDialog : public QDialog {
  Q_OBJECT

 public:
  // The block check boxes' keys and labels, in their two rows of three.
  static constexpr std::pair<const char*, const char*> kBlocks[] = {
      {"shape", "Shape"},       {"speed", "Speed"},   {"amp_off", "Amplitude/Offset"},
      {"segments", "Segments"}, {"noiser", "Noiser"}, {"phase", "Phase"}};

  // `groups` in the order they are offered (plain character order of the names).
  SelectiveSaveDialog(QWidget* parent, const QString& default_name,
                      const std::vector<std::string>& groups);

  // What Save gathered; nothing after Cancel, Escape or closing the window.
  const std::optional<SaveDialogResult>& result() const { return result_; }

  void on_save();
  // Says whether a name is a look of the library already (none: no name is).
  void set_name_taken(std::function<bool(const std::string&)> taken) { taken_ = std::move(taken); }

  // The dialog's widgets.
  struct Widgets {
    QPointer<QLineEdit> name_edit;
    std::map<std::string, QPointer<QCheckBox>> block_checks;  // by block key
    std::vector<QPointer<QCheckBox>> group_checks;            // in the order of the groups
    QPointer<QCheckBox> group_params_check;                   // "Group parameters"
    QPointer<QLabel> name_problem_label;  // why a typed name was refused; hidden until then
    QPointer<QPushButton> save_button;
    QPointer<QPushButton> cancel_button;
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  std::vector<std::string> groups_;
  std::function<bool(const std::string&)> taken_;
  std::optional<SaveDialogResult> result_;
  Widgets widgets_;
};

}  // namespace ondula

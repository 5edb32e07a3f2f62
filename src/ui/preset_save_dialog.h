#pragma once

#include <QDialog>
#include <QPointer>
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
// groups to capture. Modal over the preset manager; `result` is set only by Save. A name that
// cannot be a file of the library is refused in the dialog, which stays open.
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
  std::optional<SaveDialogResult> result;

  QPointer<QLineEdit> name_entry;
  std::map<std::string, QPointer<QCheckBox>> block_checks;
  std::vector<QPointer<QCheckBox>> attr_checks;
  QPointer<QLabel> name_problem;  // why a typed name was refused; hidden until then
  QPointer<QPushButton> btn_save;
  QPointer<QPushButton> btn_cancel;

  void on_save();

 private:
  std::vector<std::string> groups_;
};

}  // namespace ondula

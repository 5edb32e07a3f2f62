#include "ui/field_keys.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <utility>

namespace ondula {
namespace {

class FieldKeys : public QObject {
 public:
  FieldKeys(QLineEdit* edit, std::function<void()> revert)
      : QObject(edit),
        edit_(edit),
        spin_box_(qobject_cast<QAbstractSpinBox*>(edit->parentWidget())),
        revert_(std::move(revert)) {
    edit->installEventFilter(this);
    // A spin box hands the override to its line edit itself, past the edit's filters.
    if (spin_box_) spin_box_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != edit_ && (!spin_box_ || watched != spin_box_)) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      // Not taking the override lets the window's shortcut have the key.
      const auto* key = static_cast<QKeyEvent*>(event);
      if (is_plain_letter(*key)) {
        event->ignore();
        return true;
      }
    } else if (watched == edit_ && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (revert_) revert_();
      edit_->clearFocus();
      return true;
    }
    return false;
  }

 private:
  static bool is_plain_letter(const QKeyEvent& key) {
    const Qt::KeyboardModifiers held =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == Qt::NoModifier && key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z;
  }

  QLineEdit* edit_;
  QAbstractSpinBox* spin_box_;  // the number field around the edit, if any
  std::function<void()> revert_;
};

}  // namespace

void give_letters_to_window(QLineEdit* edit, std::function<void()> revert) {
  new FieldKeys(edit, std::move(revert));
}

}  // namespace ondula

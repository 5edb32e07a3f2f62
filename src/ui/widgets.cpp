/*
 * Small widget builders and callback error handling for the windows. The builders make styled
 * frames and separators, and labels that also set their field's accessible name.
 * disconnect_children cuts the links a panel's descendants hold to it. guarded runs a callback and
 * sends any exception through exception_text to the "ui" logger.
 */
#include "ui/widgets.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <typeinfo>

#include "logging/log_setup.h"
#include "ui/theme.h"

namespace ondula {

QFrame* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  set_style_name(line, "separator");
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  return line;
}

void set_accessible_name(QWidget* control, const QString& name) {
  control->setAccessibleName(name);
  // Only direct child line edits get the name, such as the editor a spin box owns.
  for (QLineEdit* edit : control->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
    edit->setAccessibleName(name);
}

QLabel* label_for(const char* text, QWidget* field, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setBuddy(field);
  // The name is taken from the label's own text, so the two read the same after the UTF-8
  // conversion.
  set_accessible_name(field, label->text());
  return label;
}

QFrame* make_frame(QWidget* parent, std::string_view style) {
  auto* frame = new QFrame(parent);
  set_style_name(frame, style);
  return frame;
}

void disconnect_children(QObject* owner) {
  // findChildren searches recursively, so grandchildren are covered too. Each descendant also
  // stops using owner as an event filter.
  for (QObject* child : owner->findChildren<QObject*>()) {
    QObject::disconnect(child, nullptr, owner, nullptr);
    child->removeEventFilter(owner);
  }
}

std::string exception_text(std::exception_ptr error) {
  try {
    // The exception is rethrown only so its type can be matched below.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";  // nothing to read from it; it is named all the same
  }
}

void report_callback_exception(std::exception_ptr error) {
  get_logger("ui")->error("Exception in UI callback: {}", exception_text(error));
}

void guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    // Said in the UI's error report (one ERROR record, on the console and in the log file).
    report_callback_exception(std::current_exception());
  }
}

}  // namespace ondula

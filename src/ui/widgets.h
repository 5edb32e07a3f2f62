#pragma once

// Small builders shared by the windows.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QString;
class QObject;
class QWidget;

namespace ondula {

// A horizontal separator line (named style "separator"), one pixel high.
QFrame* make_separator(QWidget* parent);

// Names `control` for screen readers and UI automation, and the text field inside it when it
// has one (a spin box's, an editable combo box's), which is the same control to the operator.
void set_accessible_name(QWidget* control, const QString& name);

// A label for `field` that also names it: its buddy, and the field's accessible name is the
// label's text, so screen readers and UI automation find the field by what the operator reads.
QLabel* label_for(const char* text, QWidget* field, QWidget* parent);

// A frame with a named style.
QFrame* make_frame(QWidget* parent, std::string_view style);

// Cuts every connection from `owner`'s descendants to `owner`. A panel calls it first thing in
// its destructor: while Qt tears the children down they may still signal (a field losing the
// focus), and those handlers would run on a half-destroyed panel.
void disconnect_children(QObject* owner);

// The failure's message: what() of a std::exception, else "unknown exception".
std::string exception_text(std::exception_ptr error);

// The UI's error report for a callback that failed: one ERROR record from the source "ui" with
// the failure's type and message. The window stays usable.
void report_callback_exception(std::exception_ptr error);

// Runs `fn`; a failure goes to report_callback_exception instead of escaping into Qt's event
// loop. Every widget callback that may fail is wrapped in it.
void guarded(const std::function<void()>& fn);

}  // namespace ondula

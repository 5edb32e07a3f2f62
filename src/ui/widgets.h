#pragma once

// Small builders shared by the windows.

#include <exception>
#include <functional>
#include <string_view>

class QFrame;
class QWidget;

namespace ondula {

// A horizontal separator line ("TSeparator"), one pixel high.
QFrame* make_separator(QWidget* parent);

// A frame with a named style.
QFrame* make_frame(QWidget* parent, std::string_view style = "TFrame");

// The UI's error report for a callback that failed: one ERROR record from the source "ui" with
// the failure's type and message. The window stays usable.
void report_callback_exception(std::exception_ptr error);

// Runs `fn`; a failure goes to report_callback_exception instead of escaping into Qt's event
// loop. Every widget callback that may fail is wrapped in it.
void guarded(const std::function<void()>& fn);

}  // namespace ondula

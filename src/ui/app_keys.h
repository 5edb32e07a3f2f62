#pragma once

#include <QKeySequence>
#include <functional>

class QShortcut;
class QWidget;

namespace ondula {

// A key that works from every window of the program (the preset manager, the OSC setup, the
// visualizer, a save dialog): Start, Stop, Blackout. The shortcut belongs to `owner`, the main
// window, and lives as long as it does; `action` runs on the UI thread, and a failure in it is
// said in one line (guarded). A modal box still takes every key while it is open.
QShortcut* add_app_key(QWidget* owner, const QKeySequence& keys, std::function<void()> action);

}  // namespace ondula

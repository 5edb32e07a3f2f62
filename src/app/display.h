#pragma once

// Whether the program can open a window, decided before the toolkit tries: Qt ends the process
// when its platform cannot connect, so a display that does not answer must be found out first.

#include <functional>
#include <optional>
#include <string>

#include "base/platform.h"

namespace ondula {

// Whether an X server accepts a connection on `display` (a DISPLAY value), as Qt's xcb platform
// connects to it. False when libxcb cannot be loaded.
bool x_display_answers(const std::string& display);

using XDisplayProbe = std::function<bool(const std::string& display)>;

// Why no window can be opened, or nullopt when one can. Always one on macOS and Windows; on
// Linux with an explicit QT_QPA_PLATFORM other than xcb, with WAYLAND_DISPLAY, or with a
// DISPLAY whose X server answers (also when QT_QPA_PLATFORM asks for xcb).
std::optional<std::string> no_display_reason(Platform platform,
                                             const XDisplayProbe& x_answers = x_display_answers);

}  // namespace ondula

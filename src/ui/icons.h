#pragma once

#include <QIcon>

namespace ondula {

// The icons the windows draw beside their texts. They are SVG documents compiled into the
// program and painted in the colour of the text they stand by, so they never depend on an
// emoji font or an icon theme being installed.
enum class Icon { save, trash, play_pause, mute, apply, replace };

// `icon` in `color` ("#rrggbb"), sharp at 16 px on screens up to twice the usual density.
QIcon make_icon(Icon icon, const char* color);

}  // namespace ondula

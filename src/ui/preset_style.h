#pragma once

// The preset manager's own colours and fonts: its windows use plain widgets with these, not the
// theme's named styles, and a lighter text colour than the theme's.

#include <string>

namespace ondula::pm {

inline constexpr const char* W_BG = "#0b1623";
inline constexpr const char* W_CARD = "#162032";
inline constexpr const char* W_ACCENT = "#fe7900";
inline constexpr const char* W_TEXT = "#e8edf5";
inline constexpr const char* W_ACTIVE = "#ffae42";
inline constexpr const char* W_DANGER = "#ff6666";  // text of the destructive buttons
inline constexpr const char* W_ENTRY = "#0f1b29";   // the save dialog's name entry

// Style-sheet declarations for "Segoe UI" (or its fallback) at `points`, bold when asked; sizes
// follow the theme's scaling.
std::string font_css(double points, bool bold = false);

}  // namespace ondula::pm

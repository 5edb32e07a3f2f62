#pragma once

// The preset manager's own colours, fonts and widgets: its windows use plain widgets with
// these, not the theme's named styles, and a lighter text colour than the theme's.

#include <string>

class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QString;
class QWidget;

namespace ondula::pm {

inline constexpr const char* kColorBg = "#0b1623";
inline constexpr const char* kColorCard = "#162032";
inline constexpr const char* kColorAccent = "#fe7900";
inline constexpr const char* kColorText = "#e8edf5";
inline constexpr const char* kColorActive = "#ffae42";
inline constexpr const char* kColorDanger = "#ff6666";  // text of the destructive buttons
inline constexpr const char* kColorEntry = "#0f1b29";   // the save dialog's name entry

// Style-sheet declarations for "Segoe UI" (or its fallback) at `points`, bold when asked; sizes
// follow the theme's scaling.
std::string font_css(double points, bool bold = false);

// A label showing `text` as it stands, in `color` on `background`.
QLabel* make_label(QWidget* parent, const QString& text, const char* color, const char* background,
                   double points, bool bold = false);
// A flat button with 10 point text that never takes the keyboard focus (the window keeps it,
// for Escape).
QPushButton* make_button(QWidget* parent, const QString& text, const char* background,
                         const char* color, bool bold = false);
// Paints the frame itself in `color`; its children keep their own backgrounds.
void paint_frame(QFrame* frame, const char* color);
// Takes every item out of `layout`; widgets are hidden and deleted once control returns to the
// event loop, since the button that asked for it may be one of them.
void clear_layout(QLayout* layout);

}  // namespace ondula::pm

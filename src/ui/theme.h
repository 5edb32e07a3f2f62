#pragma once

// The shared dark look: palette, colour shading, optional scaling and compact mode, and the named
// styles. Named styles are carried by the dynamic property "ondulaStyle" ("card", "cardSection",
// "accentButton", "title", "statusOn", "statusOff", "separator") and resolved by one application
// style sheet with property selectors; widgets without a name get their class's rule (QFrame,
// QLabel, QPushButton, ...).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class QFont;

namespace ondula {

inline constexpr const char* kColorBg = "#0b1623";
inline constexpr const char* kColorBg2 = "#0b1623";
inline constexpr const char* kColorCard = "#162032";
inline constexpr const char* kColorAccent = "#fe7900";
inline constexpr const char* kColorText = "#cfd6df";
inline constexpr const char* kColorLine = "#213044";

// "#rrggbb" with each channel multiplied by `factor`, truncated and clamped to 0..255. Leading
// "#" characters are ignored, and so is anything after the sixth digit. Throws
// std::invalid_argument when fewer than six hexadecimal digits remain.
std::string shade(std::string_view hex_color, double factor = 0.9);

// Derived colours, computed once when the theme is loaded.
extern const std::string kAccentHover;  // shade(kColorAccent, 0.92)
extern const std::string kAccentPress;  // shade(kColorAccent, 0.85)
extern const std::string kCardHover;    // shade(kColorCard, 1.08)
extern const std::string kCardPress;    // shade(kColorCard, 0.94)

// The property that carries a widget's named style.
inline constexpr const char* kStyleProperty = "ondulaStyle";
// Gives `widget` the named style (re-polishing it when it is already shown).
void set_style_name(QWidget* widget, std::string_view style);

// Global scaling in pixels per typographic point. Without `scale_env`, ONDULA_SCALE (trimmed) is
// read. Empty text and text that is no number do nothing; a number outside kMinScaling ..
// kMaxScaling is said in one line and does nothing either. Qt cannot
// change its screen resolution at run time, so the factor sizes the fonts: the standard font and
// every font of the style sheet are given in pixels from then on.
inline constexpr double kMinScaling = 0.5;
inline constexpr double kMaxScaling = 4.0;
void apply_scaling(std::optional<std::string> scale_env = std::nullopt);
// The factor set by apply_scaling, or nullopt while fonts follow the screen's own resolution.
std::optional<double> scaling();
// A font size for a style sheet: "10pt", or pixels at the factor once apply_scaling set one.
std::string css_font_size(double points);

// The compact spacing map: {"btn_pad": {10, 5}, "entry_pad": {3}, "section_pad": {10, 8}} in
// compact mode, empty otherwise. In compact mode the standard fonts (default, entry, heading)
// shrink to max(9, size - 2) points.
using CompactMap = std::map<std::string, std::vector<int>>;
CompactMap apply_compact_theme(bool compact);

// On for "1", "true", "yes", "on" after trimming and lower-casing.
bool compact_flag(std::string_view text);

// Size in points of a font, whether it was given in points or in pixels.
double font_points(const QFont& font);
void set_font_points(QFont& font, double points);

// The families used for "Segoe UI" and "Segoe UI Semibold": themselves when installed, otherwise
// DejaVu Sans (semibold then drawn with weight 600).
std::string ui_font_family();
std::string ui_semibold_family();

// The application style sheet holding every named style.
std::string style_sheet(bool compact);
// Applies style_sheet(compact) to the application (the Fusion style underneath: plain, and every
// colour can be set).
void setup_style(bool compact = false);

}  // namespace ondula

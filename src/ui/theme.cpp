#include "ui/theme.h"

#include <fmt/format.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/console.h"
#include "base/env.h"
#include "base/number_format.h"
#include "model/value.h"

namespace ondula {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Set by apply_scaling; read on the UI thread only.
std::optional<double> g_scaling;

// `font:` value for a family, a size in points and a weight.
std::string css_font(const std::string& family, double points, int weight) {
  return fmt::format("font-family: \"{}\"; font-size: {}; font-weight: {};", family,
                     css_font_size(points), weight);
}

// Two greys outside the palette: the light field of an enabled pick-only combo box and the text
// of a disabled one.
constexpr const char* kFrameGrey = "#dcdad5";
constexpr const char* kDisabledTextGrey = "#999999";

bool family_installed(const char* family) {
  return QFontDatabase::families().contains(QString::fromUtf8(family), Qt::CaseInsensitive);
}

// Fusion, with Alt alone reaching the menu bar (Fusion leaves it to the desktop, and most give it):
// the menus open from the keyboard everywhere.
class MenuKeysStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

// The focus ring: where the keyboard is, on every button, slider, field and chooser, in the
// accent colour (on the accent button, the text colour). Each control keeps a border of the same
// width without the focus, so the ring moves nothing.
std::string focus_rules(bool compact) {
  const int btn_h = compact ? 10 : 12, btn_v = compact ? 5 : 6;
  const int acc_h = compact ? 12 : 14, acc_v = compact ? 5 : 6;
  std::string s;
  const auto rule = [&s](std::string_view selector, const std::string& body) {
    s += fmt::format("{} {{ {} }}\n", selector, body);
  };
  rule("QPushButton:focus", fmt::format("border: 2px solid {}; padding: {}px {}px;", kColorAccent,
                                        btn_v - 1, btn_h - 1));
  rule("QPushButton[ondulaStyle=\"accentButton\"]:focus",
       fmt::format("border: 2px solid {}; padding: {}px {}px;", kColorText, acc_v - 1, acc_h - 1));
  rule("QSlider", "border: 1px solid transparent;");
  rule("QSlider:focus", fmt::format("border: 1px solid {};", kColorAccent));
  rule("QLineEdit:focus", fmt::format("border: 1px solid {};", kColorAccent));
  rule("QComboBox:focus", fmt::format("border: 1px solid {};", kColorAccent));
  rule("QCheckBox::indicator:focus", fmt::format("border: 1px solid {};", kColorAccent));
  rule("QCheckBox:focus", fmt::format("color: {};", kColorAccent));
  return s;
}

}  // namespace

std::string shade(std::string_view hex_color, double factor) {
  while (!hex_color.empty() && hex_color.front() == '#')
    hex_color.remove_prefix(1);
  if (hex_color.size() < 6) throw std::invalid_argument("colour needs six hexadecimal digits");
  std::string out = "#";
  for (int channel = 0; channel < 3; ++channel) {
    const int hi = hex_digit(hex_color[2 * channel]);
    const int lo = hex_digit(hex_color[2 * channel + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("colour holds a non-hexadecimal digit");
    const double scaled = std::trunc((hi * 16 + lo) * factor);
    const int value = static_cast<int>(std::clamp(scaled, 0.0, 255.0));
    out += fmt::format("{:02x}", value);
  }
  return out;
}

const std::string kAccentHover = shade(kColorAccent, 0.92);
const std::string kAccentPress = shade(kColorAccent, 0.85);
const std::string kCardHover = shade(kColorCard, 1.08);
const std::string kCardPress = shade(kColorCard, 0.94);

void set_style_name(QWidget* widget, std::string_view style) {
  widget->setProperty(kStyleProperty, QString::fromUtf8(style.data(), style.size()));
  if (widget->isVisible()) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
  }
}

void apply_scaling(std::optional<std::string> scale_env) {
  const std::string text =
      scale_env ? *scale_env : std::string(trim(get_env_or("ONDULA_SCALE", "")));
  if (text.empty()) return;
  const std::optional<double> factor = parse_real(text);
  if (!factor) return;
  // Fonts of 1 pixel or of hundreds would leave a window no one can use.
  if (!(*factor >= kMinScaling && *factor <= kMaxScaling)) {
    console_line(fmt::format("[UI] ONDULA_SCALE={} is outside {}..{}; fonts keep their size", text,
                             format_number(kMinScaling), format_number(kMaxScaling)));
    return;
  }
  // Keep the standard font's point size while switching it to pixels at the new factor.
  QFont font = QApplication::font();
  const double points = font_points(font);
  g_scaling = *factor;
  set_font_points(font, points);
  QApplication::setFont(font);
}

std::optional<double> scaling() {
  return g_scaling;
}

std::string css_font_size(double points) {
  if (g_scaling) return fmt::format("{}px", std::lround(points * *g_scaling));
  return fmt::format("{}pt", points);
}

double font_points(const QFont& font) {
  if (font.pointSizeF() > 0) return font.pointSizeF();
  const double per_point = g_scaling.value_or(96.0 / 72.0);
  return font.pixelSize() / per_point;
}

void set_font_points(QFont& font, double points) {
  if (g_scaling) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * *g_scaling))));
  } else {
    font.setPointSizeF(points);
  }
}

bool compact_flag(std::string_view text) {
  const std::string v = to_lower(trim(text));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

CompactMap apply_compact_theme(bool compact) {
  if (!compact) return {};
  // Qt's counterparts of the default widget font, the text-entry font and the heading font. All
  // are read first: setting the default font drops the per-class ones.
  const char* const classes[] = {nullptr, "QLineEdit", "QHeaderView"};
  QFont fonts[3];
  for (int i = 0; i < 3; ++i)
    fonts[i] = classes[i] ? QApplication::font(classes[i]) : QApplication::font();
  for (int i = 0; i < 3; ++i) {
    const double points = font_points(fonts[i]);
    if (points <= 0) continue;
    set_font_points(fonts[i], std::max(9.0, points - 2.0));
    QApplication::setFont(fonts[i], classes[i]);
  }
  return {{"btn_pad", {10, 5}}, {"entry_pad", {3}}, {"section_pad", {10, 8}}};
}

std::string ui_font_family() {
  return family_installed("Segoe UI") ? "Segoe UI" : "DejaVu Sans";
}

std::string ui_semibold_family() {
  return family_installed("Segoe UI Semibold") ? "Segoe UI Semibold" : ui_font_family();
}

std::string style_sheet(bool compact) {
  const auto pick = [compact](double normal, double small) { return compact ? small : normal; };
  const std::string ui = ui_font_family();
  const std::string semi = ui_semibold_family();
  const std::string disabled_text = shade(kColorText, 0.6);
  const std::string accent_disabled_text = shade(kColorBg, 1.0);
  const int btn_h = compact ? 10 : 12, btn_v = compact ? 5 : 6;
  const int acc_h = compact ? 12 : 14, acc_v = compact ? 5 : 6;
  const int entry_pad = compact ? 3 : 4;
  const int arrow = compact ? 10 : 12;

  std::string s;
  const auto rule = [&s](std::string_view selector, const std::string& body) {
    s += fmt::format("{} {{ {} }}\n", selector, body);
  };
  // Every widget, and plain frames
  rule("QWidget", fmt::format("background-color: {}; color: {};", kColorBg, kColorText));
  rule("QFrame", fmt::format("background-color: {};", kColorBg));
  rule("QFrame[ondulaStyle=\"card\"]", fmt::format("background-color: {};", kColorCard));
  rule("QFrame[ondulaStyle=\"separator\"]",
       fmt::format("background-color: {}; border: none;", kColorLine));
  // Labels and their named styles
  // A label has no box of its own: it reads as text on whatever it stands on, never as a field.
  rule("QLabel", fmt::format("background-color: transparent; color: {}; {}", kColorText,
                             css_font(ui, pick(10, 9), 400)));
  rule("QLabel[ondulaStyle=\"title\"]",
       fmt::format("background-color: {}; color: {}; {}", kColorCard, kColorText,
                   css_font(semi, pick(14, 12), 600)));
  rule("QLabel[ondulaStyle=\"statusOn\"]",
       fmt::format("background-color: {}; color: #62d26f; {}", kColorCard,
                   css_font(semi, pick(10, 9), 600)));
  rule("QLabel[ondulaStyle=\"statusOff\"]",
       fmt::format("background-color: {}; color: #9aa5b1; {}", kColorCard,
                   css_font(ui, pick(10, 9), 400)));
  // "cardSection" group boxes and their titles: the group box's own font is its title's font,
  // it does not reach the children.
  rule("QGroupBox[ondulaStyle=\"cardSection\"]",
       fmt::format("background-color: {}; color: {}; border: 1px solid {}; margin-top: {}px; "
                   "padding-top: 6px; {}",
                   kColorCard, kColorAccent, kColorLine, compact ? 10 : 12,
                   css_font(ui, pick(11, 10), 700)));
  rule("QGroupBox[ondulaStyle=\"cardSection\"]::title",
       fmt::format("background-color: {}; color: {}; subcontrol-origin: margin; left: 8px; "
                   "padding: 0px 4px;",
                   kColorCard, kColorAccent));
  // Push buttons: states in the order of their priority (hover before pressed), so the later,
  // winning rule is the hover one.
  rule("QPushButton",
       fmt::format("background-color: {}; color: {}; border: 1px solid {}; outline: none; "
                   "padding: {}px {}px;",
                   kColorCard, kColorText, kColorLine, btn_v, btn_h));
  rule("QPushButton:pressed", fmt::format("background-color: {};", kCardPress));
  rule("QPushButton:hover", fmt::format("background-color: {};", kCardHover));
  rule("QPushButton:disabled", fmt::format("color: {};", disabled_text));
  rule("QPushButton[ondulaStyle=\"accentButton\"]",
       fmt::format("background-color: {}; color: {}; border: 1px solid {}; padding: {}px {}px; {}",
                   kColorAccent, kColorBg, kColorAccent, acc_v, acc_h,
                   css_font(ui, pick(10, 9), 700)));
  rule("QPushButton[ondulaStyle=\"accentButton\"]:pressed",
       fmt::format("background-color: {};", kAccentPress));
  rule("QPushButton[ondulaStyle=\"accentButton\"]:hover",
       fmt::format("background-color: {};", kAccentHover));
  rule("QPushButton[ondulaStyle=\"accentButton\"]:disabled",
       fmt::format("color: {};", accent_disabled_text));
  // Line edits, spin boxes and combo boxes
  rule("QLineEdit",
       fmt::format("background-color: {}; color: {}; border: 1px solid {}; padding: {}px;",
                   kColorBg, kColorText, kColorLine, entry_pad));
  // The spin boxes (TextSpinBox, no QSpinBox) keep the Fusion style's frame and arrows, in the
  // palette's colours: a border rule would make Qt draw their arrow buttons empty.
  rule("QComboBox", fmt::format("background-color: {}; color: {}; border: 1px solid {}; "
                                "padding: 2px 6px;",
                                kColorCard, kColorBg, kColorLine));
  rule("QComboBox::drop-down", fmt::format("border: none; width: {}px;", arrow + 2));
  // No native arrow: the combo boxes draw their own in the accent colour (Chooser).
  rule("QComboBox::down-arrow", "image: none; width: 0px; height: 0px;");
  // The choosers are pick-only: an enabled one shows a light grey field with the dark text
  // colour above, a disabled one the card with grey text.
  rule("QComboBox:enabled, QComboBox:enabled QLineEdit",
       fmt::format("background-color: {}; color: {};", kFrameGrey, kColorBg));
  rule("QComboBox QLineEdit", "border: none; padding: 0px;");
  rule("QComboBox:disabled, QComboBox:disabled QLineEdit",
       fmt::format("background-color: {}; color: {};", kColorCard, kDisabledTextGrey));
  // Sliders of both orientations: card background, kColorBg2 groove
  rule("QSlider", fmt::format("background-color: {};", kColorCard));
  rule("QSlider::groove:horizontal",
       fmt::format("background-color: {}; height: 6px; border: 1px solid {};", kColorBg2,
                   kColorLine));
  rule("QSlider::groove:vertical",
       fmt::format("background-color: {}; width: 6px; border: 1px solid {};", kColorBg2,
                   kColorLine));
  rule("QSlider::handle:horizontal",
       fmt::format("background-color: {}; border: 1px solid {}; width: 12px; margin: -6px 0px;",
                   kColorText, kColorLine));
  rule("QSlider::handle:vertical",
       fmt::format("background-color: {}; border: 1px solid {}; height: 12px; margin: 0px -6px;",
                   kColorText, kColorLine));
  // Check boxes
  rule("QCheckBox", fmt::format("background-color: {}; color: {};", kColorCard, kColorText));
  rule("QCheckBox::indicator",
       fmt::format("width: 12px; height: 12px; border: 1px solid {}; background-color: {};",
                   kColorText, kColorBg));
  rule("QCheckBox::indicator:checked", fmt::format("background-color: {};", kColorAccent));
  // Scroll bars keep the Fusion style's shape; only their colours follow the palette.
  rule("QScrollBar:vertical",
       fmt::format("background-color: {}; width: 12px; margin: 0px;", kColorBg));
  rule("QScrollBar:horizontal",
       fmt::format("background-color: {}; height: 12px; margin: 0px;", kColorBg));
  rule("QScrollBar::handle:vertical",
       fmt::format("background-color: {}; min-height: 24px; border-radius: 4px; margin: 2px;",
                   kColorLine));
  rule("QScrollBar::handle:horizontal",
       fmt::format("background-color: {}; min-width: 24px; border-radius: 4px; margin: 2px;",
                   kColorLine));
  rule("QScrollBar::handle:hover", fmt::format("background-color: {};", shade(kColorLine, 1.4)));
  rule("QScrollBar::add-line, QScrollBar::sub-line", "width: 0px; height: 0px;");
  rule("QScrollBar::add-page, QScrollBar::sub-page", "background: none;");
  s += focus_rules(compact);
  return s;
}

void setup_style(bool compact) {
  if (QStyle* fusion = QStyleFactory::create("Fusion"))
    QApplication::setStyle(new MenuKeysStyle(fusion));
  qApp->setStyleSheet(QString::fromStdString(style_sheet(compact)));
}

}  // namespace ondula

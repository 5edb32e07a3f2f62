#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "ui/controls.h"
#include "ui/number_field.h"
#include "ui/status_bar.h"

namespace ondula {
namespace {

TEST(Shade, Rules) {
  struct Case {
    const char* in;
    double factor;
    const char* out;
  } cases[] = {
      {"#ffffff", 1.5, "#ffffff"},     // clamped at 255
      {"#162032", 0.0, "#000000"},     // any colour by 0
      {"162032", 1.08, "#172236"},     // no "#" is the same colour
      {"##162032", 1.08, "#172236"},   // every leading "#" goes
      {"#fe7900aa", 0.92, "#e96f00"},  // digits after the sixth are ignored
      {"#FE7900", 0.85, "#d76600"},    // upper case reads the same
      {"#0b1623", 1.0, "#0b1623"},    {"#cfd6df", 0.6, "#7c8085"},
      {"#808080", -1.0, "#000000"},   {"#808080", 0.9, "#737373"},  // truncation: 128 * 0.9 = 115.2
  };
  for (const Case& c : cases)
    EXPECT_EQ(shade(c.in, c.factor), c.out) << c.in << " x " << c.factor;
  EXPECT_EQ(shade("#808080"), "#737373");  // default factor 0.9
  EXPECT_THROW(shade("#12345"), std::invalid_argument);
  EXPECT_THROW(shade("#zz0000"), std::invalid_argument);
}

TEST(Shade, DerivedColours) {
  EXPECT_EQ(kAccentHover, "#e96f00");
  EXPECT_EQ(kAccentPress, "#d76600");
  EXPECT_EQ(kCardHover, "#172236");
  EXPECT_EQ(kCardPress, "#141e2f");
}

TEST(Theme, CompactFlag) {
  for (const char* on : {"1", "true", " Yes ", "ON", "\tyes\n"})
    EXPECT_TRUE(compact_flag(on)) << on;
  for (const char* off : {"0", "2", "", "y", "enabled", "no"})
    EXPECT_FALSE(compact_flag(off)) << off;
}

// Fonts and the scaling are process-wide: one test walks through them in order.
TEST(Theme, CompactFontsAndScaling) {
  const QFont original = QApplication::font();
  EXPECT_TRUE(apply_compact_theme(false).empty());
  EXPECT_EQ(QApplication::font(), original);

  struct Case {
    int before, after;
  } cases[] = {{12, 10}, {10, 9}, {9, 9}, {8, 9}};
  for (const Case& c : cases) {
    QFont f = original;
    f.setPointSize(c.before);
    QApplication::setFont(f);
    QFont entry = f;
    entry.setPointSize(c.before + 2);
    QApplication::setFont(entry, "QLineEdit");
    const CompactMap map = apply_compact_theme(true);
    EXPECT_EQ(QApplication::font().pointSize(), c.after) << c.before;
    EXPECT_EQ(QApplication::font("QLineEdit").pointSize(), std::max(9, c.before))
        << c.before;  // entry: before + 2, shrunk by 2
    EXPECT_EQ(map,
              (CompactMap{{"btn_pad", {10, 5}}, {"entry_pad", {3}}, {"section_pad", {10, 8}}}));
  }

  // Scaling: unset, empty, blank or not a number leaves everything as it was.
  QFont f = original;
  f.setPointSize(10);
  QApplication::setFont(f);
  const std::string unscaled = style_sheet(false);
  ::unsetenv("ONDULA_SCALE");
  apply_scaling();
  std::vector<std::string> lines;
  {
    ConsoleTap tap([&](std::string_view line) { lines.emplace_back(line); });
    for (const char* ignored : {"", "abc", "-2", "0", "0.49", "4.01", "1e308", "nan"})
      apply_scaling(std::string(ignored));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[UI] ONDULA_SCALE=-2 is outside 0.5..4.0; fonts keep their size",
                       "[UI] ONDULA_SCALE=0 is outside 0.5..4.0; fonts keep their size",
                       "[UI] ONDULA_SCALE=0.49 is outside 0.5..4.0; fonts keep their size",
                       "[UI] ONDULA_SCALE=4.01 is outside 0.5..4.0; fonts keep their size",
                       "[UI] ONDULA_SCALE=1e308 is outside 0.5..4.0; fonts keep their size",
                       "[UI] ONDULA_SCALE=nan is outside 0.5..4.0; fonts keep their size"}));
  ::setenv("ONDULA_SCALE", "   ", 1);
  apply_scaling();
  EXPECT_FALSE(scaling().has_value());
  EXPECT_EQ(style_sheet(false), unscaled);
  EXPECT_NE(unscaled.find("font-size: 10pt"), std::string::npos);

  // Two pixels per point: fonts are given in pixels from then on.
  ::setenv("ONDULA_SCALE", " 2 ", 1);
  apply_scaling();
  ASSERT_TRUE(scaling().has_value());
  EXPECT_DOUBLE_EQ(*scaling(), 2.0);
  EXPECT_EQ(QApplication::font().pixelSize(), 20);
  const std::string scaled = style_sheet(false);
  EXPECT_NE(scaled.find("font-size: 20px"), std::string::npos);  // QLabel, "Segoe UI" 10
  EXPECT_NE(scaled.find("font-size: 28px"), std::string::npos);  // "title" 14
  StatusBar badges;  // plain labels outside the style sheet, "Segoe UI" 10 bold all the same
  EXPECT_TRUE(badges.osc_badge()->styleSheet().contains("font-size: 20px"));
  badges.set_lfo(true);
  EXPECT_TRUE(badges.lfo_badge()->styleSheet().contains("font-size: 20px"));
  // A compact shrink keeps working on pixel-sized fonts: 10 pt -> 9 pt -> 18 px.
  apply_compact_theme(true);
  EXPECT_EQ(QApplication::font().pixelSize(), 18);
  QApplication::setFont(original);
}

TEST(Theme, StyleSheetCarriesEveryNamedStyleInBothModes) {
  for (bool compact : {false, true}) {
    const std::string sheet = style_sheet(compact);
    for (const char* name :
         {"card", "separator", "title", "cardSection", "accentButton", "statusOn", "statusOff"}) {
      EXPECT_NE(sheet.find(std::string("[ondulaStyle=\"") + name + "\"]"), std::string::npos)
          << name;
    }
    for (const char* cls : {"QWidget {", "QFrame {", "QLabel {", "QPushButton {", "QLineEdit {",
                            "QComboBox {", "QSlider {", "QCheckBox {"}) {
      EXPECT_NE(sheet.find(cls), std::string::npos) << cls;
    }
  }
  const std::string normal = style_sheet(false);
  const std::string compact = style_sheet(true);
  EXPECT_NE(normal.find("padding: 6px 12px"), std::string::npos);   // QPushButton (12, 6)
  EXPECT_NE(compact.find("padding: 5px 10px"), std::string::npos);  // QPushButton (10, 5)
  EXPECT_NE(normal.find("padding: 6px 14px"), std::string::npos);   // "accentButton" (14, 6)
  EXPECT_NE(compact.find("padding: 5px 12px"), std::string::npos);  // "accentButton" (12, 5)
  // Hover wins over pressed: it is the later rule.
  EXPECT_LT(normal.find("QPushButton:pressed"), normal.find("QPushButton:hover"));
  EXPECT_NE(normal.find("color: #7c8085"), std::string::npos);
}

TEST(Theme, NamedStylesReachTheWidgets) {
  setup_style(false);
  QWidget root;
  auto* accent = new QPushButton("Start", &root);
  set_style_name(accent, "accentButton");
  auto* plain = new QPushButton("Stop", &root);
  auto* title = new QLabel("Title", &root);
  set_style_name(title, "title");
  root.show();
  accent->ensurePolished();
  plain->ensurePolished();
  title->ensurePolished();
  EXPECT_EQ(accent->palette().color(QPalette::Button).name(), kColorAccent);
  EXPECT_EQ(plain->palette().color(QPalette::Button).name(), kColorCard);
  EXPECT_EQ(title->palette().color(QPalette::Window).name(), kColorCard);
  EXPECT_EQ(title->font().weight(), QFont::DemiBold);
  EXPECT_EQ(QString::fromStdString(ui_font_family()), title->font().family());
  qApp->setStyleSheet({});
}

// The keyboard's place shows on every kind of control: each looks different with the focus, and
// keeps its size.
TEST(Theme, EveryButtonSliderFieldAndChooserShowsAFocusRing) {
  setup_style(false);
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  auto* accent = new QPushButton("Start", &root);
  set_style_name(accent, "accentButton");
  auto* slider = new FloatSlider(0.0, 1.0, 0.001, &root);
  auto* chooser = new Chooser(&root);
  chooser->set_choices({"sine", "square"});
  chooser->set_text("sine");
  const std::vector<std::pair<const char*, QWidget*>> controls{
      {"button", new QPushButton("Stop", &root)},
      {"accent button", accent},
      {"slider", slider},
      {"number field", new NumberField(slider, {}, &root)},
      {"text field", new QLineEdit("DIMMER", &root)},
      {"check box", new QCheckBox("Gate", &root)},
      {"chooser", chooser},
      {"spin box", new TextSpinBox(1, 100, &root)},
  };
  for (const auto& [name, control] : controls)
    layout->addWidget(control);
  root.show();
  root.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  for (const auto& [name, control] : controls) {
    root.setFocus();
    QApplication::processEvents();
    const QSize size = control->size();
    const QImage without = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(control->hasFocus() || control->focusProxy()) << name;
    const QImage with = control->grab().toImage();
    EXPECT_NE(with, without) << name;
    EXPECT_EQ(control->size(), size) << name;
  }
  qApp->setStyleSheet({});
}

}  // namespace
}  // namespace ondula

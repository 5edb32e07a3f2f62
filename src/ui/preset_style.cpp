#include "ui/preset_style.h"

#include <fmt/format.h>

#include <cmath>

#include "ui/theme.h"

namespace ondula::pm {

std::string font_css(double points, bool bold) {
  const std::string size = scaling() ? fmt::format("{}px", std::lround(points * *scaling()))
                                     : fmt::format("{}pt", points);
  return fmt::format("font-family: \"{}\"; font-size: {}; font-weight: {};", ui_font_family(), size,
                     bold ? 700 : 400);
}

}  // namespace ondula::pm

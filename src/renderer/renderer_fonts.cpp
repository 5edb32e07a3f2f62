#include "renderer/renderer_fonts.h"

#include "base/console.h"

namespace ondula {

std::vector<FontFamily> renderer_font_families() {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  return {
      {"Menlo",
       {"/System/Library/Fonts/Menlo.ttc", "/Library/Fonts/Menlo.ttc",
        dejavu + "DejaVuSansMono.ttf"}},
      {"Consolas", {"C:/Windows/Fonts/consola.ttf", dejavu + "DejaVuSansMono.ttf"}},
      {"",
       {dejavu + "DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf", "/System/Library/Fonts/Helvetica.ttc",
        "C:/Windows/Fonts/arial.ttf"}},
  };
}

LoadedFont open_renderer_font(int size, const std::vector<FontFamily>& families) {
  if (!TTF_WasInit()) return {};
  for (const FontFamily& family : families) {
    for (const std::string& file : family.files) {
      if (TTF_Font* font = TTF_OpenFont(file.c_str(), size)) return {font, family.name, file};
    }
  }
  console_line(
      "[WARN] Visualizer: no font could be opened (Menlo, Consolas, default); text is "
      "not drawn");
  return {};
}

}  // namespace ondula
